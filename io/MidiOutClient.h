#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The narrow part of a MIDI library that the MIDI output uses: the output
// ports of the platform, one open connection and sending. RtMidiOutClient is
// the real one; tests put a recorder in its place.
//
// Threads: the MIDI output calls it only under its own mutex, so an
// implementation needs no locking of its own. sendMessage and isPortOpen are
// called from the interface's MIDI sender thread (and from the GUI thread
// while it changes ports or modes), never from the audio thread; the port
// operations from the GUI thread. sendMessage may wait (for the JACK
// server's next cycle).
// No operation throws: failures are reported through the results.
class MidiOutClient
{
public:
    virtual ~MidiOutClient() = default;

    virtual unsigned portCount() = 0;
    // The name of port index; false when the library could not give it.
    virtual bool portName(unsigned index, std::string& name) = 0;
    // Opens a connection to port index under the given name of our own port;
    // false when the library failed.
    virtual bool openPort(unsigned index, const std::string& ownPortName) = 0;
    virtual void closePort() = 0;
    virtual bool isPortOpen() const = 0;
    // One complete MIDI message to the open port.
    virtual void sendMessage(const std::uint8_t* bytes, std::size_t size) = 0;
};
