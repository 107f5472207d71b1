#include "app/MeloriaApplication.h"
#include "core/AudibleWindow.h"
#include "ui/MainWindow.h"
#include "model/ArborEvent.h"
#include "tests/io/JackMidiCapture.h"
#include "tests/support/LoopbackFlood.h"
#include "tests/support/MidiOverJack.h"
#include "tests/support/InstrumentDatagram.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QWidget>


#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace testsupport;

namespace {

bool sendTo(quint16 port, const QByteArray& bytes)
{
    QUdpSocket socket;
    return socket.writeDatagram(bytes, QHostAddress::LocalHost, port) == bytes.size();
}

// The program's log file so far.
QString logText(const ScopedDataHome& home)
{
    return QString::fromUtf8(readFile(home.programDataFolder() + "/log.txt"));
}

void writeOptions(const ScopedDataHome& home, const QJsonObject& options)
{
    QDir().mkpath(home.programDataFolder());
    writeFile(home.programDataFolder() + "/options.json", QJsonDocument(options).toJson());
}

// Options that have the program listen on a UDP port that nobody uses now;
// the port, 0 when there is none.
quint16 listenOnAFreePort(const ScopedDataHome& home)
{
    const quint16 port = freeUdpPort();
    QJsonObject options;
    options["udpPort"] = port;
    writeOptions(home, options);
    return port;
}

// The notes the player reports, taken on the test's thread as the arbor
// takes them.
class NoteLog : public QObject
{
public:
    explicit NoteLog(PdPlayer* player)
    {
        connect(
            player, &PdPlayer::noteToggled, this, [this](ArborRatio ratio, bool on) { notes << qMakePair(ratio, on); },
            Qt::QueuedConnection);
    }
    QList<QPair<ArborRatio, bool>> notes;
};

TEST(UdpStartup, APacketPlaysTheMappedRatioAndReachesTheMidiPort)
{
    ScopedDataHome home;
    JackMidiCapture capture("meloria-udp-capture");
    ASSERT_TRUE(capture.ok());
    const quint16 port = freeUdpPort();
    ASSERT_NE(port, 0);
    QJsonObject options;
    options["midiOutDevice"] = capture.portName();
    options["midiOutChannel"] = 0;
    options["udpPort"] = port;
    writeOptions(home, options);
    writeFile(home.programDataFolder() + "/rfid_map.json", R"({"04A1B2C3D4-wand": {"event": 0, "value": "/3"}})");

    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    if (!overJack(app.mInterface.midiOutput()))
        GTEST_SKIP() << "the MIDI client does not use JACK on this machine";
    ASSERT_TRUE(app.init());
    const QString folder = home.programDataFolder() + "/patch";
    QFile::copy(QCoreApplication::applicationDirPath() + "/patches/Sine.pd", folder + "/arbor_voice.pd");
    ASSERT_TRUE(app.mPlayer.loadPatch(QFileInfo(folder + "/arbor_main.pd")));
    ASSERT_TRUE(waitUntil([&] { return app.mUdpListener.boundPort() == port; }));
    EXPECT_TRUE(logText(home).contains(QString("UDP socket opened on port %1").arg(port)));

    NoteLog log(&app.mPlayer);
    ASSERT_TRUE(sendTo(port, instrumentDatagram("04A1B2C3D4", 2)));
    ASSERT_TRUE(waitUntil([&] { return !log.notes.isEmpty(); })) << logText(home).toStdString();
    EXPECT_EQ(log.notes.first(), qMakePair(ArborRatio(3, 2), true));
    ASSERT_TRUE(waitUntil([&] { return capture.count() >= 2; })) << logText(home).toStdString();
    const QStringList events = capture.events();
    // 660 Hz is E5 (MIDI 76) and 2 cents, on the first voice's key 32.
    EXPECT_TRUE(events[0].startsWith("F0 7F 7F 08 02 00 01 20 4C ")) << events.join(" | ").toStdString();
    EXPECT_TRUE(events[1].startsWith("90 20 ")) << events.join(" | ").toStdString();

    // The same tag again releases the note.
    ASSERT_TRUE(sendTo(port, instrumentDatagram("04a1b2c3d4", 2)));
    ASSERT_TRUE(waitUntil([&] { return log.notes.size() >= 2; }));
    EXPECT_EQ(log.notes[1], qMakePair(ArborRatio(3, 2), false));

    app.term();
    EXPECT_TRUE(app.mUdpListener.isFinished());
    EXPECT_TRUE(logText(home).contains("UDP thread exits run"));
    EXPECT_TRUE(answeredBoxes().isEmpty()) << answeredBoxes().join(" | ").toStdString();
}

TEST(UdpStartup, APortInUseShowsTheBoxAndTheProgramGoesOn)
{
    ScopedDataHome home;
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::Any, 0));
    QJsonObject options;
    options["udpPort"] = holder.localPort();
    writeOptions(home, options);
    writeFile(home.programDataFolder() + "/rfid_map.json", "{}");

    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    clearAnsweredBoxes();
    ASSERT_TRUE(app.init());
    const QString box = QString("Failed to connect to the arbor, only screen-based interaction will be possible.\n\n"
                                "Error: Can't open UDP socket on port %1. UDP thread shutting down.")
                            .arg(holder.localPort());
    ASSERT_TRUE(waitUntil([&] { return !answeredBoxes().isEmpty(); }));
    EXPECT_EQ(answeredBoxes(), QStringList{box});
    EXPECT_TRUE(app.mUdpListener.wait(2000));

    // The screen still plays.
    NoteLog log(&app.mPlayer);
    const ArborNoteEvent note(ArborPath(QString("/5")));
    app.mPlayer.queueEventGui(&note);
    ASSERT_TRUE(waitUntil([&] { return !log.notes.isEmpty(); }));
    EXPECT_EQ(log.notes.first(), qMakePair(ArborRatio(5, 4), true));
    app.term();
}

