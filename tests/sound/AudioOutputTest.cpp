#include "sound/AlsaMessages.h"
#include "sound/PaAudioOutput.h"
#include "tests/sound/PlayerHarness.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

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

    // Muted, the first buffer fades out to silence on its last rendered
    // frame, and every later buffer is silence.
    mOutput->mute();
    std::fill(out.begin(), out.end(), 12345.0f);
    PaAudioOutput::portAudioCallback(nullptr, out.data(), 200, nullptr, 0, mOutput.get());
    float fading = 0.0f;
    for (std::size_t i = 0; i < 64 * 2; ++i)
        fading = std::max(fading, std::fabs(out[i]));
    EXPECT_GT(fading, 0.01f);
    for (std::size_t i = 191 * 2; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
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
// output ports. It records into storage reserved when the recording starts,
// so that its process callback neither allocates nor waits and never makes
// the server's cycle late itself.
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
    // Records at most the given number of samples.
    void start(std::size_t capacity = 20 * 44100)
    {
        stopRecording();
        mSamples.assign(capacity, 0.0f);
        mCount.store(0);
        mRecording.store(true);
    }
    std::vector<float> stop()
    {
        stopRecording();
        std::vector<float> samples = std::move(mSamples);
        samples.resize(mCount.load());
        return samples;
    }
    float sampleRate() const { return float(jack_get_sample_rate(mClient)); }
    std::size_t size() const { return mCount.load(); }

private:
    // Once this returns, the process callback no longer writes.
    void stopRecording()
    {
        mRecording.store(false);
        while (mInProcess.load())
            std::this_thread::yield();
    }

    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<JackCapture*>(arg);
        self->mInProcess.store(true);
        if (self->mRecording.load()) {
            auto* in = static_cast<const float*>(jack_port_get_buffer(self->mPort, frames));
            const std::size_t count = self->mCount.load();
            const std::size_t n = std::min<std::size_t>(frames, self->mSamples.size() - count);
            std::copy(in, in + n, self->mSamples.begin() + std::ptrdiff_t(count));
            self->mCount.store(count + n);
        }
        self->mInProcess.store(false);
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
    std::vector<float> mSamples;
    std::atomic<std::size_t> mCount{0};
    std::atomic<bool> mRecording{false};
    std::atomic<bool> mInProcess{false};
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

// A JACK client that counts the cycles the server reports late (xruns).
class JackXrunCounter
{
public:
    bool open()
    {
        mClient = jack_client_open("meloria-test-xruns", JackNoStartServer, nullptr);
        if (!mClient)
            return false;
        jack_set_xrun_callback(mClient, &JackXrunCounter::onXrun, this);
        return jack_activate(mClient) == 0;
    }
    ~JackXrunCounter()
    {
        if (mClient) {
            jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    int count() const { return mXruns.load(); }

private:
    static int onXrun(void* arg)
    {
        ++static_cast<JackXrunCounter*>(arg)->mXruns;
        return 0;
    }

    jack_client_t* mClient = nullptr;
    std::atomic<int> mXruns{0};
};

// The log of the JACK server that the test fixture runs: the lines written
// from now on. The server names there every client that had not finished
// when a cycle ended, with its state: "Running" for a client whose process
// callback was still at work (it overran its buffer), "Triggered" for one
// that had not yet been given a processor.
class JackServerLog
{
public:
    JackServerLog()
        : mFile(QString(MELORIA_BINARY_DIR) + "/jack-test-server/jackd.log")
    {
        if (mFile.open(QIODevice::ReadOnly))
            mFile.seek(mFile.size());
    }
    bool isOpen() const { return mFile.isOpen(); }
    QStringList newLines() { return QString::fromLocal8Bit(mFile.readAll()).split('\n', Qt::SkipEmptyParts); }

private:
    QFile mFile;
};

// The largest difference between two neighbouring samples of [from, to).
float largestStep(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    float largest = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < samples.size(); ++i)
        largest = std::max(largest, std::fabs(samples[i] - samples[i - 1]));
    return largest;
}

// Opening the 128-voice main patch takes far longer than a buffer: it must
// not hold up the server's cycle, for this program or any other client.
TEST_F(AudioOutputTest, PatchChangesMissNoCycleOfTheServer)
{
    ScopedDataHome home;
    const QString main = prepareRuntimePatches(home.root() + "/patch", 128, "Sine.pd");
    ASSERT_TRUE(mOutput->init(256, -1, mPlayer.get()));
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(main)));
    for (const ArborRatio& r : {ArborRatio(1, 1), ArborRatio(5, 4), ArborRatio(3, 2)}) {
        const ArborNoteEvent note(r);
        mPlayer->queueEventGui(&note);
    }
    JackXrunCounter xruns;
    ASSERT_TRUE(xruns.open());
    QThread::msleep(300);

    JackServerLog serverLog;
    ASSERT_TRUE(serverLog.isOpen());
    const int before = xruns.count();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(main))) << i;
    // The server tells of a late cycle a moment after it.
    QThread::msleep(500);
    EXPECT_EQ(mPlayer->getAllSoundingRatios().size(), 3);

    // No cycle ended while the program's callback was still at work. (The
    // fixture's server runs without real-time scheduling, so on a busy
    // machine any client may now and then not get a processor in time; the
    // server counts that as an xrun too, and it is shown here but says
    // nothing about the callback.)
    QStringList ours;
    int overran = 0;
    for (const QString& line : serverLog.newLines()) {
        if (!line.contains("client = PortAudio"))
            continue;
        ours.append(line);
        overran += line.contains("state = Running") ? 1 : 0;
    }
    EXPECT_EQ(overran, 0) << "xruns reported to clients: " << xruns.count() - before << "\n"
                          << ours.join("\n").toStdString();
    mPlayer->term();
}

