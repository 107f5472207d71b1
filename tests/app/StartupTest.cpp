#include "app/MeloriaApplication.h"
#include "tests/support/PrivateJackServer.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TestSupport.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>

using namespace testsupport;

namespace {


TEST(Startup, FirstStartWritesOptionsPresetsFolderAndLog)
{
    ensureCoreApp();
    ScopedDataHome home;
    const QString folder = home.programDataFolder();
    ProgramProcess program(home.dataHome());
    ASSERT_TRUE(program.start());
    // Start-up logs this as its last step.
    ASSERT_TRUE(program.waitUntilStarted());
    EXPECT_EQ(program.terminate(), 0) << program.report();

    const QJsonObject options = QJsonDocument::fromJson(readFile(folder + "/options.json")).object();
    EXPECT_EQ(options.size(), 33);
    EXPECT_EQ(options["lastDirPath"].toString(), folder + "/chord_presets");
    EXPECT_TRUE(QFileInfo(folder + "/chord_presets").isDir());
    const QString log = QString::fromUtf8(readFile(folder + "/log.txt"));
    EXPECT_TRUE(log.startsWith("\n" + QString(78, '-') + "\nStarting app at ")) << log.toStdString();
    // The ALSA library's complaints about the audio devices this machine
    // lacks are debug messages, not lines on standard error. (The MIDI
    // client's try of the ALSA sequencer, before the audio output starts, is
    // RtMidi's own.)
    for (const QString& line : program.errorOutput().split('\n')) {
        if (line.contains("ALSA lib ") && !line.contains("snd_seq"))
            ADD_FAILURE() << line.toStdString();
    }
}

// A first start, from an empty data folder, to its end: the log holds only
// the usual steps of a start and an end (what the audio side set up, the
// patch that opened, the chords read, the saves), no warning besides them and
// no critical entry. Any other line is a slip to mend, such as a warning about
// a default setting.
TEST(Startup, AFirstStartLogsNoWarningAndNoCriticalEntry)
{
    ensureCoreApp();
    ScopedDataHome home;
    ProgramProcess program(home.dataHome());
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitUntilStarted());
    EXPECT_EQ(program.terminate(HangGuard::HANG_TIMEOUT_MS), 0) << program.report();

    static const QStringList usualSteps = {
        // The start: the player, the audio output and its device list.
        "calling libpd init", "PdPlayer: Max number of voices set to ", "PortAudio initialised.", "Selecting device ",
        "Initialising libpd with sampleRate ", "PaStream opened with output latency ", "PaStream started",
        "Number of audio devices found: ", "Index: ", "Name: ", "Host API: ", "Max inputs: ", "Max outputs: ",
        "Default low input latency: ", "Default high input latency: ", "Default low output latency: ",
        "Default high output latency: ", "Default sample rate: ",
        // The default voice patch and the stored chords.
        "Loading voice patch ", "Opening PD patch: ", "PD patch open after ", "Loading chords from ",
        // The offscreen platform's own remark on every window it shows.
        "This plugin does not support propagateSizeHints()",
        // The end after SIGTERM.
        "Termination requested; shutting down.", "Saving stored chords to ", "PdPlayer::term...",
        "Closing PD patch...", "PaAudioOutput::term...", "Stopping stream...", "Closing stream...",
        "Calling Pa_Terminate...",
        // What is left of an end after the saves has the signal's budget; on
        // a busy machine closing the patch can outlast it, and the program
        // says so and ends there, its files saved.
        "The shutdown did not end within ",
    };
    const QString log = program.log();
    EXPECT_FALSE(log.contains("CRITICAL:")) << log.toStdString();
    const QStringList lines = log.split('\n');
    const QRegularExpression stamp(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] )");
    int entries = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = stamp.match(line);
        if (!match.hasMatch())
            continue;
        ++entries;
        const QString message = line.mid(match.capturedLength());
        const bool usual = std::any_of(usualSteps.begin(), usualSteps.end(),
                                       [&](const QString& step) { return message.startsWith(step); });
        EXPECT_TRUE(usual) << "not a usual step of a first start: " << message.toStdString();
    }
    EXPECT_GT(entries, 0) << log.toStdString();
}

