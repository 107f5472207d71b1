#pragma once

#include "io/MidiOutClient.h"

#include <RtMidi.h>

#include <functional>
#include <memory>

// The MIDI output's client over RtMidi's output object. RtMidi's errors are
// caught here and logged as warnings; its own warnings (it prints them and
// returns) pass by.
//
// Threads: as MidiOutClient. Creation runs on the GUI thread.
class RtMidiOutClient : public MidiOutClient
{
public:
    static constexpr const char* CLIENT_NAME = "RtMidi Output Client";

    explicit RtMidiOutClient(std::unique_ptr<RtMidiOut> out);
    ~RtMidiOutClient() override;

    // Creates RtMidi's output object: first with RtMidi's unspecified API,
    // which picks the platform's MIDI service; when that raises an error (on
    // Linux without the ALSA sequencer, as on machines without a sound
    // driver) a warning is logged and the JACK API is used instead. An error
    // of that second attempt is passed on to the caller.
    static std::unique_ptr<RtMidiOutClient> create();

    // The fallback rule of create() on its own, with the construction of one
    // API's object handed in.
    using Maker = std::function<std::unique_ptr<RtMidiOut>(RtMidi::Api)>;
    static std::unique_ptr<RtMidiOut> createWithFallback(const Maker& make);

    unsigned portCount() override;
    bool portName(unsigned index, std::string& name) override;
    bool openPort(unsigned index, const std::string& ownPortName) override;
    void closePort() override;
    bool isPortOpen() const override;
    void sendMessage(const std::uint8_t* bytes, std::size_t size) override;

    RtMidiOut* rtMidiOut() const { return mOut.get(); }

private:
    std::unique_ptr<RtMidiOut> mOut;
};
