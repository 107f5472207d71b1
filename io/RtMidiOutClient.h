#pragma once

#include "io/JackCyclePacer.h"
#include "io/MidiOutClient.h"

#include <RtMidi.h>

#include <functional>
#include <memory>

// The MIDI output's client over RtMidi's output object. RtMidi's errors are
// caught here and logged as warnings; its own warnings (it prints them and
// returns) pass by.
//
// With RtMidi's JACK API the messages are paced by the server's cycles
// (JackCyclePacer), so that RtMidi's JACK client loses none; sendMessage and
// openPort may then wait a few cycles.
//
// Threads: as MidiOutClient (sendMessage on the MIDI sender thread or the
// GUI thread, never on the audio thread). Creation runs on the GUI thread.
class RtMidiOutClient : public MidiOutClient
{
public:
    static constexpr const char* CLIENT_NAME = "RtMidi Output Client";

    explicit RtMidiOutClient(std::unique_ptr<RtMidiOut> out);
    ~RtMidiOutClient() override;

    // Creates RtMidi's output object. Without an ALSA sequencer (no
    // SEQUENCER_DEVICE, as on machines without a sound driver) the JACK API
    // is used directly, with one debug line, so that neither ALSA nor RtMidi
    // prints its failure. Otherwise first RtMidi's unspecified API, which
    // picks the platform's MIDI service; when that raises an error a warning
    // is logged and the JACK API is used instead. An error of the JACK
    // attempt is passed on to the caller.
    static std::unique_ptr<RtMidiOutClient> create();

    // The device of the ALSA sequencer.
    static constexpr const char* SEQUENCER_DEVICE = "/dev/snd/seq";
    static bool hasAlsaSequencer();

    // The rule of create() on its own, with the construction of one API's
    // object handed in and whether a sequencer exists.
    using Maker = std::function<std::unique_ptr<RtMidiOut>(RtMidi::Api)>;
    static std::unique_ptr<RtMidiOut> createWithFallback(const Maker& make, bool sequencer = true);

    unsigned portCount() override;
    bool portName(unsigned index, std::string& name) override;
    bool openPort(unsigned index, const std::string& ownPortName) override;
    void closePort() override;
    bool isPortOpen() const override;
    void sendMessage(const std::uint8_t* bytes, std::size_t size) override;

    RtMidiOut* rtMidiOut() const { return mOut.get(); }

private:
    std::unique_ptr<RtMidiOut> mOut;
    // Only with RtMidi's JACK API.
    std::unique_ptr<JackCyclePacer> mPacer;
};