// The log's place holds no regular file (a FIFO, whose open for writing
// would wait for a reader for good, a link to a device, a folder): the start
// goes on with the messages on the standard error output, one line says why,
// SIGTERM ends the program in order, and the entry is left as it was.
TEST(Startup, ALogThatIsNoRegularFileNeitherHoldsTheStartNorSigterm)
{
    ensureCoreApp();
    for (const NastyCase& c : nastyCases()) {
        if (c.kind != NastyEntry::Fifo && c.kind != NastyEntry::LinkToDevZero && c.kind != NastyEntry::Folder)
            continue;
        SCOPED_TRACE(c.name);
        ScopedDataHome home;
        const QString folder = home.programDataFolder();
        QDir().mkpath(folder);
        const QString log = folder + "/log.txt";
        ASSERT_TRUE(makeNastyEntry(c.kind, log));
        const QString kind = entryKind(log);

        // Ended while it starts (the signal may come at any step of the
        // start), then started again to its end and ended there.
        for (const bool toTheEnd : {false, true}) {
            SCOPED_TRACE(toTheEnd ? "ended once started" : "ended while starting");
            ProgramProcess program(home.dataHome());
            ASSERT_TRUE(program.start());
            ASSERT_TRUE(program.waitForOutput("Couldn't open log file"));
            if (toTheEnd) {
                ASSERT_TRUE(program.waitForOutput("Loading chords from"));
            }
            const int status = program.terminate(HangGuard::HANG_TIMEOUT_MS);
            EXPECT_TRUE(status == 0 || (!toTheEnd && status == 1)) << status << "\n" << program.report();
            EXPECT_TRUE(program.errorOutput().contains(
                QString("Couldn't open log file %1 for writing. It is not a regular file").arg(log)))
                << program.errorOutput().toStdString();
        }
        EXPECT_EQ(entryKind(log), kind);
        // The start went on: its files are there.
        EXPECT_TRUE(QFileInfo(folder + "/options.json").isFile());
    }
}

// The program playing into a JACK server of its own, started with an
// options file of one key: only a save at exit writes all of them.
class PlayingProgram
{
public:
    PlayingProgram()
        : mServer(mHome.root() + "/jack")
        , mFolder(mHome.programDataFolder())
        , mProgram(mHome.dataHome(), mServer.name())
    {
    }
    PrivateJackServer& server() { return mServer; }
    ProgramProcess& program() { return mProgram; }

    // Starts it and waits until it plays (its chords read, its stream on).
    testing::AssertionResult start()
    {
        if (!mServer.running())
            return testing::AssertionFailure() << mServer.failure();
        QDir().mkpath(mFolder);
        writeFile(mFolder + "/options.json", R"({"udpPort": 8889})");
        if (testing::AssertionResult started = mProgram.start(); !started)
            return started;
        if (testing::AssertionResult started = mProgram.waitUntilStarted(); !started)
            return started;
        if (!readFile(mFolder + "/log.txt").contains("PaStream started"))
            return testing::AssertionFailure() << "its stream did not start";
        return testing::AssertionSuccess();
    }

    // The options (all of them, the stored one kept) and the chords were
    // saved at the exit.
    void expectSavedAtExit() const
    {
        const QJsonObject options = QJsonDocument::fromJson(readFile(mFolder + "/options.json")).object();
        EXPECT_EQ(options.size(), 33);
        EXPECT_EQ(options["udpPort"].toInt(), 8889);
        EXPECT_TRUE(QFileInfo(mFolder + "/.temp.qmch").isFile());
    }

private:
    ScopedDataHome mHome;
    PrivateJackServer mServer;
    QString mFolder;
    ProgramProcess mProgram;
};

// The audio server dies while the program plays; then SIGTERM arrives. The
// program ends within a few seconds (a stop on a stream whose host has gone
// would wait for a callback that never comes) and saves the options and the
// chords first.
TEST(Startup, ShutdownAfterTheAudioServerDiedEndsPromptlyAndSaves)
{
    ensureCoreApp();
    PlayingProgram playing;
    ASSERT_TRUE(playing.start());
    // The server ends (as at a system shutdown) and is gone before the
    // program is told to close.
    ASSERT_TRUE(playing.server().stop());

    // The close waits on the gone host only for bounded times (a stop that
    // would wait for good is abandoned), so the program ends, with its
    // files saved. The generous time only guards against a hang.
    EXPECT_EQ(playing.program().terminate(HangGuard::HANG_TIMEOUT_MS), 0) << playing.program().report();
    playing.expectSavedAtExit();
}

