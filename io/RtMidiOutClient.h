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
// GUI thread, never on the audio thread). create() is called on the GUI
// thread; RtMidi's object and the pacer are made on a thread of its own and
// handed over once made.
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
    // attempt is passed on to the caller. The creation waits for the MIDI
    // service at most CREATE_WAIT_MS (see createWithin).
    static std::unique_ptr<RtMidiOutClient> create();
    // The same creation on the calling thread, waiting as long as the MIDI
    // service takes.
    static std::unique_ptr<RtMidiOutClient> createDirectly();

    // The longest create() waits for the MIDI service. A running JACK server
    // answers a client's open within its own limits, however busy (the
    // longest seen is 45 s, a server holding its graph for a 20 s client
    // timeout per client of a killed program); one that is frozen, or JACK's
    // machine-wide state left locked by a killed client, never answers.
    static constexpr int CREATE_WAIT_MS = 60000;

    // The bound of create() on its own: runs make on a thread of its own
    // and waits for it at most waitMs. An error that make raises is raised
    // here. A creation that is late is left to finish on its thread, which
    // then closes what it made; the caller gets a client without RtMidi's
    // object, which has no ports and sends nothing (MIDI output stays off),
    // and a warning says so.
    using ClientMaker = std::function<std::unique_ptr<RtMidiOutClient>()>;
    static std::unique_ptr<RtMidiOutClient> createWithin(const ClientMaker& make, int waitMs);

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
