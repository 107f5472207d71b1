#pragma once

#include "sound/AudioOutput.h"

#include <QHash>

#include <portaudio.h>

#include <atomic>

// The audio output over PortAudio: one stereo 32-bit float stream at 44100 Hz
// (or the device's default rate when it refuses 44100), whose callback drives
// the player, which renders the open patch straight into the device buffer.
//
// Threads: construction, init, term, devices, logDevices, selectDevice,
// closeDevice, mute, unmute and the queries run on the GUI thread;
// portAudioCallback runs on PortAudio's audio thread and shares only mMuted
// (atomic) with the GUI thread. Reconfiguration never overlaps the callback:
// the stream is stopped before it is closed, and libpd's audio is set up
// only while no stream is open. The PortAudio calls that wait on the audio
// host run on a thread of their own each while the GUI thread waits for
// them, for a bounded time (HOST_WAIT_MS, START_WAIT_MS).
class PaAudioOutput : public AudioOutput
{
    Q_OBJECT

public:
    explicit PaAudioOutput(QObject* parent = nullptr);
    // Stops and closes a stream that is still open, so the callback never
    // runs on a destroyed player.
    ~PaAudioOutput() override;

    bool init(int framesPerBuffer, int device, PdPlayer* player) override;
    void term() override;
    QStringList devices() const override;
    void logDevices() const override;
    bool selectDevice(int index) override;
    void mute() override;
    void unmute() override;
    bool isStreamRunning() const override;

    // The longest wait on the audio host when a stream stops or closes and
    // when PortAudio terminates.
    static constexpr int HOST_WAIT_MS = 2000;

    // The longest wait on the audio host for each step that sets the output
    // up: PortAudio's initialisation (which asks the audio servers for their
    // devices), a stream's open and its start. A running JACK server answers
    // within its own limits, however busy (the longest seen is 45 s); one
    // that is frozen, or JACK's machine-wide state left locked by a killed
    // client, never does. A step that is late fails the output, and
    // PortAudio is not called again in this process (the late call may still
    // run inside it).
    static constexpr int START_WAIT_MS = 60000;
    // Before init: another longest wait for those steps (tests).
    void setStartWaitMs(int ms) { mStartWaitMs = ms; }
    // Any thread: the PortAudio calls of every output that run on their own
    // threads now, those given up on included.
    static int hostCallsRunning();

    // False only on a host error while closing. Never waits on the host for
    // longer than HOST_WAIT_MS per call: a stream whose host has gone is
    // aborted, and one that does not stop in time is abandoned (PortAudio is
    // then not terminated either, since that would wait on the same stream).
    bool closeDevice();

    static int portAudioCallback(const void* input, void* output, unsigned long frameCount,
                                 const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                                 void* userData);

    // The text of a device list entry: host API name, ": ", device name.
    static QString deviceEntryText(const QString& hostApiName, const QString& deviceName);

private:
    PaStream* mStream = nullptr;
    bool mStreamRunning = false;
    bool mStreamAbandoned = false;
    bool mPaInitialised = false;
    int mStartWaitMs = START_WAIT_MS;
    mutable QHash<int, int> mDeviceMap;
    std::atomic<bool> mMuted{false};
};
