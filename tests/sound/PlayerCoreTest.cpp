#include "app/MeloriaApplication.h"
#include "tests/sound/PlayerFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <m_pd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

using namespace testsupport;

namespace {

using Type = ArborEvent::Type;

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

TEST_F(PlayerCore, NoStreamMeansNoWait)
{
    start();
    mOutput.stop();
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(mPlayer->loadPatch(QFileInfo(mMain)));
    mPlayer->unloadPatch();
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(PlayerCore, SlowPatchDoesNotHang)
{
    start();
    QFile::copy(QString(MELORIA_TEST_DATA_DIR) + "/patches/slow_main.pd", mHome.root() + "/patch/slow_main.pd");
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(mPlayer->loadPatch(QFileInfo(mHome.root() + "/patch/slow_main.pd")));
    EXPECT_LT(timer.elapsed(), 20000);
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
    QElapsedTimer timer;
    timer.start();
    const bool loaded = mPlayer->loadPatch(QFileInfo(mHome.root() + "/patch/slow_main.pd"));
    const qint64 took = timer.elapsed();
    loading = false;
    watch.join();

    ASSERT_TRUE(loaded);
    EXPECT_TRUE(mPlayer->isPatchOpen());
    EXPECT_TRUE(sawBusy);
    EXPECT_GT(busyBuffers.load(), 10) << "buffers stopped while the patch opened";
    // No buffer waited for the open (it takes most of the load's time).
    EXPECT_LT(mOutput.longestBufferUs(), std::min<qint64>(100000, took * 1000 / 4))
        << "longest buffer " << mOutput.longestBufferUs() << " us of a load of " << took << " ms";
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

    // The load closes the patch, waits a moment, then opens the slow one:
    // the stream stops once the patch thread is at the open.
    std::atomic<bool> busyAtSetUp{false};
    std::atomic<bool> busyAfterSetUp{true};
    std::thread device([&] {
        const auto waitFor = [&](bool busy) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (mPlayer->isPatchThreadBusy() != busy && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        };
        waitFor(true);  // the close
        waitFor(false); // the pause after it
        waitFor(true);  // the open
        mOutput.stop();
        busyAtSetUp = mPlayer->isPatchThreadBusy();
        mPlayer->initAudio(2, 44100);
        busyAfterSetUp = mPlayer->isPatchThreadBusy();
    });
    QElapsedTimer timer;
    timer.start();
    const bool loaded = mPlayer->loadPatch(QFileInfo(mHome.root() + "/patch/slow_main.pd"));
    device.join();

    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_TRUE(busyAtSetUp) << "the open was over before the stream stopped";
    EXPECT_FALSE(busyAfterSetUp) << "the next stream was set up while the patch thread held libpd";
    // The open that had begun was finished.
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(mPlayer->isPatchOpen());

    mOutput.init(256, -1, mPlayer.get());
    EXPECT_TRUE(mPlayer->loadPatch(QFileInfo(mMain)));
}

TEST_F(PlayerCore, ForeignPatchRecordsDoNotEndAWait)
{
    start();
    mOutput.paused = true;
    auto loading = std::async(std::launch::async, [&] { return mPlayer->loadPatch(QFileInfo(mMain)); });
    QThread::msleep(300); // loadPatch is now waiting for its close
    // What the audio thread does for an OpenPatch or ClosePatch record that
    // came from elsewhere (the RFID map): it wakes the waiters...
    mPlayer->closePatch(0);
    mPlayer->openPatch(0);
    // ...but the wait goes on until its own request was done.
    EXPECT_EQ(loading.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    mOutput.paused = false;
    ASSERT_EQ(loading.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(loading.get());
    EXPECT_TRUE(mPlayer->isPatchOpen());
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

// An instrument whose records keep bringing patch records does not hold
// back the GUI ring: once the rest of a stopped serial drain has run, the GUI
// ring's records come before the serial ring's newer ones.
TEST_F(PlayerHooks, PatchRecordsFromTheInstrumentDoNotHoldBackTheGuiRing)
{
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    const ArborEvent close(Type::ClosePatch, 0.0f);
    const ArborNoteEvent a(ArborRatio(3, 2)), b(ArborRatio(5, 4)), fromGui(ArborRatio(7, 4));
    const auto runOneBuffer = [&] {
        mPlayer->processEvents();
        ASSERT_TRUE(waitUntil([&] { return !mPlayer->isPatchThreadBusy(); }));
    };

    mPlayer->queueEventSerial(&close);
    mPlayer->queueEventSerial(&a);
    mPlayer->queueEventGui(&fromGui);
    runOneBuffer(); // the serial drain stops at its patch record
    EXPECT_EQ(toggled.size(), 0);

    // The instrument goes on, with another patch record first.
    mPlayer->queueEventSerial(&close);
    mPlayer->queueEventSerial(&b);
    runOneBuffer();
    ASSERT_EQ(toggled.size(), 2);
    EXPECT_EQ(ratioOf(toggled[0][0]), ArborRatio(3, 2));
    EXPECT_EQ(ratioOf(toggled[1][0]), ArborRatio(7, 4));

    // After the GUI ring's turn the serial ring goes on where it was.
    runOneBuffer();
    ASSERT_EQ(toggled.size(), 3);
    EXPECT_EQ(ratioOf(toggled[2][0]), ArborRatio(5, 4));
}

TEST_F(PlayerHooks, UnloadRequestsSilenceFirst)
{
    mPlayer->unloadPatch(); // no stream: returns at once
    play(Type::SetMacro1, 0.5f);
    const QList<SentList> lists = sent();
    ASSERT_FALSE(lists.isEmpty());
    EXPECT_EQ(lists[0].receiver, "master-vol");
    EXPECT_EQ(lists[0].values, QList<float>{0.0f});
}

} // namespace