// The audio server stops answering (frozen, not gone) while the program
// plays; then SIGTERM arrives. The steps of the close that wait on the
// server (the patch close, the stream's stop, PortAudio, the MIDI client)
// would wait for seconds or for good: the program still ends with status 0,
// having saved the options and the chords first.
TEST(Startup, ShutdownWhileTheAudioServerIsFrozenEndsAndSaves)
{
    ensureCoreApp();
    PlayingProgram playing;
    ASSERT_TRUE(playing.start());

    // The server is frozen; it goes on (and can be stopped) whatever the
    // test's outcome.
    ASSERT_TRUE(playing.server().signal(SIGSTOP));
    struct Thaw
    {
        PrivateJackServer& server;
        ~Thaw() { server.signal(SIGCONT); }
    } thaw{playing.server()};

    // The generous time only guards against a hang.
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    const int status = playing.program().terminate(10000);
    const qint64 shutdownMs = sinceSignal.elapsed();
    std::cout << "SIGTERM to exit with a frozen audio server: " << shutdownMs << " ms" << std::endl;
    RecordProperty("shutdown_ms", int(shutdownMs));
    EXPECT_EQ(status, 0) << playing.program().report();
    playing.expectSavedAtExit();
}

int ballsIn(const QJsonObject& ball)
{
    int count = 1;
    const QJsonObject children = ball["children"].toObject();
    for (auto it = children.constBegin(); it != children.constEnd(); ++it)
        count += ballsIn(it.value().toObject());
    return count;
}

TEST(Startup, FirstStartWritesTheDefaultArborAndTheNextStartReadsIt)
{
    ensureCoreApp();
    ScopedDataHome home;
    const QString file = home.programDataFolder() + "/arbor_v2.json";
    const QString log = home.programDataFolder() + "/log.txt";
    QByteArray written;
    {
        ProgramProcess program(home.dataHome());
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.waitUntilStarted());
        EXPECT_TRUE(QFileInfo::exists(file));
        EXPECT_EQ(program.terminate(), 0) << program.report();
        written = readFile(file);
        const QJsonObject json = QJsonDocument::fromJson(written).object();
        EXPECT_EQ(json["colors"].toArray().size(), 13);
        EXPECT_EQ(ballsIn(json["root"].toObject()), 361);
    }
    const QDateTime modified = QFileInfo(file).lastModified();
    {
        ProgramProcess program(home.dataHome());
        ASSERT_TRUE(program.start());
        // The second start gets to its end.
        ASSERT_TRUE(program.waitUntilStarted());
        EXPECT_EQ(readFile(log).count("Loading chords from"), 2);
        EXPECT_EQ(program.terminate(), 0) << program.report();
    }
    EXPECT_EQ(readFile(file), written);
    EXPECT_EQ(QFileInfo(file).lastModified(), modified);
}

TEST(Startup, ArborFileIsReadAtStartAndNotWrittenAtExit)
{
    ScopedDataHome home;
    const QString folder = home.programDataFolder();
    QDir().mkpath(folder);
    const QByteArray custom = R"({"colors": [{"prime": 3, "color": "#123456"}], "root": {"children": {"3": {}}}})";
    writeFile(folder + "/arbor_v2.json", custom);
    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    ASSERT_TRUE(app.init());
    EXPECT_EQ(Arbor::instance(), &app.mArbor);
    ASSERT_EQ(app.mArbor.mRoot->mChildren.keys(), QList<int>{3});
    EXPECT_EQ(app.mArbor.mRoot->childAtPrime(3)->mColor.name(), "#123456");
    EXPECT_EQ(app.mArbor.mBallMap.size(), 2);
    app.term();
    EXPECT_EQ(readFile(folder + "/arbor_v2.json"), custom);
}

// A damaged arbor file (a hand edit, a broken disk, no object at all) does
// not stop the start: it is kept under the next free backup name, the box and
// the log say so, and the default tree is written anew and plays.
TEST(Startup, UnreadableArborFileIsKeptAndTheDefaultTreeWrittenAnew)
{
    ScopedDataHome home;
    const QString folder = home.programDataFolder();
    const QString file = folder + "/arbor_v2.json";
    QDir().mkpath(folder);
    writeFile(file + ".bak", "an older backup");
    const QByteArray texts[] = {"{ \"root\": ", "", "{\"root\": {\"children\": {\"3\": [}}}",
                                "[{\"root\": {}}]", "42"};
    int round = 0;
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.toStdString());
        writeFile(file, text);
        writeFile(folder + "/options.json", "{}");
        ProgramArguments args;
        MeloriaApplication app(args.argc, args.argv);
        clearAnsweredBoxes();
        ASSERT_TRUE(app.init());
        const QString kept = file + QString(".bak.%1").arg(++round);
        EXPECT_EQ(answeredBoxes(), QStringList{"Failed to read the arbor file. The default arbor is used and written "
                                               "anew.\n\nThe unreadable file was kept as " + kept + "."});
        EXPECT_EQ(readFile(kept), text);
        EXPECT_EQ(readFile(file + ".bak"), "an older backup");
        // The default tree plays and is the new file.
        EXPECT_GT(app.mArbor.mBallMap.size(), 300);
        const QJsonObject json = QJsonDocument::fromJson(readFile(file)).object();
        EXPECT_EQ(ballsIn(json["root"].toObject()), 361);
        const QString log = QString::fromUtf8(readFile(folder + "/log.txt"));
        EXPECT_TRUE(log.contains("could not be read; it was kept as " + kept + ".")) << log.toStdString();
        EXPECT_TRUE(log.contains("\"Failed to read the arbor file. The default arbor is used and written anew.\""));
        app.term();
    }
}