// A patch change silences the output for a while; it must fade out before
// the silence and in after it, never jump.
TEST_F(AudioOutputTest, PatchChangeFadesInsteadOfClicking)
{
    ScopedDataHome home;
    const QString main = prepareRuntimePatches(home.root() + "/patch", 8, "Sine.pd");
    ASSERT_TRUE(mOutput->init(256, -1, mPlayer.get()));
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(main)));
    JackCapture capture;
    ASSERT_TRUE(capture.open());
    ASSERT_TRUE(capture.connectFrom("PortAudio"));

    const ArborEvent volume(ArborEvent::MasterVolumeSet, 0.6f);
    mPlayer->queueEventGui(&volume);
    const ArborNoteEvent note(ArborRatio(1, 1));
    mPlayer->queueEventGui(&note);
    QThread::msleep(500); // past the attack

    // Half a second of the steady note, then the change, then the note
    // sounding again for half a second.
    const std::size_t steady = 22050;
    capture.start();
    ASSERT_TRUE(waitUntil([&] { return capture.size() >= steady; }));
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(main)));
    const std::size_t changed = capture.size();
    ASSERT_TRUE(waitUntil([&] { return capture.size() >= changed + 22050; }));
    const std::vector<float> samples = capture.stop();

    // The recording holds the note, the silence of the change and the note
    // again.
    std::size_t silenceStart = 0, silenceEnd = 0;
    for (std::size_t i = steady, run = 0; i < samples.size(); ++i) {
        run = samples[i] == 0.0f ? run + 1 : 0;
        if (run > silenceEnd - silenceStart) {
            silenceStart = i + 1 - run;
            silenceEnd = i + 1;
        }
    }
    ASSERT_GE(silenceEnd - silenceStart, 256u) << "no silent buffer at the change";
    ASSERT_GE(samples.size() - silenceEnd, 11025u);

    // The steady note before the change and again after it (its last
    // quarter of a second), and the change: 50 ms either side of the
    // silence. A step at the change is no larger than the steady note's
    // largest; the 0.1 % allows for the rounding of the note's own samples.
    const float before = largestStep(samples, 0, steady);
    const float after = largestStep(samples, samples.size() - 11025, samples.size());
    ASSERT_GT(before, 0.001f);
    const float atChange = largestStep(samples, silenceStart - 2205, silenceEnd + 2205);
    EXPECT_LE(atChange, std::max(before, after) * 1.001f)
        << "steady note " << before << " before and " << after << " after the change, at the change " << atChange;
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
