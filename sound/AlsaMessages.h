#pragma once

// While one lives, the ALSA library's error messages become the program's
// debug messages. By default the library prints them on standard error: a
// few dozen "ALSA lib ..." lines whenever PortAudio probes the devices of a
// machine that lacks them. The library's own output comes back when the
// last one goes. Without ALSA this does nothing.
//
// Threads: GUI thread, around the audio output's device probing. The
// library's handler is global to the process; the audio thread never probes.
class AlsaMessagesToDebug
{
public:
    AlsaMessagesToDebug();
    ~AlsaMessagesToDebug();
    AlsaMessagesToDebug(const AlsaMessagesToDebug&) = delete;
    AlsaMessagesToDebug& operator=(const AlsaMessagesToDebug&) = delete;

    // The text of one message as the debug message shows it.
    static const char* prefix() { return "ALSA library:"; }
};