// Buffer sizes that no stream can use (one that would hold the callback for
// good, negative ones that fail every start, one that makes closing slow, one
// smaller than a render block, which would play nothing) give the default
// with a warning: the program starts, SIGTERM ends it in
// order, and the next start finds the default saved.
TEST(Startup, UnusableBufferSizesStartWithTheDefaultAndEndOnSigterm)
{
    ensureCoreApp();
    for (const char* frames : {"2147483647", "-2147483648", "-1", "100000", "16"}) {
        SCOPED_TRACE(frames);
        ScopedDataHome home;
        const QString folder = home.programDataFolder();
        QDir().mkpath(folder);
        writeFile(folder + "/options.json", QByteArray("{\"framesPerBuffer\": ") + frames + ", \"updateCheckInterval\": 4}");
        ProgramProcess program(home.dataHome());
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.waitUntilStarted());
        EXPECT_EQ(program.terminate(), 0) << program.report();
        const QString log = QString::fromUtf8(readFile(folder + "/log.txt"));
        EXPECT_TRUE(log.contains(QString("Option framesPerBuffer %1 is not a whole multiple of 64").arg(frames)))
            << log.toStdString();
        EXPECT_TRUE(log.contains("frames per buffer: 256")) << log.toStdString();
        const QJsonObject options = QJsonDocument::fromJson(readFile(folder + "/options.json")).object();
        EXPECT_EQ(options["framesPerBuffer"].toInteger(), 256);
    }
}

TEST(Startup, DataFolderThatCannotBeCreatedEndsWithStatusOne)
{
    ensureCoreApp();
    ScopedDataHome home;
    // A file where the folder should go: no one can create a folder in it.
    writeFile(home.root() + "/blocked", "x");
    ProgramProcess program(home.root() + "/blocked/data");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForOutput("Could not create config directory"));
    // The box waits for the user; closing it ends the program.
    EXPECT_EQ(program.terminate(), 1) << program.report();
    EXPECT_TRUE(program.errorOutput().contains(
        QString("Could not create config directory %1.").arg(programDataFolderIn(home.root() + "/blocked/data"))));
}

TEST(Startup, DataFolderFailureShowsItsBoxBeforeAnyLog)
{
    ScopedDataHome home;
    writeFile(home.root() + "/blocked", "x");
    qputenv("XDG_DATA_HOME", (home.root() + "/blocked/data").toLocal8Bit());
    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    clearAnsweredBoxes();
    QTimer::singleShot(0, [] {}); // let the box closer run inside the box's loop
    EXPECT_FALSE(app.init());
    EXPECT_EQ(answeredBoxes(), QStringList{"Creation of config directory failed.\n\nThe program will now shut down."});
    EXPECT_FALSE(app.mLogFile.isOpen());
}

TEST(Startup, ClosingTheWindowEndsTheLoopWithStatusZeroAndSaves)
{
    ScopedDataHome home;
    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    ASSERT_TRUE(app.init());
    ASSERT_NE(app.mMainWindow, nullptr);
    EXPECT_EQ(app.mMainWindow->windowTitle(), "Corvane Meloria 2");
    // The default voice patch plays.
    EXPECT_TRUE(app.mPlayer.isPatchOpen());
    EXPECT_EQ(app.mMainWindow->findChild<QComboBox*>("patchMenu")->currentText(), "Sine");
    app.mMainWindow->resize(1400, 650);
    QTimer::singleShot(50, app.mMainWindow, &QWidget::close);
    EXPECT_EQ(app.exec(), 0);
    app.term();
    const QJsonObject options =
        QJsonDocument::fromJson(readFile(home.appDataFolder() + "/options.json")).object();
    EXPECT_EQ(options["windowSize"].toString(), "1400,650");
}

