#include "sound/AlsaMessages.h"
#include "sound/PaAudioOutput.h"
#include "tests/sound/PlayerHarness.h"
#include "tests/support/PrivateJackServer.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

using namespace testsupport;

namespace {

// The processor time the calling thread has used, in microseconds.
long threadCpuMicros()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return long(now.tv_sec) * 1000000L + long(now.tv_nsec / 1000);
}

// The program's audio output with the test in the audio host's place: a
// plain thread calls the output's PortAudio callback buffer after buffer, as
// the host would, but with no server and no deadline, so what the buffers
// hold does not depend on how busy the machine is. While recording it keeps
// the rendered frames of the first channel (of a run of silent buffers only
// the first, so a long silence costs no memory), and it keeps the most
// processor time that one call took.
//
// Threads: the test's thread calls everything; the calls of the callback run
// on the driver's own thread.
class CallbackDriver : public PaAudioOutput
{
public:
    ~CallbackDriver() override { stop(); }

    bool init(int framesPerBuffer, int, PdPlayer* player) override
    {
        mFramesPerBuffer = framesPerBuffer;
        mPlayer = player;
        player->setAudioOutput(this);
        if (!player->initAudio(2, SAMPLE_RATE))
            return false;
        mRunning = true;
        mThread = std::thread([this] { run(); });
        return true;
    }
    void term() override { stop(); }
    bool isStreamRunning() const override { return mRunning.load(); }

    void stop()
    {
        if (mRunning.exchange(false) && mThread.joinable())
            mThread.join();
    }

    // The frames of the buffers rendered so far.
    long frames() const { return mFrames.load(); }
    // Waits until n more frames have been rendered.
    bool waitFrames(long n)
    {
        const long target = frames() + n;
        return waitUntil([&] { return frames() >= target; });
    }

    void startRecording()
    {
        QMutexLocker lock(&mLock);
        mRecorded.clear();
        mRecorded.reserve(std::size_t(SAMPLE_RATE) * 10);
        mLastSilent = false;
        mRecording = true;
    }
    std::vector<float> takeRecording()
    {
        QMutexLocker lock(&mLock);
        mRecording = false;
        return std::move(mRecorded);
    }
    // Frames recorded so far.
    std::size_t recorded()
    {
        QMutexLocker lock(&mLock);
        return mRecorded.size();
    }

    long longestCallCpuUs() const { return mLongestCpuUs.load(); }
    void resetLongestCall() { mLongestCpuUs = 0; }
    long buffers() const { return mBuffers.load(); }

    static constexpr int SAMPLE_RATE = 44100;

private:
    void run()
    {
        const unsigned long frames = (unsigned long)mFramesPerBuffer;
        std::vector<float> out(frames * 2);
        while (mRunning.load()) {
            std::fill(out.begin(), out.end(), 12345.0f);
            const long before = threadCpuMicros();
            PaAudioOutput::portAudioCallback(nullptr, out.data(), frames, nullptr, 0, &mContext);
            const long cpu = threadCpuMicros() - before;
            if (cpu > mLongestCpuUs.load())
                mLongestCpuUs = cpu;
            record(out);
            ++mBuffers;
            mFrames += long(frames);
            // A host asks once per buffer period; a short pause keeps this
            // thread from taking a whole processor.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void record(const std::vector<float>& out)
    {
        QMutexLocker lock(&mLock);
        if (!mRecording)
            return;
        const bool silent = std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; });
        if (silent && mLastSilent)
            return;
        mLastSilent = silent;
        for (std::size_t i = 0; i < out.size(); i += 2)
            mRecorded.push_back(out[i]);
    }

