#include "sound/AlsaMessages.h"
#include "sound/PaAudioOutput.h"
#include "tests/sound/PlayerHarness.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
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
    EXPECT_TRUE(waitUntil([&] { return base.size() == 1; }));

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
TEST_F(AudioOutputTest, CallbackWithoutPatchGivesSilence)
{
    std::vector<float> out(512 * 2);
    auto callback = [&](unsigned long frames) {
        std::fill(out.begin(), out.end(), 12345.0f);
        PaAudioOutput::portAudioCallback(nullptr, out.data(), frames, nullptr, 0, mOutput.get());
    };
    auto silentFrom = [&](std::size_t frame, unsigned long frames) {
        for (std::size_t i = frame * 2; i < frames * 2; ++i)
            if (out[i] != 0.0f)
                return false;
        return true;
    };

    ASSERT_TRUE(mOutput->init(256, -1, mPlayer.get()));
    ASSERT_TRUE(mOutput->closeDevice()); // from here the test is the audio thread

    // No patch open: silence.
    callback(256);
    EXPECT_TRUE(silentFrom(0, 256));

    // Events still run without a patch.
    QSignalSpy base(mPlayer.get(), &PdPlayer::baseFrequencyChanged);
    const ArborEvent event(ArborEvent::SetBaseFrequency, 415.0f);
    mPlayer->queueEventGui(&event);
    callback(512);
    EXPECT_TRUE(silentFrom(0, 512));
    EXPECT_EQ(base.size(), 1);
}

TEST_F(AudioOutputTest, RemainderOfAnOddBufferIsSilent)
{
    ScopedDataHome home;
    const QString main = prepareRuntimePatches(home.root() + "/patch", 4, "Sine.pd");
    ASSERT_TRUE(mOutput->init(256, -1, mPlayer.get()));
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(main)));
    const ArborEvent volume(ArborEvent::MasterVolumeSet, 0.8f);
    mPlayer->queueEventGui(&volume);
    const ArborNoteEvent note(ArborRatio(1, 1));
    mPlayer->queueEventGui(&note);
    QThread::msleep(200);
    ASSERT_TRUE(mOutput->closeDevice()); // from here the test is the audio thread
    ASSERT_TRUE(mPlayer->isPatchOpen());

    std::vector<float> out(200 * 2, 12345.0f);
    PaAudioOutput::portAudioCallback(nullptr, out.data(), 200, nullptr, 0, mOutput.get());
    float head = 0.0f;
    for (std::size_t i = 0; i < 192 * 2; ++i)
        head = std::max(head, std::fabs(out[i]));
    EXPECT_GT(head, 0.01f);
    EXPECT_LT(head, 1.0f);
    for (std::size_t i = 192 * 2; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;

    mOutput->mute();
    std::fill(out.begin(), out.end(), 12345.0f);
    PaAudioOutput::portAudioCallback(nullptr, out.data(), 200, nullptr, 0, mOutput.get());
    for (float x : out)
        ASSERT_EQ(x, 0.0f);
}