// Stored geometry from a hand edit or a screen that is gone: the window is
// limited to the screen and brought back onto it, and what is saved at exit
// is that sane geometry, so the next start does not repeat it. Two screens
// side by side, the primary one on the left.
TEST(Startup, StoredWindowGeometryIsKeptOnTheScreen)
{
    ScopedDataHome home;
    const QString screens = home.root() + "/screens.json";
    writeFile(screens, R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "right", "x": 1600, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toLocal8Bit());
    struct Case
    {
        const char* size;
        const char* position;
        QRect expected;
    };
    const Case cases[] = {
        // 32767 x 32767 at the far end of the int range: the primary
        // screen's size, in its corner.
        {"2147483647,2147483647", "-2147483647,2147483647", QRect(0, 0, 1600, 1000)},
        // Too large for the right screen it is on: that screen's size.
        {"3000,2000", "1700,0", QRect(1700, 0, 1440, 900)},
        // Where it fits it stays.
        {"1400,700", "1650,100", QRect(1650, 100, 1400, 700)},
    };
    const QString folder = home.programDataFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size + std::string(" at ") + c.position);
        QDir().mkpath(folder);
        writeFile(folder + "/options.json",
                  QString(R"({"windowSize": "%1", "windowPos": "%2"})").arg(c.size, c.position).toUtf8());
        ProgramArguments args;
        MeloriaApplication app(args.argc, args.argv);
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        ASSERT_TRUE(app.init());
        EXPECT_EQ(app.mMainWindow->size(), c.expected.size());
        EXPECT_EQ(app.mMainWindow->pos(), c.expected.topLeft());
        app.term();
        const QJsonObject options = QJsonDocument::fromJson(readFile(folder + "/options.json")).object();
        EXPECT_EQ(options["windowSize"].toString(),
                  QString("%1,%2").arg(c.expected.width()).arg(c.expected.height()));
        EXPECT_EQ(options["windowPos"].toString(), QString("%1,%2").arg(c.expected.x()).arg(c.expected.y()));
    }
}

TEST(Startup, UnreadableOptionsShowTheirBoxAndGoOnWithDefaults)
{
    ScopedDataHome home;
    QDir().mkpath(home.programDataFolder());
    writeFile(home.programDataFolder() + "/options.json", "{ broken");
    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    clearAnsweredBoxes();
    ASSERT_TRUE(app.init());
    // The unreadable file is kept before anything writes the defaults over
    // it, and the box and the log say where.
    const QString kept = home.appDataFolder() + "/options.json.bak";
    EXPECT_EQ(answeredBoxes(), QStringList{"Failed to read saved options. All options will be reset to defaults.\n\n"
                                           "The unreadable file was kept as " + kept + "."});
    EXPECT_EQ(readFile(kept), "{ broken");
    EXPECT_EQ(app.mSettings.udpPort, 8888);
    const QString log = QString::fromUtf8(readFile(home.appDataFolder() + "/log.txt"));
    EXPECT_TRUE(log.contains("\nCRITICAL:\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("\"Failed to read saved options. All options will be reset to defaults.\"\n\n"));
    EXPECT_TRUE(log.contains("could not be read; it was kept as " + kept + ".")) << log.toStdString();
    app.term();
    EXPECT_EQ(readFile(kept), "{ broken");
    EXPECT_EQ(QJsonDocument::fromJson(readFile(home.appDataFolder() + "/options.json")).object().size(), 33);
}

} // namespace

namespace {

// A fatal step after the audio stream started: the stream must stop before
// the player and the rest are destroyed.
TEST(Startup, FatalStepAfterTheStreamStartedShutsDownCleanly)
{
    ScopedDataHome home;
    QDir().mkpath(home.programDataFolder());
    writeFile(home.programDataFolder() + "/patch", "a file where the patch folder goes");
    for (int round = 0; round < 3; ++round) {
        ProgramArguments args;
        auto app = std::make_unique<MeloriaApplication>(args.argc, args.argv);
        clearAnsweredBoxes();
        EXPECT_FALSE(app->init());
        EXPECT_EQ(answeredBoxes(),
                  QStringList{"Initialisation of patch directory failed. This means no audio playback will be "
                              "possible.\n\nThe program will now shut down."});
        EXPECT_TRUE(app->mAudioOutput.isStreamRunning());
        app.reset(); // the stream stops here; nothing may run on the destroyed player
    }
}

} // namespace
