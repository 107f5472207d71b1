#include "io/Interface.h"
#include "io/MidiOutRtMidi.h"
#include "io/RtMidiOutClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>


using namespace testsupport;

namespace {

TEST(RtMidiClient, TheJackApiStandsInWhenTheDefaultApiFails)
{
    MessageCapture capture;
    std::vector<RtMidi::Api> tried;
    auto out = RtMidiOutClient::createWithFallback([&](RtMidi::Api api) -> std::unique_ptr<RtMidiOut> {
        tried.push_back(api);
        if (api == RtMidi::UNSPECIFIED)
            throw RtMidiError("no sequencer here", RtMidiError::DRIVER_ERROR);
        return nullptr;
    });
    EXPECT_EQ(tried, (std::vector<RtMidi::Api>{RtMidi::UNSPECIFIED, RtMidi::UNIX_JACK}));
    EXPECT_EQ(capture.count("no sequencer here"), 1) << capture.messages().join("\n").toStdString();
}

// Without an ALSA sequencer the JACK API is taken at once: the default API
// is never tried (it is what made ALSA and RtMidi print their failures), and
// the choice is one debug line, no warning.
TEST(RtMidiClient, WithoutASequencerTheJackApiIsTakenDirectly)
{
    MessageCapture capture;
    std::vector<RtMidi::Api> tried;
    RtMidiOutClient::createWithFallback(
        [&](RtMidi::Api api) -> std::unique_ptr<RtMidiOut> {
            tried.push_back(api);
            return nullptr;
        },
        false);
    EXPECT_EQ(tried, (std::vector<RtMidi::Api>{RtMidi::UNIX_JACK}));
    EXPECT_EQ(capture.count("JACK MIDI API"), 1) << capture.messages().join("\n").toStdString();
    EXPECT_EQ(capture.count("failed"), 0) << capture.messages().join("\n").toStdString();
}

TEST(RtMidiClient, TheDefaultApiIsUsedWhenItWorks)
{
    std::vector<RtMidi::Api> tried;
    RtMidiOutClient::createWithFallback([&](RtMidi::Api api) -> std::unique_ptr<RtMidiOut> {
        tried.push_back(api);
        return nullptr;
    });
    EXPECT_EQ(tried, (std::vector<RtMidi::Api>{RtMidi::UNSPECIFIED}));
}

TEST(RtMidiClient, WhenNoApiCanCreateTheClientTheProgramEndsWithStatusOne)
{
    const int status = runInChild(
        [] {
            MidiOutRtMidi out([]() -> std::unique_ptr<MidiOutClient> {
                RtMidiOutClient::createWithFallback([](RtMidi::Api) -> std::unique_ptr<RtMidiOut> {
                    throw RtMidiError("no MIDI at all", RtMidiError::DRIVER_ERROR);
                });
                return nullptr;
            });
            out.init();
            return 0;
        },
        false);
    EXPECT_EQ(status, 1);
}

TEST(RtMidiClient, WithoutAMidiServiceNothingHangsAndNoPortOpens)
{
    // No JACK server of this name runs and (on this machine) there is no
    // ALSA sequencer: the client comes up all the same, with no ports.
    qputenv("JACK_DEFAULT_SERVER", "meloria-no-such-server");
    const HangGuard guard("the MIDI client without a MIDI service");
    Interface iface;
    MidiOutput* out = iface.midiOutput();
    const QStringList ports = out->availablePorts();
    if (!ports.isEmpty())
        GTEST_SKIP() << "this machine has MIDI ports";
    EXPECT_FALSE(out->selectPort(0));
    EXPECT_FALSE(out->selectPort(QString("Synth")));
    EXPECT_FALSE(out->isPortOpen());
    iface.receiveInstructions(Interface::VoiceStart, {0}, {440.0f}, {1.0f});
    out->setChannel(-1);
    out->mpeSetPitchBendRange(300);
    iface.term();
}

} // namespace