TEST(UdpStartup, WithoutAMapThePortIsNeverOpened)
{
    ScopedDataHome home;
    const quint16 port = listenOnAFreePort(home);
    ASSERT_NE(port, 0);

    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    ASSERT_TRUE(app.init());
    // A listener started by init would count as running from then on.
    EXPECT_FALSE(app.mUdpListener.isRunning());
    EXPECT_FALSE(app.mUdpListener.isFinished()) << "never started";
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::Any, port)) << "the port stays free";
    app.term();
    EXPECT_FALSE(logText(home).contains("UDP thread starting..."));
    EXPECT_FALSE(logText(home).contains("Stopping UDP thread..."));
    EXPECT_FALSE(QFileInfo::exists(home.programDataFolder() + "/rfid_map.json"));
}

// The instrument transposes four octaves up and then sends a 1/1 that would
// put the central node at 24000 Hz: the 1/1 stays and the central node
// sounds, and the log says why. At the limit it goes on sending octaves up:
// every refusal is in the log when the program has ended, the last ones
// counted at its end.
TEST(UdpStartup, TheInstrumentsRefusalsLeaveTheCentreSoundingAndAreAllInTheLog)
{
    ScopedDataHome home;
    const quint16 port = listenOnAFreePort(home);
    ASSERT_NE(port, 0);
    writeFile(home.programDataFolder() + "/rfid_map.json",
              R"({"0000000001": {"event": 15, "value": 2}, "0000000002": {"event": 22, "value": 1500},)"
              R"( "0000000003": {"event": 20, "value": 1}})");

    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    ASSERT_TRUE(app.init());
    ASSERT_TRUE(waitUntil([&] { return app.mUdpListener.boundPort() == port; }));
    // The mono tag marks the end of what was sent: the player runs the
    // instrument's events in order, and the receivers of its reports have
    // run before a receiver connected later (the start-up's mono off does
    // not count).
    int marks = 0;
    QObject marker;
    QObject::connect(
        &app.mPlayer, &PdPlayer::monophonicChanged, &marker,
        [&](bool on) {
            if (on)
                ++marks;
        },
        Qt::QueuedConnection);
    const auto sendAndMark = [&](const QByteArray& tag, int times) {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(sendTo(port, instrumentDatagram(tag)));
        const int before = marks;
        ASSERT_TRUE(sendTo(port, instrumentDatagram("0000000003")));
        ASSERT_TRUE(waitUntil([&] { return marks > before; })) << logText(home).toStdString();
    };

    sendAndMark("0000000001", 4);
    ASSERT_EQ(app.mArbor.mTranspose, ArborRatio(16, 1));
    sendAndMark("0000000002", 1);
    EXPECT_FLOAT_EQ(app.mArbor.mBaseFrequency, 440.0f);
    EXPECT_FLOAT_EQ(float(app.mSettings.baseFrequency), 440.0f);
    EXPECT_TRUE(logText(home).contains("1500 Hz as the 1/1 frequency from the instrument ignored: with the "
                                       "transposition in force it would put the central node at 24000 Hz"))
        << logText(home).toStdString();
    NoteLog notes(&app.mPlayer);
    const ArborNoteEvent centre(ArborPath(QString("/")));
    app.mPlayer.queueEventGui(&centre);
    ASSERT_TRUE(waitUntil([&] { return !notes.notes.isEmpty(); }));
    EXPECT_EQ(notes.notes.first(), qMakePair(ArborRatio(16, 1), true));
    EXPECT_TRUE(AudibleWindow::sounds(app.mArbor.mTranspose.frequencyAt(app.mArbor.mBaseFrequency)));

    constexpr int REFUSED = 99;
    sendAndMark("0000000001", 1 + REFUSED);
    ASSERT_EQ(app.mArbor.mTranspose, ArborRatio(32, 1));
    app.term();

    const QString log = logText(home);
    const QRegularExpression countLine("Ignored (\\d+) more transpositions from the instrument");
    int counted = 0;
    for (auto match = countLine.globalMatch(log); match.hasNext();)
        counted += match.next().captured(1).toInt();
    const int full = int(log.count("Transposition from the instrument ignored: it would put the 1/1 at 28160 Hz"));
    EXPECT_LT(full, REFUSED);
    EXPECT_EQ(full + counted, REFUSED) << log.toStdString();
}

