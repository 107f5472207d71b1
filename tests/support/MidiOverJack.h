#pragma once

#include "io/MidiOutRtMidi.h"
#include "io/RtMidiOutClient.h"

// For tests of the MIDI output (they link the io library): whether the
// output's client speaks JACK MIDI, which the tests' JACK server captures.
// On a machine whose MIDI client chose another service they are skipped.
namespace testsupport {

inline bool overJack(MidiOutput* output)
{
    auto* rtMidi = dynamic_cast<MidiOutRtMidi*>(output);
    auto* client = rtMidi ? dynamic_cast<RtMidiOutClient*>(rtMidi->client()) : nullptr;
    return client && client->rtMidiOut() && client->rtMidiOut()->getCurrentApi() == RtMidi::UNIX_JACK;
}

} // namespace testsupport
