#include "app/MeloriaApplication.h"
#include "tests/sound/PlayerFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>

#include <m_pd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <future>
#include <thread>

using namespace testsupport;

namespace {

using Type = ArborEvent::Type;

// Hands every message, on the thread that logs it, to a function while it
// lives (the messages still go on to the handler before it).
class MessageHook
{
public:
    explicit MessageHook(std::function<void(const QString&)> onMessage)
    {
        sOnMessage = std::move(onMessage);
        sPrevious = qInstallMessageHandler(&MessageHook::handle);
    }
    ~MessageHook()
    {
        qInstallMessageHandler(sPrevious);
        sOnMessage = nullptr;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        sOnMessage(message);
        if (sPrevious)
            sPrevious(type, context, message);
    }
    static inline std::function<void(const QString&)> sOnMessage;
    static inline QtMessageHandler sPrevious = nullptr;
};

// The processor time of the whole program so far, in microseconds.
long processCpuMicros()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return long(now.tv_sec) * 1000000L + long(now.tv_nsec / 1000);
}

// ---------------------------------------------------------------------------
// The runtime patch folder

class PatchFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mApp = std::make_unique<MeloriaApplication>(mArgs.argc, mArgs.argv);
        mFolder = mHome.appDataFolder() + "/patch";
        mShell = QCoreApplication::applicationDirPath() + "/patches/shell/";
    }
    static void age(const QString& path, int seconds)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime));
    }

    ScopedDataHome mHome;
    ProgramArguments mArgs;
    std::unique_ptr<MeloriaApplication> mApp;
    QString mFolder;
    QString mShell;
};

TEST_F(PatchFolder, MainPatchIsAlwaysReplacedShellPatchesOnlyWhenOlder)
{
    mApp->mSettings.mainPatchNumberOfVoices = 16;
    ASSERT_TRUE(mApp->initPatchFolder());
    EXPECT_EQ(readFile(mFolder + "/arbor_main.pd"), readFile(mShell + "arbor_main_16voice.pd"));
    for (const char* name : {"arbor_vprep.pd", "equal-loudness.pd", "tb_compressor~.pd", "tb_compressorUI.pd"})
        EXPECT_EQ(readFile(mFolder + "/" + name), readFile(mShell + name)) << name;

    // An edited (newer) shell patch stays; an older one is replaced; the
    // main patch follows the voice count at every start.
    writeFile(mFolder + "/arbor_vprep.pd", "edited by the user");
    age(mFolder + "/arbor_vprep.pd", 3600);
    writeFile(mFolder + "/equal-loudness.pd", "stale");
    age(mFolder + "/equal-loudness.pd", -10 * 365 * 24 * 3600);
    mApp->mSettings.mainPatchNumberOfVoices = 4;
    ASSERT_TRUE(mApp->initPatchFolder());
    EXPECT_EQ(readFile(mFolder + "/arbor_vprep.pd"), "edited by the user");
    EXPECT_EQ(readFile(mFolder + "/equal-loudness.pd"), readFile(mShell + "equal-loudness.pd"));
    EXPECT_EQ(readFile(mFolder + "/arbor_main.pd"), readFile(mShell + "arbor_main_4voice.pd"));
}

TEST_F(PatchFolder, MissingShippedPatchNeverDestroysTheRuntimeCopy)
{
    const QString missing = mHome.root() + "/nowhere.pd";
    const QString destination = mHome.root() + "/copy.pd";
    MessageCapture capture;

    // Nothing to copy and nothing there: the copy fails.
    EXPECT_FALSE(MeloriaApplication::copyFile(missing, destination, false));
    EXPECT_TRUE(capture.contains("Failed to copy"));

    // A runtime copy that exists is kept, forced or not.
    writeFile(destination, "runtime copy");
    EXPECT_TRUE(MeloriaApplication::copyFile(missing, destination, false));
    EXPECT_FALSE(MeloriaApplication::copyFile(missing, destination, true));
    EXPECT_EQ(readFile(destination), "runtime copy");
}