    StreamContext mContext{this};
    std::thread mThread;
    std::atomic<bool> mRunning{false};
    std::atomic<long> mFrames{0};
    std::atomic<long> mBuffers{0};
    std::atomic<long> mLongestCpuUs{0};
    QMutex mLock;
    bool mRecording = false;
    bool mLastSilent = false;
    std::vector<float> mRecorded;
};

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

    // The output becomes a callback driver: no server, the test's thread
    // in the host's place.
    CallbackDriver* useCallbackDriver()
    {
        auto driver = std::make_unique<CallbackDriver>();
        CallbackDriver* raw = driver.get();
        mOutput = std::move(driver);
        return raw;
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
    PaAudioOutput::StreamContext context(mOutput.get());
    auto callback = [&](unsigned long frames) {
        std::fill(out.begin(), out.end(), 12345.0f);
        PaAudioOutput::portAudioCallback(nullptr, out.data(), frames, nullptr, 0, &context);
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
    // The stream has run the events once the note sounds.
    ASSERT_TRUE(waitUntil([&] { return mPlayer->getAllSoundingRatios().size() == 1; }));
    const int device = mOutput->selectedDevice();
    ASSERT_TRUE(mOutput->closeDevice()); // from here the test is the audio thread
    ASSERT_TRUE(mPlayer->isPatchOpen());

    // A fifth of a second past the note's attack.
    PaAudioOutput::StreamContext context(mOutput.get());
    std::vector<float> out(256 * 2);
    for (int i = 0; i < 35; ++i)
        PaAudioOutput::portAudioCallback(nullptr, out.data(), 256, nullptr, 0, &context);
    out.assign(200 * 2, 12345.0f);
    PaAudioOutput::portAudioCallback(nullptr, out.data(), 200, nullptr, 0, &context);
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
    PaAudioOutput::portAudioCallback(nullptr, out.data(), 200, nullptr, 0, &context);
    float fading = 0.0f;
    for (std::size_t i = 0; i < 64 * 2; ++i)
        fading = std::max(fading, std::fabs(out[i]));
    EXPECT_GT(fading, 0.01f);
    for (std::size_t i = 191 * 2; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    std::fill(out.begin(), out.end(), 12345.0f);
    PaAudioOutput::portAudioCallback(nullptr, out.data(), 200, nullptr, 0, &context);
    for (float x : out)
        ASSERT_EQ(x, 0.0f);

    // A stream runs again, so that the patch closes as the program closes
    // it: without a stream the close is never taken up, and the patch would
    // sound on in libpd, which every later test of this process shares.
    ASSERT_TRUE(mOutput->selectDevice(device));
    mPlayer->unloadPatch();
    EXPECT_FALSE(mPlayer->isPatchOpen());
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
    const ScopedEnvironment noServer("JACK_DEFAULT_SERVER", "meloria-no-such-server");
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

// A data folder and a JACK server of the test's own, which the audio output
// of this process plays into (the caller checks that it runs), and the
// settings the player reads.
struct OwnJackWorld
{
    explicit OwnJackWorld(const QString& name)
        : server(home.root() + "/jack", name)
        , serverName("JACK_DEFAULT_SERVER", server.name().toLocal8Bit())
    {
    }

    ScopedDataHome home;
    PrivateJackServer server;
    ScopedEnvironment serverName;
    Settings settings;
};

// A JACK server that is frozen (it takes connections but never answers)
// when the output is set up: PortAudio's initialisation, which asks it for
// its devices, would wait for good. The output gives up after its wait, the
// program's start fails with the audio box instead of hanging, and
// PortAudio, in which the late call may still run, is not called again:
// neither another output's setup nor the termination touches it. PortAudio
// stays given up for the whole process, so the test has one of its own.
TEST(AudioOutputWithFrozenServer, SetUpFailsAfterItsWaitAndPortAudioIsNotCalledAgain)
{
    if (!inOwnProcess()) {
        runInOwnProcess();
        return;
    }
    ensureCoreApp();
    OwnJackWorld world("frozen");
    PrivateJackServer& server = world.server;
    ASSERT_TRUE(server.running()) << server.failure();
    PdPlayer player;
    ASSERT_TRUE(player.init());
    ASSERT_TRUE(server.signal(SIGSTOP));
    struct Thaw
    {
        PrivateJackServer& server;
        ~Thaw() { server.signal(SIGCONT); }
    } thaw{server};

    const HangGuard guard("the audio output's set-up against a frozen JACK server");
    MessageCapture capture;
    PaAudioOutput output;
    output.setStartWaitMs(1000);
    EXPECT_FALSE(output.init(256, -1, &player));
    EXPECT_FALSE(output.isStreamRunning());
    EXPECT_EQ(capture.count("Pa_Initialize did not return within 1000 ms"), 1)
        << capture.messages().join("\n").toStdString();

    PaAudioOutput another;
    EXPECT_FALSE(another.init(256, -1, &player));
    EXPECT_EQ(capture.count("PortAudio was given up"), 1) << capture.messages().join("\n").toStdString();
    EXPECT_TRUE(another.devices().isEmpty());
    output.term();
    another.term();
    EXPECT_EQ(capture.count("Calling Pa_Terminate"), 0) << capture.messages().join("\n").toStdString();

    // The server goes on, and the late initialisation ends before the
    // server is stopped (PortAudio aborts the process when its server goes
    // away under it).
    ASSERT_TRUE(server.signal(SIGCONT));
    EXPECT_TRUE(waitUntil([] { return PaAudioOutput::hostCallsRunning() == 0; }, HangGuard::HANG_TIMEOUT_MS));
}

// Freezes a test server (SIGSTOP) from the GUI thread at the moment the
// program logs a message that contains a text, once: a step of the output's
// set-up that the log names is the last one the server answers. Lives on the
// GUI thread; the previous message handler still receives every message.
class FreezeOnMessage
{
public:
    FreezeOnMessage(const PrivateJackServer& server, const QString& text)
    {
        sServer = &server;
        sText = text;
        sFrozen = false;
        sPrevious = qInstallMessageHandler(&FreezeOnMessage::handle);
    }
    ~FreezeOnMessage()
    {
        qInstallMessageHandler(sPrevious);
        sServer = nullptr;
    }
    FreezeOnMessage(const FreezeOnMessage&) = delete;
    FreezeOnMessage& operator=(const FreezeOnMessage&) = delete;

    bool frozen() const { return sFrozen; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (sServer && !sFrozen && message.contains(sText))
            sFrozen = sServer->signal(SIGSTOP);
        if (sPrevious)
            sPrevious(type, context, message);
    }

    static inline const PrivateJackServer* sServer = nullptr;
    static inline QString sText;
    static inline bool sFrozen = false;
    static inline QtMessageHandler sPrevious = nullptr;
};

// A server that freezes after the stream's open and before its start: the
// start is given up after its wait, the output fails, and the output and the
// player are destroyed. When the server goes on, the late start returns and
// the server calls the stream's callback, which answers with silence and
// reaches neither the output nor the player (in the checked build, a use of
// either would be reported). PortAudio stays given up for the whole process,
// so the test has one of its own, and it needs one where PortAudio was not
// given up before.
TEST(AudioOutputWithFrozenServer, StreamStartedLateNeverCallsIntoTheGoneOutput)
{
    if (!inOwnProcess()) {
        runInOwnProcess();
        return;
    }
    ensureCoreApp();
    OwnJackWorld world("frozen");
    PrivateJackServer& server = world.server;
    ASSERT_TRUE(server.running()) << server.failure();
    auto player = std::make_unique<PdPlayer>();
    ASSERT_TRUE(player->init());
    struct Thaw
    {
        PrivateJackServer& server;
        ~Thaw() { server.signal(SIGCONT); }
    } thaw{server};

    const HangGuard guard("the audio output's start against a JACK server frozen after the stream's open");
    MessageCapture capture;
    auto output = std::make_unique<PaAudioOutput>();
    output->setStartWaitMs(1000);
    {
        const FreezeOnMessage freeze(server, "PaStream opened");
        EXPECT_FALSE(output->init(256, -1, player.get()));
        ASSERT_TRUE(freeze.frozen()) << capture.messages().join("\n").toStdString();
    }
    EXPECT_FALSE(output->isStreamRunning());
    EXPECT_EQ(output->selectedDevice(), -1);
    EXPECT_EQ(capture.count("Pa_StartStream did not return within 1000 ms"), 1)
        << capture.messages().join("\n").toStdString();
    output->term();
    EXPECT_EQ(capture.count("Calling Pa_Terminate"), 0) << capture.messages().join("\n").toStdString();
    output.reset();
    player.reset();

    // The server goes on: the late start returns, and the stream it started
    // is called back, into silence.
    const long silentBefore = PaAudioOutput::silentAnswers();
    ASSERT_TRUE(server.signal(SIGCONT));
    EXPECT_TRUE(waitUntil([] { return PaAudioOutput::hostCallsRunning() == 0; }, HangGuard::HANG_TIMEOUT_MS));
    EXPECT_TRUE(waitUntil([&] { return PaAudioOutput::silentAnswers() >= silentBefore + 10; }))
        << "silent answers: " << PaAudioOutput::silentAnswers() - silentBefore;
}

// From the call on, the calling thread and the threads it makes can make no
// thread: the kernel refuses the call that creates one as it does when a
// limit is reached (EAGAIN), so std::thread raises std::system_error. Other
// threads of the process go on as before. clone3 takes its flags in memory,
// which a filter cannot read, so it is refused as a call the kernel lacks,
// and the C library falls back to clone, whose flags the filter reads.
bool refuseNewThreads()
{
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The flags: the low half of the first argument.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return false;
    // The refusal is the one std::thread meets.
    try {
        std::thread([] {}).join();
    } catch (const std::system_error&) {
        return true;
    }
#endif
    return false;
}

// The steps of the test below, once its threads can make no thread: 0 when
// every step went as it should, else the failed step's number, with a line
// on the standard error output.
int runWithoutThreads()
{
    const HangGuard guard("the audio output without threads");
    MessageCapture capture;
    auto failed = [&](int step, const char* what) {
        std::fprintf(stderr, "step %d failed: %s\nmessages:\n%s\n", step, what,
                     capture.messages().join("\n").toLocal8Bit().constData());
        return step;
    };
    auto player = std::make_unique<PdPlayer>();
    auto output = std::make_unique<PaAudioOutput>();
    if (!player->init())
        return failed(1, "the player's init");
    if (!output->init(256, -1, player.get()) || !output->isStreamRunning())
        return failed(2, "the output's start while threads can be made");
    const int device = output->selectedDevice();
    if (!refuseNewThreads())
        return failed(3, "refusing new threads");

    // A device change cannot stop the running stream: it fails as any
    // failed change does, and the stream is abandoned, still running.
    if (output->selectDevice(device))
        return failed(4, "the device change succeeded");
    if (output->isStreamRunning() || output->selectedDevice() != -1)
        return failed(5, "the output still has its device");
    if (capture.count("Pa_StopStream could not be run") != 1)
        return failed(6, "no line says that the stop could not be run");
    if (PaAudioOutput::hostCallsRunning() != 0)
        return failed(7, "a call that was never made is counted as running");

    // PortAudio was not given up: another output's start asks for it again
    // and fails as an ordinary failure.
    PaAudioOutput another;
    if (another.init(256, -1, player.get()))
        return failed(8, "another output started");
    if (capture.count("Pa_Initialize could not be run") != 1 || capture.contains("given up"))
        return failed(9, "the other output's start did not fail for want of a thread");
    if (PaAudioOutput::hostCallsRunning() != 0)
        return failed(10, "a call that was never made is counted as running");
    another.term();

    // The server still calls the abandoned stream, which now answers with
    // silence without the output and the player.
    output->term();
    if (capture.contains("Calling Pa_Terminate"))
        return failed(11, "PortAudio was terminated under the abandoned stream");
    output.reset();
    player.reset();
    const long silentBefore = PaAudioOutput::silentAnswers();
    if (!waitUntil([&] { return PaAudioOutput::silentAnswers() >= silentBefore + 10; }))
        return failed(12, "the abandoned stream is not called into silence");
    return 0;
}

// No thread can be made for a PortAudio call: the call is not made, and what
// needed it fails as an ordinary failure (the start-up's audio box, the
// options window's message), without giving PortAudio up. The threads of the
// test's own process are refused, and PortAudio must not have been given up
// there before.
TEST(AudioOutputWithoutThreads, CallsThatGetNoThreadFailWithoutGivingPortAudioUp)
{
#if !defined(__x86_64__) && !defined(__aarch64__)
    GTEST_SKIP() << "no thread refusal for this processor";
#endif
    if (!inOwnProcess()) {
        runInOwnProcess();
        return;
    }
    ensureCoreApp();
    OwnJackWorld world("threadless");
    PrivateJackServer& server = world.server;
    ASSERT_TRUE(server.running()) << server.failure();
    EXPECT_EQ(runWithoutThreads(), 0);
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

// The pitch of a steady tone in samples[from, end): the mean period between
// rising zero crossings (placed between samples), over the periods within a
// tenth of their median; 0 when there are too few.
double pitchOf(const std::vector<float>& samples, std::size_t from, float sampleRate)
{
    std::vector<double> rising;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < samples.size(); ++i) {
        const float a = samples[i - 1], b = samples[i];
        if (a < 0.0f && b >= 0.0f)
            rising.push_back(double(i - 1) + double(a / (a - b)));
    }
    std::vector<double> periods;
    for (std::size_t i = 1; i < rising.size(); ++i)
        periods.push_back(rising[i] - rising[i - 1]);
    if (periods.size() < 10)
        return 0.0;
    std::vector<double> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0.0;
    int count = 0;
    for (double p : periods) {
        if (std::fabs(p - median) < median / 10) {
            sum += p;
            ++count;
        }
    }
    return count > 0 ? double(sampleRate) * count / sum : 0.0;
}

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
    ASSERT_TRUE(waitUntil([&] { return mPlayer->getAllSoundingRatios().size() == 1; }));
    // A loaded machine may run the dummy server's cycles late, and a cycle
    // that a client missed holds silence: the time is the samples' own, and
    // the pitch is read from the periods between rising zero crossings,
    // which a gap does not shorten. The first third of a second (the
    // attack) is left out.
    const std::size_t attack = 15000;
    capture.start();
    ASSERT_TRUE(waitUntil([&] { return capture.size() >= attack + 30000; }));
    std::vector<float> samples = capture.stop();
    EXPECT_NEAR(pitchOf(samples, attack, capture.sampleRate()), 440.0, 2.0);

    // Muted, the device gets exact zeros while the patch still plays (after
    // the buffers that were on their way).
    mOutput->mute();
    capture.start();
    ASSERT_TRUE(waitUntil([&] { return capture.size() >= 20000; }));
    samples = capture.stop();
    for (std::size_t i = 10000; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], 0.0f) << i;
    mOutput->unmute();

    // Released, the note falls silent within a second and a half.
    mPlayer->queueEventGui(&note);
    const std::size_t release = 66150;
    capture.start();
    ASSERT_TRUE(waitUntil([&] { return capture.size() >= release + 8000; }));
    samples = capture.stop();
    float loudest = 0.0f;
    for (std::size_t i = release; i < samples.size(); ++i)
        loudest = std::max(loudest, std::fabs(samples[i]));
    EXPECT_LT(loudest, 1e-3f);
    mPlayer->term();
}

// The largest difference between two neighbouring samples of [from, to).
float largestStep(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    float largest = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < samples.size(); ++i)
        largest = std::max(largest, std::fabs(samples[i] - samples[i - 1]));
    return largest;
}

