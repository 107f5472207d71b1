#include "sound/PaAudioOutput.h"
#include "tests/sound/PlayerHarness.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <QThread>

#include <z_libpd.h>

#include <cmath>
#include <memory>

using namespace testsupport;

namespace {

class AudioOutputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCoreApp();
        mSettings = std::make_unique<Settings>();
        mPlayer = std::make_unique<PdPlayer>();
        ASSERT_TRUE(mPlayer->init());
    }
    void TearDown() override
    {
        if (mOutput)
            mOutput->term();
        mOutput.reset();
        mPlayer.reset();
    }

    std::unique_ptr<Settings> mSettings;
    std::unique_ptr<PdPlayer> mPlayer;
    std::unique_ptr<PaAudioOutput> mOutput = std::make_unique<PaAudioOutput>();
};

TEST_F(AudioOutputTest, ListsTheJackDeviceAndRunsAStream)
{
    MessageCapture capture;
    ASSERT_TRUE(mOutput->init(256, -1, mPlayer.get()));
    const QStringList devices = mOutput->devices();
    bool jack = false;
    for (const QString& device : devices)
        jack = jack || device.startsWith("JACK Audio Connection Kit: ");
    EXPECT_TRUE(jack) << devices.join(" | ").toStdString();
    EXPECT_TRUE(mOutput->isStreamRunning());
    EXPECT_GE(mOutput->selectedDevice(), 0);
    EXPECT_TRUE(capture.contains("PortAudio initialised."));
    EXPECT_TRUE(capture.contains("PaStream started"));

    // The stream drives the player: a queued event is executed.
    QSignalSpy base(mPlayer.get(), &PdPlayer::baseFrequencyChanged);
    const ArborEvent event(ArborEvent::SetBaseFrequency, 432.0f);
    mPlayer->queueEventGui(&event);
    EXPECT_TRUE(waitUntil([&] { return base.size() == 1; }, 5000));

    mOutput->logDevices();
    EXPECT_TRUE(capture.contains("Number of audio devices found:"));
}

TEST_F(AudioOutputTest, EveryDeviceIndexResolvesOrFallsBack)
{
    ASSERT_TRUE(mOutput->init(256, 999, mPlayer.get()));
    // A stored index beyond the list falls back to the default device.
    EXPECT_TRUE(mOutput->isStreamRunning());
    EXPECT_GE(mOutput->selectedDevice(), 0);
    EXPECT_LT(mOutput->selectedDevice(), mOutput->devices().size());
    ASSERT_TRUE(mOutput->closeDevice());
    EXPECT_FALSE(mOutput->isStreamRunning());
    EXPECT_EQ(mOutput->selectedDevice(), -1);
}

// A callback run by hand, as PortAudio runs it: what the device gets.
TEST_F(AudioOutputTest, CallbackFillsEveryFrame)
{
    struct Case {
        const char* what;
        unsigned long frames;
        bool patch;
        bool muted;
    } cases[] = {
        {"no patch", 256, false, false},
        {"muted", 256, true, true},
        {"odd size", 100, true, false},
    };
    libpd_init_audio(0, 2, 44100);
    ASSERT_TRUE(mOutput->init(256, -1, mPlayer.get()));
    mOutput->closeDevice(); // the callback is driven by the test alone
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.muted)
            mOutput->mute();
        else
            mOutput->unmute();
        std::vector<float> out(c.frames * 2, 12345.0f);
        PaAudioOutput::portAudioCallback(nullptr, out.data(), c.frames, nullptr, 0, mOutput.get());
        if (!c.patch || c.muted) {
            for (float x : out)
                ASSERT_EQ(x, 0.0f);
        } else {
            // Frames past the last whole block of 64 are silence.
            for (std::size_t i = (c.frames / 64) * 64 * 2; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0.0f);
        }
    }
}

TEST(AudioOutputWithoutServer, InitFailsWithItsMessage)
{
    ensureCoreApp();
    // A server name nobody runs: no JACK device, and this machine has no
    // sound card either.
    qputenv("JACK_DEFAULT_SERVER", "meloria-no-such-server");
    Settings settings;
    PdPlayer player;
    ASSERT_TRUE(player.init());
    PaAudioOutput output;
    MessageCapture capture;
    EXPECT_FALSE(output.init(256, -1, &player));
    EXPECT_FALSE(output.isStreamRunning());
    bool reported = false;
    for (const QString& message : capture.messages())
        reported = reported || message.contains("No default output device")
            || message.contains(" returned err: ");
    EXPECT_TRUE(reported) << capture.messages().join("\n").toStdString();
    output.term();
}

} // namespace