// A copy keeps its source's permissions; a copy of a read-only file still
// gets its owner's write bit (its other bits stay), whether it is new or
// replaces an older copy. Write bits count only for an ordinary user, so an
// ordinary user copies.
TEST_F(PatchFolder, ACopyOfAReadOnlyFileCanBeWrittenByItsOwner)
{
    const QString shell = mHome.root() + "/shell";
    const QString runtime = mHome.root() + "/runtime";
    ASSERT_TRUE(QDir().mkpath(shell));
    ASSERT_TRUE(QDir().mkpath(runtime));
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions searchable = readOnly | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(mHome.root(), searchable | QFile::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(shell, searchable | QFile::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(runtime, searchable | QFile::WriteOwner | QFile::WriteGroup
                                                   | QFile::WriteOther));
    struct Case
    {
        const char* name;
        bool force;
        bool olderCopyThere;
    };
    const Case cases[] = {
        {"a new copy", false, false},
        {"a forced copy over a read-only copy", true, true},
        {"a copy over an older read-only copy", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = QString("%1/source%2.pd").arg(shell).arg(n);
        const QString destination = QString("%1/copy%2.pd").arg(runtime).arg(n);
        ++n;
        ASSERT_TRUE(writeFile(source, QByteArray("#N canvas 0 50 450 300 12;\n") + c.name));
        ASSERT_TRUE(QFile::setPermissions(source, readOnly));
        if (c.olderCopyThere) {
            ASSERT_TRUE(writeFile(destination, "old"));
            age(destination, -3600);
            ASSERT_TRUE(QFile::setPermissions(destination, readOnly));
        }

        const int status = runInChild(
            [&] { return MeloriaApplication::copyFile(source, destination, c.force) ? 0 : 1; }, true);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(destination), readFile(source));
        EXPECT_EQ(QFile::permissions(destination) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                     | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                                     | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                  readOnly | QFile::WriteOwner);
    }
}

TEST_F(PatchFolder, MissingMainPatchFailsTheFolderButMakesTheOtherCopies)
{
    mApp->mSettings.mainPatchNumberOfVoices = 5; // no such main patch is shipped
    MessageCapture capture;
    EXPECT_FALSE(mApp->initPatchFolder());
    EXPECT_TRUE(capture.contains("Failed to copy"));
    EXPECT_TRUE(QFileInfo::exists(mFolder + "/tb_compressorUI.pd"));
}

// ---------------------------------------------------------------------------
// The player with a test audio thread and real patches

class PlayerCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCoreApp();
        mSettings = std::make_unique<Settings>();
    }
    void start(int voices = 128, const QString& voicePatch = "Sine.pd")
    {
        mSettings->mainPatchNumberOfVoices = voices;
        mPlayer = std::make_unique<PdPlayer>();
        ASSERT_TRUE(mPlayer->init());
        mMain = prepareRuntimePatches(mHome.root() + "/patch", voices, voicePatch);
        mOutput.init(256, -1, mPlayer.get());
    }
    void TearDown() override
    {
        if (mPlayer && mOutput.isStreamRunning())
            mPlayer->term();
        mOutput.stop();
        mPlayer.reset();
    }
    void queue(const ArborEvent& event) { mPlayer->queueEventGui(&event); }
    std::vector<float> capture(int buffers)
    {
        mOutput.startCapture();
        mOutput.waitBuffers(buffers);
        return mOutput.takeCapture();
    }

    ScopedDataHome mHome;
    std::unique_ptr<Settings> mSettings;
    std::unique_ptr<PdPlayer> mPlayer;
    TestAudioOutput mOutput;
    QString mMain;
};

// Takes the player's abandon query back when the test's flag goes out of
// scope: the player lives on into the fixture's tear-down, which waits too.
struct AbandonQueryReset
{
    PdPlayer* player;
    ~AbandonQueryReset() { player->setWaitAbandonQuery({}); }
};

TEST_F(PlayerCore, LoadsTheMainPatchAndPlaysASine)
{
    start();
    QSignalSpy loaded(mPlayer.get(), &PdPlayer::patchLoaded);
    QSignalSpy names(mPlayer.get(), &PdPlayer::macroNamesReceived);
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0][0].toString(), QFileInfo(mMain).absoluteFilePath());
    EXPECT_TRUE(waitUntil([&] { return names.size() >= 1; }));
    EXPECT_EQ(names.last()[0].toStringList().size(), 8);

    queue(ArborEvent(Type::MasterVolumeSet, 0.8f));
    queue(ArborNoteEvent(ArborRatio(1, 1)));
    mOutput.waitBuffers(40); // let the attack settle
    const std::vector<float> frames = capture(200);
    const double seconds = double(frames.size() / 2) / 44100.0;
    const double frequency = zeroCrossings(frames, 0) / 2.0 / seconds;
    EXPECT_NEAR(frequency, 440.0, 5.0);
    EXPECT_GT(peak(frames), 0.05f);
    EXPECT_LT(peak(frames), 1.0f);
}