// While PortAudio probes the devices, the ALSA library's messages arrive as
// debug messages.
TEST_F(AudioOutputTest, AlsaLibraryMessagesBecomeDebugMessagesWhileDevicesAreProbed)
{
    MessageCapture messages;
    ASSERT_TRUE(mOutput->init(256, -1, mPlayer.get()));
    // A machine without sound cards lacks every device that ALSA's
    // configuration names, and the library says so for each.
    if (!QFileInfo::exists("/dev/snd")) {
        EXPECT_GT(messages.count(AlsaMessagesToDebug::prefix()), 0);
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

#include <jack/jack.h>

namespace {

// A JACK client that records what arrives at its input from the program's
// output ports.
class JackCapture
{
public:
    bool open()
    {
        mClient = jack_client_open("meloria-test-capture", JackNoStartServer, nullptr);
        if (!mClient)
            return false;
        mPort = jack_port_register(mClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(mClient, &JackCapture::process, this);
        return mPort && jack_activate(mClient) == 0;
    }
    ~JackCapture()
    {
        if (mClient) {
            jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    // Connects the first output port of another client whose name starts
    // with the prefix.
    bool connectFrom(const char* clientPrefix)
    {
        const char** ports = jack_get_ports(mClient, clientPrefix, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (!ports || !ports[0])
            return false;
        const int result = jack_connect(mClient, ports[0], jack_port_name(mPort));
        jack_free(ports);
        return result == 0;
    }
    void start()
    {
        QMutexLocker lock(&mLock);
        mSamples.clear();
        mRecording = true;
    }
    std::vector<float> stop()
    {
        QMutexLocker lock(&mLock);
        mRecording = false;
        return std::move(mSamples);
    }
    float sampleRate() const { return float(jack_get_sample_rate(mClient)); }
    std::size_t size()
    {
        QMutexLocker lock(&mLock);
        return mSamples.size();
    }

private:
    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<JackCapture*>(arg);
        auto* in = static_cast<const float*>(jack_port_get_buffer(self->mPort, frames));
        QMutexLocker lock(&self->mLock);
        if (self->mRecording)
            self->mSamples.insert(self->mSamples.end(), in, in + frames);
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
    QMutex mLock;
    bool mRecording = false;
    std::vector<float> mSamples;
};

TEST_F(AudioOutputTest, NoteOnTheDeviceCanBeMeasured)
{
    ScopedDataHome home;
    const QString main = prepareRuntimePatches(home.root() + "/patch", 8, "Sine.pd");
    ASSERT_TRUE(mOutput->init(256, -1, mPlayer.get()));
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(main)));

    JackCapture capture;
    ASSERT_TRUE(capture.open());
    ASSERT_TRUE(capture.connectFrom("PortAudio"));

    const ArborEvent volume(ArborEvent::MasterVolumeSet, 0.8f);
    mPlayer->queueEventGui(&volume);
    const ArborNoteEvent note(ArborRatio(1, 1));
    mPlayer->queueEventGui(&note);
    QThread::msleep(300);
    // A loaded machine may run the dummy server's cycles late: wait for the
    // samples rather than for the clock.
    capture.start();
    ASSERT_TRUE(waitUntil([&] { return capture.size() >= 30000; }));
    std::vector<float> samples = capture.stop();
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f);
    const double seconds = double(samples.size()) / capture.sampleRate();
    EXPECT_NEAR(crossings / 2.0 / seconds, 440.0, 5.0);

    // Muted, the device gets exact zeros while the patch still plays.
    mOutput->mute();
    QThread::msleep(100);
    capture.start();
    ASSERT_TRUE(waitUntil([&] { return capture.size() >= 10000; }));
    samples = capture.stop();
    for (float x : samples)
        ASSERT_EQ(x, 0.0f);
    mOutput->unmute();

    // Released, the note falls silent.
    mPlayer->queueEventGui(&note);
    QThread::msleep(1500);
    capture.start();
    ASSERT_TRUE(waitUntil([&] { return capture.size() >= 8000; }));
    samples = capture.stop();
    float loudest = 0.0f;
    for (float x : samples)
        loudest = std::max(loudest, std::fabs(x));
    EXPECT_LT(loudest, 1e-3f);
    mPlayer->term();
}

} // namespace

namespace {

TEST(AudioOutputDevices, EntryTextsNameTheHostAndTheDevice)
{
    struct Case {
        const char* host;
        const char* device;
        const char* entry;
    } cases[] = {
        {"JACK Audio Connection Kit", "system", "JACK Audio Connection Kit: system"},
        {"ALSA", "default", "ALSA: default"},
        {"Windows DirectSound", "Speakers", "DS: Speakers"},
        {"windows directsound", "Speakers", "DS: Speakers"},
        {"Windows WASAPI", "Speakers", "Windows WASAPI: Speakers"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PaAudioOutput::deviceEntryText(c.host, c.device), QString(c.entry)) << c.host;
}

} // namespace