// Opening the 128-voice main patch takes far longer than a buffer: the
// callback must not do it, nor wait for it. Each call during ten patch
// changes takes less processor time than its buffer lasts. (Processor time
// of the calling thread: a busy machine delays the thread but does not add
// to it.)
TEST_F(AudioOutputTest, PatchChangesKeepEveryCallbackWithinItsBuffer)
{
    ScopedDataHome home;
    const QString main = prepareRuntimePatches(home.root() + "/patch", 128, "Sine.pd");
    CallbackDriver* driver = useCallbackDriver();
    const int frames = 256;
    ASSERT_TRUE(driver->init(frames, -1, mPlayer.get()));
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(main)));
    for (const ArborRatio& r : {ArborRatio(1, 1), ArborRatio(5, 4), ArborRatio(3, 2)}) {
        const ArborNoteEvent note(r);
        mPlayer->queueEventGui(&note);
    }
    ASSERT_TRUE(driver->waitFrames(10 * frames));
    ASSERT_EQ(mPlayer->getAllSoundingRatios().size(), 3);

    driver->resetLongestCall();
    const long buffersBefore = driver->buffers();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(main))) << i;
    ASSERT_TRUE(driver->waitFrames(10 * frames));
    const long longest = driver->longestCallCpuUs();
    const long calls = driver->buffers() - buffersBefore;

    EXPECT_EQ(mPlayer->getAllSoundingRatios().size(), 3);
    // The callback went on through the changes.
    EXPECT_GT(calls, 20);
    const long periodUs = long(frames) * 1000000L / CallbackDriver::SAMPLE_RATE;
    EXPECT_LT(longest, periodUs) << "the longest of " << calls << " calls took " << longest
                                 << " us of processor time, a buffer lasts " << periodUs << " us";
    mPlayer->term();
}