TEST_F(PlayerCore, ReleasedVoiceIsReportedSilentAndFreed)
{
    start(4);
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    const ArborRatio r(3, 2);
    queue(ArborNoteEvent(r));
    mOutput.waitBuffers(20);
    queue(ArborNoteEvent(r));
    // Four notes more: if the first voice had not been freed by its
    // report, the fourth would have to steal.
    ASSERT_TRUE(waitUntil([&] { return toggled.size() == 2; }));
    mOutput.waitBuffers(400); // the release falls silent
    for (const ArborRatio& n : {ArborRatio(5, 4), ArborRatio(7, 4), ArborRatio(9, 8), ArborRatio(11, 8)})
        queue(ArborNoteEvent(n));
    ASSERT_TRUE(waitUntil([&] { return toggled.size() == 6; }));
    for (int i = 2; i < 6; ++i)
        EXPECT_TRUE(toggled[i][1].toBool()) << "a note-on, not a steal's note-off";
    EXPECT_EQ(mPlayer->getAllSoundingRatios().size(), 4);
}

TEST_F(PlayerCore, ManyVoicesStayBelowFullScale)
{
    start(128);
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    queue(ArborEvent(Type::MasterVolumeSet, 1.0f));
    queue(ArborEvent(Type::VoiceVolumeSet, 1.0f));
    for (int i = 0; i < 128; ++i)
        queue(ArborNoteEvent(ArborRatio(std::uint64_t(64 + i), 64)));
    mOutput.waitBuffers(20);
    const std::vector<float> frames = capture(300);
    EXPECT_EQ(mPlayer->getAllSoundingRatios().size(), 128);
    EXPECT_LT(peak(frames), 1.0f);
    EXPECT_GT(peak(frames), 0.01f);
}

TEST_F(PlayerCore, MissingFileFailsWithItsMessage)
{
    start();
    QSignalSpy loaded(mPlayer.get(), &PdPlayer::patchLoaded);
    MessageCapture capture;
    EXPECT_FALSE(mPlayer->loadPatch(QFileInfo(mHome.root() + "/patch/no_such_patch.pd")));
    EXPECT_TRUE(capture.contains("Opening PD patch failed: "));
    EXPECT_EQ(loaded.size(), 0);
    EXPECT_FALSE(mPlayer->isPatchOpen());
}

TEST_F(PlayerCore, PatchWithoutReceiversIsReported)
{
    start();
    QFile::copy(QString(MELORIA_TEST_DATA_DIR) + "/patches/silent_main.pd", mHome.root() + "/patch/silent_main.pd");
    MessageCapture capture;
    EXPECT_TRUE(mPlayer->loadPatch(QFileInfo(mHome.root() + "/patch/silent_main.pd")));
    bool named = false;
    for (const QString& message : capture.messages())
        named = named || (message.contains("has no receiver") && message.contains("arbor-in"));
    EXPECT_TRUE(named) << capture.messages().join("\n").toStdString();
}

// Without a stream nobody would answer the handshake: the calls return
// instead of waiting for good.
TEST_F(PlayerCore, NoStreamMeansNoWait)
{
    start();
    mOutput.stop();
    const HangGuard guard("a patch change without a stream");
    EXPECT_FALSE(mPlayer->loadPatch(QFileInfo(mMain)));
    mPlayer->unloadPatch();
}

TEST_F(PlayerCore, SlowPatchDoesNotHang)
{
    start();
    QFile::copy(QString(MELORIA_TEST_DATA_DIR) + "/patches/slow_main.pd", mHome.root() + "/patch/slow_main.pd");
    const HangGuard guard("opening a slow patch");
    EXPECT_TRUE(mPlayer->loadPatch(QFileInfo(mHome.root() + "/patch/slow_main.pd")));
    EXPECT_TRUE(mPlayer->isPatchOpen());
}

