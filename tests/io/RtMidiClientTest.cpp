#include "io/Interface.h"
#include "io/MidiOutRtMidi.h"
#include "io/RtMidiOutClient.h"
#include "tests/support/PrivateJackServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>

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

// A client that tells when it is destroyed.
class WatchedClient : public RtMidiOutClient
{
public:
    explicit WatchedClient(std::shared_ptr<std::promise<void>> destroyed)
        : RtMidiOutClient(nullptr)
        , mDestroyed(std::move(destroyed))
    {
    }
    ~WatchedClient() override { mDestroyed->set_value(); }

private:
    std::shared_ptr<std::promise<void>> mDestroyed;
};

// The creation waits for the MIDI service only so long. A client made in
// time is the one the caller gets, and an error of RtMidi reaches the caller
// (which ends the program).
TEST(RtMidiClient, ACreationInTimeGivesItsClientOrItsError)
{
    const HangGuard guard("the creation of the MIDI client");
    auto destroyed = std::make_shared<std::promise<void>>();
    RtMidiOutClient* made = nullptr;
    std::unique_ptr<RtMidiOutClient> client = RtMidiOutClient::createWithin(
        [&]() -> std::unique_ptr<RtMidiOutClient> {
            auto watched = std::make_unique<WatchedClient>(destroyed);
            made = watched.get();
            return watched;
        },
        HangGuard::HANG_TIMEOUT_MS);
    EXPECT_EQ(client.get(), made);

    EXPECT_THROW(RtMidiOutClient::createWithin(
                     []() -> std::unique_ptr<RtMidiOutClient> {
                         throw RtMidiError("no MIDI at all", RtMidiError::DRIVER_ERROR);
                     },
                     HangGuard::HANG_TIMEOUT_MS),
                 RtMidiError);
}

// A creation that does not come back within its wait (a MIDI service that
// does not answer) leaves the caller a client without RtMidi's object: no
// ports, nothing sent, MIDI output off, and a warning says so. What the
// creation makes once it comes back is closed on its own thread.
TEST(RtMidiClient, ACreationThatDoesNotComeBackLeavesMidiOffAndItsClientIsClosedLater)
{
    const HangGuard guard("the late creation of the MIDI client");
    auto answer = std::make_shared<std::promise<void>>();
    std::shared_future<void> answered = answer->get_future().share();
    auto destroyed = std::make_shared<std::promise<void>>();
    std::future<void> closed = destroyed->get_future();

    MessageCapture capture;
    MidiOutRtMidi out([&] {
        return std::unique_ptr<MidiOutClient>(RtMidiOutClient::createWithin(
            [answered, destroyed]() -> std::unique_ptr<RtMidiOutClient> {
                answered.wait();
                return std::make_unique<WatchedClient>(destroyed);
            },
            200));
    });
    ASSERT_TRUE(out.init());
    EXPECT_EQ(capture.count("MIDI: the MIDI service did not answer the client's creation within 200 ms"), 1)
        << capture.messages().join("\n").toStdString();
    auto* client = dynamic_cast<RtMidiOutClient*>(out.client());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->rtMidiOut(), nullptr);
    EXPECT_TRUE(out.availablePorts().isEmpty());
    EXPECT_FALSE(out.selectPort(0));
    EXPECT_FALSE(out.isPortOpen());

    // The service answers after all: the late client is closed, not handed
    // to anyone.
    answer->set_value();
    closed.wait();
    EXPECT_EQ(out.client(), client);
    out.term();
}

// The real client against a JACK server that is frozen (it takes the
// connection but never answers): the creation gives up after its wait
// instead of holding the start for good. Once the server goes on, the
// client that was made late is closed.
TEST(RtMidiClient, AFrozenJackServerLeavesMidiOffInsteadOfHoldingTheStart)
{
    // The real creation takes the JACK API at once only where no ALSA
    // sequencer is there; a sequencer would answer instead of the server.
    if (RtMidiOutClient::hasAlsaSequencer())
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    ScopedDataHome home;
    PrivateJackServer server(home.root() + "/jack", "frozen");
    ASSERT_TRUE(server.running()) << server.failure();
    const ScopedEnvironment serverName("JACK_DEFAULT_SERVER", server.name().toLocal8Bit());
    ASSERT_TRUE(server.signal(SIGSTOP));
    struct Thaw
    {
        PrivateJackServer& server;
        ~Thaw() { server.signal(SIGCONT); }
    } thaw{server};

    // The real client, held by one that tells when it has been closed.
    class Holder : public RtMidiOutClient
    {
    public:
        Holder(std::unique_ptr<RtMidiOutClient> real, std::shared_ptr<std::promise<void>> closed)
            : RtMidiOutClient(nullptr)
            , mReal(std::move(real))
            , mClosed(std::move(closed))
        {
        }
        ~Holder() override
        {
            mReal.reset();
            mClosed->set_value();
        }

    private:
        std::unique_ptr<RtMidiOutClient> mReal;
        std::shared_ptr<std::promise<void>> mClosed;
    };
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> lateClientClosed = closed->get_future();

    const HangGuard guard("the MIDI client's creation against a frozen JACK server");
    MessageCapture capture;
    std::unique_ptr<RtMidiOutClient> client = RtMidiOutClient::createWithin(
        [closed]() -> std::unique_ptr<RtMidiOutClient> {
            return std::make_unique<Holder>(RtMidiOutClient::createDirectly(), closed);
        },
        1000);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->rtMidiOut(), nullptr);
    EXPECT_EQ(client->portCount(), 0u);
    EXPECT_EQ(capture.count("did not answer the client's creation within 1000 ms"), 1)
        << capture.messages().join("\n").toStdString();

    ASSERT_TRUE(server.signal(SIGCONT));
    lateClientClosed.wait();
}

TEST(RtMidiClient, WithoutAMidiServiceNothingHangsAndNoPortOpens)
{
    // No JACK server of this name runs and (on this machine) there is no
    // ALSA sequencer: the client comes up all the same, with no ports.
    const ScopedEnvironment noServer("JACK_DEFAULT_SERVER", "meloria-no-such-server");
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