// Sends count datagrams to the port, pausing a millisecond every 64 so the
// loopback keeps up.
void sendMany(quint16 port, const QByteArray& bytes, int count)
{
    LoopbackSender sender(port);
    for (int sent = 1; sent <= count; ++sent) {
        sender.send(bytes);
        if (sent % 64 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The instrument floods the patch step (event 21): the steps that arrive
// while a switch is pending add up to one switch, so the window still closes
// at once afterwards instead of after one patch switch per datagram.
TEST(UdpStartup, AFloodOfPatchStepsCostsOneSwitchAndTheWindowClosesPromptly)
{
    ScopedDataHome home;
    const quint16 port = listenOnAFreePort(home);
    ASSERT_NE(port, 0);
    writeFile(home.programDataFolder() + "/rfid_map.json", R"({"04a1b2c3d4": {"event": 21, "value": 1}})");

    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    ASSERT_TRUE(app.init());
    ASSERT_TRUE(waitUntil([&] { return app.mUdpListener.boundPort() == port; }));
    std::atomic<int> steps{0};
    QObject counter;
    QObject::connect(&app.mPlayer, &PdPlayer::patchIncRequested, &counter, [&] { ++steps; },
                     Qt::DirectConnection);

    // Without processing events, as a GUI thread busy with something else:
    // the player's reports of the steps wait in its report ring meanwhile
    // (those beyond its room are counted as lost). The instrument goes on
    // until more than a thousand steps have reached the player: how many of
    // the datagrams get there depends on the machine (the kernel drops those
    // that find the socket's buffer full, the listener those that find the
    // player's ring full, and the audio thread runs a share per buffer).
    auto reported = [&] { return quint64(app.mPlayer.waitingReports()) + app.mPlayer.lostReports(); };
    QElapsedTimer flooding;
    flooding.start();
    while (reported() <= 1000 && flooding.elapsed() < HangGuard::HANG_TIMEOUT_MS)
        sendMany(port, instrumentDatagram("04a1b2c3d4", 2), 64);
    ASSERT_GT(reported(), 1000u);
    // Back in the event loop, the waiting steps reach the window together.
    ASSERT_TRUE(waitUntil([&] { return steps.load() > 1000; }));

    // (Without the coalescing the event loop would first run one switch for
    // every step, for many minutes.) The steps that reached the window during
    // the first switch get one switch of their own, which may still be
    // pending or under way when the window closes: the close waits for it.
    // On a busy machine a switch of the checked build takes most of a minute
    // (its patch thread gives way to every other thread once the start-up's
    // patch is open).
    QTimer::singleShot(0, app.mMainWindow, &QWidget::close);
    {
        const HangGuard guard("closing the window after a flood of patch steps",
                              HangGuard::HANG_TIMEOUT_MS * SLOWNESS);
        EXPECT_EQ(app.exec(), 0);
    }
    app.term();
    // Only the switches at start-up and for the flood: one to three.
    const int switches = logText(home).count("Loading voice patch");
    EXPECT_GE(switches, 2);
    EXPECT_LE(switches, 3);
}

// Leaving without term (as when an exception leaves main) while the
// instrument floods the port: the listener stops before the player is
// destroyed, and nothing aborts.
TEST(UdpStartup, DestroyedWithoutTermWhileAFloodArrives)
{
    ScopedDataHome home;
    const quint16 port = listenOnAFreePort(home);
    ASSERT_NE(port, 0);
    writeFile(home.programDataFolder() + "/rfid_map.json", R"({"04a1b2c3d4": {"event": 19, "value": 0.5}})");

    auto args = std::make_unique<ProgramArguments>();
    auto app = std::make_unique<MeloriaApplication>(args->argc, args->argv);
    ASSERT_TRUE(app->init());
    ASSERT_TRUE(waitUntil([&] { return app->mUdpListener.boundPort() == port; }));

    Flood flood(port, instrumentDatagram("04a1b2c3d4", 2));
    ASSERT_TRUE(waitUntil([&] { return flood.sent() > 1000; }));
    app.reset();
    flood.stop();
    EXPECT_TRUE(logText(home).contains("UDP thread exits run"));
}

} // namespace