// Opening a patch takes longer than any buffer: it happens beside the audio
// thread, whose buffers go on, short and silent, until the patch is open.
TEST_F(PlayerCore, BuffersGoOnInSilenceWhileAPatchOpens)
{
    start(16);
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    queue(ArborEvent(Type::MasterVolumeSet, 0.8f));
    queue(ArborNoteEvent(ArborRatio(1, 1)));
    mOutput.waitBuffers(40);
    QFile::copy(QString(MELORIA_TEST_DATA_DIR) + "/patches/slow_main.pd", mHome.root() + "/patch/slow_main.pd");

    // Buffers counted while the patch thread holds libpd.
    std::atomic<bool> loading{true};
    std::atomic<long> busyBuffers{0};
    std::atomic<bool> sawBusy{false};
    std::thread watch([&] {
        long last = mOutput.buffers();
        while (loading) {
            const long now = mOutput.buffers();
            if (mPlayer->isPatchThreadBusy()) {
                sawBusy = true;
                busyBuffers += now - last;
            }
            last = now;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    mOutput.resetLongestBuffer();
    const long processBefore = processCpuMicros();
    const bool loaded = mPlayer->loadPatch(QFileInfo(mHome.root() + "/patch/slow_main.pd"));
    const long processCpu = processCpuMicros() - processBefore;
    loading = false;
    watch.join();

    ASSERT_TRUE(loaded);
    EXPECT_TRUE(mPlayer->isPatchOpen());
    EXPECT_TRUE(sawBusy);
    EXPECT_GT(busyBuffers.load(), 10) << "buffers stopped while the patch opened";
    // No buffer did the open's work: the open's counting takes most of the
    // processor time the program spent during the load, and the longest
    // buffer a small part of it.
    EXPECT_LT(mOutput.longestBufferCpuUs(), processCpu / 4)
        << "longest buffer " << mOutput.longestBufferCpuUs() << " us of processor time, the load "
        << processCpu << " us";
}

// The stream stops (a device that goes away) while the patch thread opens a
// patch: the open finishes on its own, and setting up the next stream waits
// until the patch thread has given libpd back, so the two never use it at
// once. The next stream then drives the patch changes as before.
TEST_F(PlayerCore, StreamStoppingWhileAPatchOpensLeavesLibpdToTheNextStream)
{
    start(16);
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    QFile::copy(QString(MELORIA_TEST_DATA_DIR) + "/patches/slow_main.pd", mHome.root() + "/patch/slow_main.pd");

    // The load closes the patch, then opens the slow one. The patch thread,
    // holding libpd, logs that it opens the slow patch; there it waits until
    // the stream has stopped, then goes on with the open while the next
    // stream is set up.
    std::promise<void> opening;
    std::promise<void> stopped;
    std::shared_future<void> streamStopped = stopped.get_future().share();
    std::atomic<bool> seen{false};
    const MessageHook hook([&](const QString& message) {
        if (message.contains("Opening PD patch") && message.contains("slow_main.pd") && !seen.exchange(true)) {
            opening.set_value();
            streamStopped.wait();
        }
    });
    std::atomic<bool> busyAtSetUp{false};
    std::atomic<bool> busyAfterSetUp{true};
    std::atomic<bool> setUp{false};
    // The set-up waits for the slow open however long this machine takes.
    mPlayer->setPatchThreadWaitMs(HangGuard::HANG_TIMEOUT_MS / 2);
    std::thread device([&, atTheOpen = opening.get_future()] {
        atTheOpen.wait();
        mOutput.stop();
        busyAtSetUp = mPlayer->isPatchThreadBusy();
        stopped.set_value();
        setUp = mPlayer->initAudio(2, 44100);
        busyAfterSetUp = mPlayer->isPatchThreadBusy();
    });
    bool loaded = false;
    {
        const HangGuard guard("a patch change whose stream stops");
        loaded = mPlayer->loadPatch(QFileInfo(mHome.root() + "/patch/slow_main.pd"));
        device.join();
    }

    EXPECT_TRUE(busyAtSetUp) << "the open was over before the stream stopped";
    EXPECT_TRUE(setUp);
    EXPECT_FALSE(busyAfterSetUp) << "the next stream was set up while the patch thread held libpd";
    // The open that had begun was finished.
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(mPlayer->isPatchOpen());

    mOutput.init(256, -1, mPlayer.get());
    EXPECT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
}

// A patch thread that keeps libpd (an open that does not end) holds up
// setting up the next stream only until the deadline, and not at all once
// the program is asked to end: libpd is left alone then, and the caller
// hears that no stream may start. Once the patch thread gives libpd back,
// the set-up goes on as before.
TEST_F(PlayerCore, SettingUpAStreamGivesUpOnAPatchThreadThatKeepsLibpd)
{
    start(16);
    std::atomic<bool> programEnds{false};
    mPlayer->setWaitAbandonQuery([&] { return programEnds.load(); });
    const AbandonQueryReset forget{mPlayer.get()};
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    QFile::copy(QString(MELORIA_TEST_DATA_DIR) + "/patches/slow_main.pd", mHome.root() + "/patch/slow_main.pd");

    // The patch thread, holding libpd, stops in the open of the slow patch
    // until the test lets it go on.
    std::promise<void> opening;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> seen{false};
    const MessageHook hook([&](const QString& message) {
        if (message.contains("Opening PD patch") && message.contains("slow_main.pd") && !seen.exchange(true)) {
            opening.set_value();
            released.wait();
        }
    });
    std::atomic<bool> afterDeadline{true};
    std::atomic<bool> afterEnd{true};
    std::atomic<bool> busyThroughout{false};
    std::atomic<bool> afterRelease{false};
    std::thread device([&, atTheOpen = opening.get_future()] {
        atTheOpen.wait();
        mOutput.stop();
        // The patch thread keeps libpd until the test lets it go: a short
        // deadline ends this wait.
        mPlayer->setPatchThreadWaitMs(200);
        afterDeadline = mPlayer->initAudio(2, 44100);
        programEnds = true;
        afterEnd = mPlayer->initAudio(2, 44100);
        busyThroughout = mPlayer->isPatchThreadBusy();
        programEnds = false;
        release.set_value();
        // Let go, the open ends however long this machine takes.
        mPlayer->setPatchThreadWaitMs(HangGuard::HANG_TIMEOUT_MS / 2);
        afterRelease = mPlayer->initAudio(2, 44100);
    });
    {
        const HangGuard guard("setting up a stream while the patch thread keeps libpd");
        mPlayer->loadPatch(QFileInfo(mHome.root() + "/patch/slow_main.pd"));
        device.join();
    }

    EXPECT_FALSE(afterDeadline) << "set up while the patch thread held libpd";
    EXPECT_FALSE(afterEnd) << "set up while the patch thread held libpd";
    EXPECT_TRUE(busyThroughout) << "the patch thread gave libpd back before the test let it";
    EXPECT_TRUE(afterRelease);
    EXPECT_FALSE(mPlayer->isPatchThreadBusy());

    mOutput.init(256, -1, mPlayer.get());
    EXPECT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
}

// The first load has nothing to close: no unload handshake at all. A switch
// closes once and opens once, in the handshake's order, also when the caller
// unloads first (as the main window does).
TEST_F(PlayerCore, FirstLoadClosesNothingAndASwitchClosesOnceInOrder)
{
    start(4);
    MessageCapture capture;
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    EXPECT_EQ(capture.count("GUI sleep before unload patch"), 0);
    EXPECT_EQ(capture.count("GUI waiting for audio thread to unload patch"), 0);
    EXPECT_EQ(capture.count("GUI waiting for audio thread to load patch"), 1);

    const qsizetype before = capture.messages().size();
    mPlayer->unloadPatch();
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    const QStringList lines = capture.messages().mid(before);
    const QStringList order = {"GUI sleep before unload patch",
                               "GUI waiting for audio thread to unload patch",
                               "Closing PD patch...",
                               "GUI sleep after unload patch",
                               "GUI woke up after unloading patch",
                               "PdPlayer::loadPatch A",
                               "GUI waiting for audio thread to load patch",
                               "Opening PD patch: ",
                               "GUI woke up after loading patch"};
    qsizetype next = 0;
    int closes = 0;
    for (const QString& line : lines) {
        if (next < order.size() && line.contains(order[next]))
            ++next;
        closes += line.contains("Closing PD patch...") ? 1 : 0;
    }
    EXPECT_EQ(next, order.size()) << lines.join("\n").toStdString();
    EXPECT_EQ(closes, 1) << lines.join("\n").toStdString();
}

// The handshake ends in the state the audio side reports, not after a pause:
// when unloadPatch returns the patch thread has handed libpd back and the
// output is silence; when loadPatch returns the callback plays the new patch.
TEST_F(PlayerCore, HandshakeReturnsOnceTheAudioSideIsThere)
{
    start(8);
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    EXPECT_FALSE(mPlayer->isPatchThreadBusy());
    queue(ArborEvent(Type::MasterVolumeSet, 0.8f));
    queue(ArborNoteEvent(ArborRatio(1, 1)));
    mOutput.waitBuffers(40);
    EXPECT_GT(peak(capture(20)), 0.05f);

    mPlayer->unloadPatch();
    EXPECT_FALSE(mPlayer->isPatchThreadBusy());
    EXPECT_FALSE(mPlayer->isPatchOpen());
    EXPECT_EQ(peak(capture(20)), 0.0f);

    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    EXPECT_FALSE(mPlayer->isPatchThreadBusy());
    EXPECT_TRUE(mPlayer->isPatchOpen());
    // The note the close cached sounds again.
    mOutput.waitBuffers(40);
    EXPECT_GT(peak(capture(20)), 0.05f);
}

// A stream that counts as running but runs no buffer (a callback held for
// good) does not hold the GUI thread: the request gives up once no buffer ran
// for the answer time, the player says so once, and later requests do not
// wait again until a buffer runs; then patches change as before.
TEST_F(PlayerCore, AStreamThatRunsNoBufferEndsTheWaitAsAnAudioFailure)
{
    start(16);
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    QSignalSpy failed(mPlayer.get(), &PdPlayer::audioStreamNotAnswering);
    mOutput.pause();
    MessageCapture capture;
    EXPECT_FALSE(mPlayer->loadPatch(QFileInfo(mMain)));
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(capture.count("it does not answer"), 1);
    EXPECT_FALSE(mPlayer->loadPatch(QFileInfo(mMain)));
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(capture.count("it does not answer"), 1);

    mOutput.resume();
    ASSERT_TRUE(mOutput.waitBuffers(2));
    EXPECT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    EXPECT_TRUE(mPlayer->isPatchOpen());
    EXPECT_EQ(failed.size(), 1);
}

// Once the program is asked to end, no wait on the audio side goes on, even
// for a stream that would answer late.
TEST_F(PlayerCore, ARequestToEndStopsTheWaitForTheAudioSide)
{
    start(16);
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    std::atomic<bool> ending{false};
    mPlayer->setWaitAbandonQuery([&] { return ending.load(); });
    const AbandonQueryReset forget{mPlayer.get()};
    QSignalSpy failed(mPlayer.get(), &PdPlayer::audioStreamNotAnswering);
    mOutput.pause();
    ending = true;
    EXPECT_FALSE(mPlayer->loadPatch(QFileInfo(mMain)));
    EXPECT_EQ(failed.size(), 0);
    mOutput.resume();
}

TEST_F(PlayerCore, ForeignPatchRecordsDoNotEndAWait)
{
    start(4);
    // A patch is open, so the load below first waits for its close.
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    mOutput.pause();
    MessageCapture messages;
    auto loading = std::async(std::launch::async, [&] { return mPlayer->loadPatch(QFileInfo(mMain)); });
    // The loader logs this holding the handshake's lock, which it gives up
    // only to wait; the calls below take the lock, so they come during the
    // wait for the close.
    ASSERT_TRUE(waitUntil([&] { return messages.contains("GUI waiting for audio thread to unload patch"); },
                          HangGuard::HANG_TIMEOUT_MS));
    // What the audio thread does for an OpenPatch or ClosePatch record that
    // is not this wait's (a record of an earlier request): it wakes the
    // waiters...
    mPlayer->closePatch(0);
    mPlayer->openPatch(0);
    // ...but the wait goes on until its own request was done.
    EXPECT_EQ(loading.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    mOutput.resume();
    ASSERT_EQ(loading.wait_for(std::chrono::milliseconds(HangGuard::HANG_TIMEOUT_MS)), std::future_status::ready);
    EXPECT_TRUE(loading.get());
    EXPECT_TRUE(mPlayer->isPatchOpen());
}

// Opening and closing the patch belong to the window's patch switch: an
// OpenPatch or ClosePatch from the instrument (an RFID map may name them) is
// ignored with a warning, and the instrument plays on.
TEST_F(PlayerCore, PatchEventsFromTheInstrumentAreIgnored)
{
    start(4);
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    const struct Case {
        const char* what;
        Type type;
    } cases[] = {{"close", Type::ClosePatch}, {"open", Type::OpenPatch}};
    MessageCapture log;
    const QString warning = "from the instrument ignored: the window's patch switch opens and closes the patch";
    int ignored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ArborEvent event(c.type, 0.0f);
        mPlayer->queueEventSerial(&event);
        ASSERT_TRUE(mOutput.waitBuffers(5));
        ASSERT_TRUE(waitUntil([&] { return !mPlayer->isPatchThreadBusy(); }));
        EXPECT_TRUE(mPlayer->isPatchOpen());
        EXPECT_EQ(log.count(warning), ++ignored) << log.messages().join('\n').toStdString();
    }
    queue(ArborEvent(Type::MasterVolumeSet, 0.8f));
    const ArborNoteEvent note(ArborRatio(1, 1));
    mPlayer->queueEventSerial(&note);
    mOutput.waitBuffers(40); // let the attack settle
    EXPECT_GT(peak(capture(100)), 0.05f);
}

TEST_F(PlayerCore, PatchSwitchKeepsNotesSelectionAndGlissandi)
{
    start(8);
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    const ArborRatio a(3, 2), b(5, 4);
    queue(ArborNoteEvent(a));
    queue(ArborNoteEvent(b));
    queue(ArborNodeSelectToggleEvent(b));
    queue(ArborEvent(Type::GlissOne, 0.75f));
    queue(ArborEvent(Type::SetMacro2, 0.9f));
    mOutput.waitBuffers(10);
    // The reports of the events above reach the GUI thread before the spies
    // start counting.
    ASSERT_TRUE(waitUntil([&] { return mPlayer->waitingReports() == 0; }));

    QSignalSpy selected(mPlayer.get(), &PdPlayer::nodeSelected);
    QSignalSpy sliders(mPlayer.get(), &PdPlayer::setMacroSliders);
    QSignalSpy defaults(mPlayer.get(), &PdPlayer::macroDefaultsReceived);
    QFile::remove(mHome.root() + "/patch/arbor_voice.pd");
    QFile::copy(shippedPatchFolder() + "/Bell.pd", mHome.root() + "/patch/arbor_voice.pd");
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    mOutput.waitBuffers(5);

    QList<ArborRatio> sounding = mPlayer->getAllSoundingRatios();
    EXPECT_EQ(sounding.size(), 2);
    EXPECT_TRUE(sounding.contains(a));
    EXPECT_TRUE(sounding.contains(b));
    // Deselected by the close, selected again after the open.
    ASSERT_EQ(selected.size(), 2);
    EXPECT_FALSE(selected[0][1].toBool());
    EXPECT_TRUE(selected[1][1].toBool());
    EXPECT_EQ(ratioOf(selected[1][0]), b);
    EXPECT_EQ(sliders.size(), 0); // macros are not maintained
    EXPECT_EQ(defaults.size(), 1);

    // With macros maintained the sliders get the values before the switch.
    mSettings->maintainMacroParameters = true;
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    mOutput.waitBuffers(5);
    ASSERT_EQ(sliders.size(), 1);
    const QList<float> values = sliders[0][0].value<QList<float>>();
    ASSERT_EQ(values.size(), 8);
}

// A voice slot is sent only macro values that differ from its last ones; a
// patch that opens knows none, so the notes it takes over from the patch
// before are sent every macro again.
TEST_F(PlayerCore, AFreshPatchIsSentEveryMacroOfTheNotesItTakesOver)
{
    mSettings->mainPatchNumberOfVoices = 8;
    mPlayer = std::make_unique<PdPlayer>();
    ASSERT_TRUE(mPlayer->init());
    mMain = prepareRuntimePatches(mHome.root() + "/patch", 8, "Sine.pd");
    // Bound before the test's audio thread starts, and unbound after it ends.
    PatchRecorder recorder;
    mOutput.init(256, -1, mPlayer.get());
    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    // Every slot takes a note, so that the notes taken over land on slots
    // that have had every macro value before.
    constexpr int NOTES = 8;
    for (int i = 0; i < NOTES; ++i)
        queue(ArborNoteEvent(ArborRatio(std::uint64_t(9 + i), 8)));
    mOutput.waitBuffers(5);
    ASSERT_EQ(mPlayer->getAllSoundingRatios().size(), NOTES);
    recorder.take();

    ASSERT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
    mOutput.waitBuffers(5);
    EXPECT_EQ(mPlayer->getAllSoundingRatios().size(), NOTES);
    const QList<SentList> lists = recorder.take();
    mPlayer->term();
    mOutput.stop();
    for (int type = PdPlayer::Macro1; type <= PdPlayer::Macro8; ++type)
        EXPECT_GE(PatchRecorder::ofType(lists, type).size(), NOTES) << "macro " << type - PdPlayer::Macro1 + 1;
}

// ---------------------------------------------------------------------------
// Hooks and the master volume, without a patch

using PlayerHooks = PlayerFixture;

TEST_F(PlayerHooks, VoiceStopListsAreChecked)
{
    const ArborRatio r(3, 2);
    toggle(r);
    toggle(r); // releasing on voice 1
    t_atom atoms[2];
    SETSYMBOL(&atoms[0], gensym("one"));
    PdPlayer::pdListHook("voice-stop", 1, atoms);
    SETFLOAT(&atoms[0], 129.0f);
    PdPlayer::pdListHook("voice-stop", 1, atoms);
    SETFLOAT(&atoms[0], NAN);
    PdPlayer::pdListHook("voice-stop", 1, atoms);
    PdPlayer::pdListHook("voice-stop", 0, atoms);
    // Still releasing: a toggle starts it on a new voice (2).
    sent();
    toggle(r);
    EXPECT_EQ(ofType(sent(), PdPlayer::Gate)[0][2], 2.0f);

    toggle(r);
    SETFLOAT(&atoms[0], 1.0f);
    PdPlayer::pdListHook("voice-stop", 1, atoms); // frees voice 1
    SETFLOAT(&atoms[0], 2.0f);
    PdPlayer::pdListHook("voice-stop", 1, atoms); // frees voice 2
    toggle(r);
    EXPECT_EQ(ofType(sent(), PdPlayer::Gate).last()[2], 1.0f);
}

TEST_F(PlayerHooks, MacroAnswersOnlyWhenAsked)
{
    QSignalSpy names(mPlayer.get(), &PdPlayer::macroNamesReceived);
    t_atom atoms[2];
    SETFLOAT(&atoms[0], 1.0f);
    SETSYMBOL(&atoms[1], gensym("a(0.5):b"));
    PdPlayer::pdListHook("output-voice-info", 2, atoms); // nobody asked
    EXPECT_EQ(names.size(), 0);

    mPlayer->sendPdQueryMacrosMessage();
    t_atom wrong[2];
    SETFLOAT(&wrong[0], 1.0f);
    SETFLOAT(&wrong[1], 2.0f);
    PdPlayer::pdListHook("output-voice-info", 2, wrong); // the answer, but not text
    PdPlayer::pdListHook("output-voice-info", 2, atoms); // too late
    EXPECT_EQ(names.size(), 0);

    mPlayer->sendPdQueryMacrosMessage();
    PdPlayer::pdListHook("output-voice-info", 2, atoms);
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0][0].toStringList(), (QStringList{"a", "b"}));
    PdPlayer::pdListHook("some-other", 2, atoms);
    EXPECT_EQ(names.size(), 1);
}

// A patch record stops the buffer's records: those after it, from both
// rings, run in their order once the patch thread has handed back, none
// before and none lost.
TEST_F(PlayerHooks, RecordsAfterAPatchRecordWaitForThePatchThread)
{
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    const ArborNoteEvent a(ArborRatio(3, 2)), b(ArborRatio(5, 4)), c(ArborRatio(7, 4));
    const ArborEvent close(Type::ClosePatch, 0.0f);
    mPlayer->queueEventGui(&a);
    mPlayer->queueEventGui(&close);
    mPlayer->queueEventGui(&b);
    mPlayer->queueEventSerial(&c);
    sent();

    // The serial ring's note, the GUI ring's first note, then the patch
    // record: the buffer ends there.
    mPlayer->processEvents();
    ASSERT_EQ(toggled.size(), 2);
    EXPECT_EQ(ratioOf(toggled[0][0]), ArborRatio(7, 4));
    EXPECT_EQ(ratioOf(toggled[1][0]), ArborRatio(3, 2));

    ASSERT_TRUE(waitUntil([&] { return !mPlayer->isPatchThreadBusy(); }));
    const ArborNoteEvent d(ArborRatio(9, 8));
    mPlayer->queueEventSerial(&d);
    mPlayer->processEvents();
    ASSERT_EQ(toggled.size(), 4);
    EXPECT_EQ(ratioOf(toggled[2][0]), ArborRatio(5, 4));
    EXPECT_EQ(ratioOf(toggled[3][0]), ArborRatio(9, 8));
    EXPECT_EQ(mPlayer->getAllSoundingRatios().size(), 4);
}

// An instrument whose records keep coming does not hold back the GUI ring:
// once the rest of a serial drain that the buffer's share stopped has run,
// the GUI ring's records come before the serial ring's newer ones.
TEST_F(PlayerHooks, TheInstrumentsRecordsDoNotHoldBackTheGuiRing)
{
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    const ArborNoteEvent a(ArborRatio(3, 2)), b(ArborRatio(5, 4)), c(ArborRatio(9, 8)), fromGui(ArborRatio(7, 4));
    mPlayer->queueEventSerial(&a);
    mPlayer->queueEventSerial(&b);
    mPlayer->queueEventGui(&fromGui);
    mPlayer->processEvents(1); // the serial drain stops after its first record
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_EQ(ratioOf(toggled[0][0]), ArborRatio(3, 2));

    // The instrument goes on.
    mPlayer->queueEventSerial(&c);
    mPlayer->processEvents(2);
    ASSERT_EQ(toggled.size(), 3);
    EXPECT_EQ(ratioOf(toggled[1][0]), ArborRatio(5, 4));
    EXPECT_EQ(ratioOf(toggled[2][0]), ArborRatio(7, 4));

    // After the GUI ring's turn the serial ring goes on where it was.
    mPlayer->processEvents(2);
    ASSERT_EQ(toggled.size(), 4);
    EXPECT_EQ(ratioOf(toggled[3][0]), ArborRatio(9, 8));
}

// With no patch open an unload has nothing to silence: it asks the audio
// thread for nothing (a patch that is open is silenced first, see the
// patch change tests of the audio output).
TEST_F(PlayerHooks, UnloadWithoutAPatchAsksNothing)
{
    mPlayer->unloadPatch(); // no patch and no stream: returns at once
    play(Type::SetMacro1, 0.5f);
    for (const SentList& list : sent())
        EXPECT_NE(list.receiver, "master-vol");
}

} // namespace