// A patch change silences the output for a while; it must fade out before
// the silence and in after it, never jump.
TEST_F(AudioOutputTest, PatchChangeFadesInsteadOfClicking)
{
    ScopedDataHome home;
    const QString main = prepareRuntimePatches(home.root() + "/patch", 8, "Sine.pd");
    CallbackDriver* driver = useCallbackDriver();
    ASSERT_TRUE(driver->init(256, -1, mPlayer.get()));
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(main)));

    const ArborEvent volume(ArborEvent::MasterVolumeSet, 0.6f);
    mPlayer->queueEventGui(&volume);
    const ArborNoteEvent note(ArborRatio(1, 1));
    mPlayer->queueEventGui(&note);
    // Past the attack: half a second of the output's own time.
    ASSERT_TRUE(driver->waitFrames(22050));

    // Half a second of the steady note, then the change, then the note
    // sounding again for half a second.
    driver->startRecording();
    ASSERT_TRUE(waitUntil([&] { return driver->recorded() >= 22050; }));
    const std::size_t steady = driver->recorded();
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(main)));
    ASSERT_TRUE(driver->waitFrames(22050));
    const std::vector<float> samples = driver->takeRecording();

    // The recording holds the note, the silence of the change (at least the
    // buffer that found no patch open) and the note again.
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
    // quarter of a second). No step from the end of the steady part to the
    // end is larger than the steady note's largest; the 0.1 % allows for the
    // rounding of the note's own samples.
    const float before = largestStep(samples, 0, steady);
    const float after = largestStep(samples, samples.size() - 11025, samples.size());
    ASSERT_GT(before, 0.001f);
    ASSERT_GT(after, 0.001f) << "the note does not sound after the change";
    const float atChange = largestStep(samples, steady, samples.size());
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
