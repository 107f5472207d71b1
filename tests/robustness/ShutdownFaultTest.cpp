// Faults around the end of the real program: the instrument floods it with
// every kind of datagram while it shuts down, and the audio server goes away
// while notes sound.
#include "tests/robustness/JackAudioMeter.h"
#include "tests/support/InstrumentDatagram.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/LoopbackFlood.h"

#include "tests/support/PrivateJackServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

using namespace testsupport;

namespace {

constexpr int OPTION_KEYS = 33;
// The last event type the player knows; the flood sends every one of them
// and a few it does not know.
constexpr int LAST_EVENT_TYPE = 42;

void writeJson(const QString& path, const QJsonObject& object)
{
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(writeFile(path, QJsonDocument(object).toJson()));
}

// A tag of ten characters made of a prefix and a number.
QByteArray tag(const char* prefix, int number)
{
    return (QByteArray(prefix) + QByteArray::number(number)).leftJustified(10, 'x');
}

// The datagrams of the flood: for every event type the player knows, and a
// few it does not, entries with ordinary and extreme values; path notes;
// unknown tags; datagrams of every wrong size. With notes false, the types
// that play notes (the path notes, and type 0 with a number, which plays the
// root) are left out.
struct FloodFixture
{
    QJsonObject map;
    QList<QByteArray> datagrams;
};

FloodFixture floodOfEveryKind(bool notes)
{
    FloodFixture f;
    const QList<double> values = {0.0, 1.0, -1.0, 0.5, 3.0, 1e30, -1e30, 65536.0};
    for (int type = -2; type <= LAST_EVENT_TYPE + 3; ++type) {
        if (type == 0 && !notes)
            continue;
        for (int v = 0; v < values.size(); ++v) {
            const QByteArray name = tag("e", (type + 2) * 100 + v);
            f.map[QString::fromLatin1(name)] = QJsonObject{{"event", type}, {"value", values[v]}};
            f.datagrams << instrumentDatagram(name, qint8(type));
        }
    }
    const QStringList paths = {"/", "/2", "/-2", "/3/-2", "/5/7/11", "/13/17/19/23/29/31", "/-31/-29"};
    for (int p = 0; notes && p < paths.size(); ++p) {
        const QByteArray name = tag("p", p);
        f.map[QString::fromLatin1(name)] = QJsonObject{{"event", 0}, {"value", paths[p]}};
        f.datagrams << instrumentDatagram(name, -1);
    }
    for (int u = 0; u < 20; ++u)
        f.datagrams << instrumentDatagram(tag("unknown", u));
    for (int size : {0, 1, 23, 71, 73, 144, 1400, 9000})
        f.datagrams << QByteArray(size, char(0x42));
    return f;
}

// While the instrument floods the program, SIGTERM ends it: without waiting
// for the flood to stop, with no patch switch begun after the signal was
// taken, the listener stopping within shutdown's wait for it. The log stays
// small: the warnings about the flood are counted, not written one by one.
void floodDuringShutdown(bool notes)
{
    ensureCoreApp();
    ScopedDataHome home;
    const QString dataHome = home.dataHome();
    const QString folder = home.programDataFolder();
    const quint16 port = freeUdpPort();
    ASSERT_NE(port, 0);
    writeJson(folder + "/options.json", {{"udpPort", int(port)}, {"mainPatchNumberOfVoices", 16}});
    const FloodFixture flood = floodOfEveryKind(notes);
    writeJson(folder + "/rfid_map.json", flood.map);

    ProgramProcess program(dataHome);
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitUntilStarted());
    ASSERT_TRUE(program.waitForLog("UDP socket opened on port"));

    // The flood runs until the program has ended: the exit does not wait
    // for it to stop.
    Flood sender(port, flood.datagrams, 2 * HangGuard::HANG_TIMEOUT_MS);
    ASSERT_TRUE(waitUntil([&] { return sender.sent() > 10000; }, HangGuard::HANG_TIMEOUT_MS));
    ASSERT_TRUE(program.running()) << program.errorOutput().toStdString();
    program.signal(SIGTERM);
    const int status = program.waitForExit(HangGuard::HANG_TIMEOUT_MS);
    const bool flooding = sender.running();
    sender.stop();

    EXPECT_EQ(status, 0) << program.errorOutput().right(3000).toStdString();
    EXPECT_TRUE(flooding) << "the program ended only with the flood";
    // The signal was taken by the event loop, no patch switch began after
    // it, and the listener stopped within the shutdown's wait for it.
    const QString log = program.log();
    const qsizetype requested = log.indexOf("Termination requested; shutting down.");
    ASSERT_GE(requested, 0) << log.right(3000).toStdString();
    EXPECT_EQ(log.indexOf("Loading voice patch", requested), -1) << log.mid(requested, 3000).toStdString();
    EXPECT_TRUE(log.contains("UDP thread exits run")) << log.right(3000).toStdString();
    EXPECT_FALSE(log.contains("UDP thread couldn't be stopped")) << log.right(3000).toStdString();
    // Start-up and shutdown write about 5 kB; the flood adds a few lines a
    // second at most.
    EXPECT_LT(program.logSize(), 64 * 1024) << program.log().right(4000).toStdString();
    const QJsonObject options = QJsonDocument::fromJson(readFile(folder + "/options.json")).object();
    EXPECT_EQ(options.size(), OPTION_KEYS);
}

TEST(ShutdownFaults, AFloodOfEveryKindOfEventButNotesNeitherHoldsUpTheExitNorGrowsTheLog)
{
    floodDuringShutdown(false);
}

// A flood of notes as well: every datagram toggles a note, and the player
// reports each toggle to the window, which draws it, while the patch steps
// among them keep switching patches. What waits for the GUI thread stays
// bounded (the player's report ring), and steps that wait when SIGTERM
// arrives start no switch.
TEST(ShutdownFaults, AFloodOfNotesNeitherHoldsUpTheExitNorGrowsTheLog)
{
    floodDuringShutdown(true);
}

// The audio server stops (SIGTERM) or dies (SIGKILL) while notes sound and
// the instrument goes on playing: the program does not crash, and closing it
// still saves the options and the chords.
TEST(ShutdownFaults, TheAudioServerGoingAwayWhileNotesSoundIsNoCrashAndClosingStillSaves)
{
    ensureCoreApp();
    for (int serverSignal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(serverSignal == SIGTERM ? "server stopped" : "server killed");
        ScopedDataHome home;
        const QString dataHome = home.dataHome();
        const QString folder = home.programDataFolder();
        PrivateJackServer server(home.root() + "/jack");
        ASSERT_TRUE(server.running()) << server.failure();
        const quint16 port = freeUdpPort();
        ASSERT_NE(port, 0);
        // One option key besides the voices: only a save at exit writes all.
        writeJson(folder + "/options.json", {{"udpPort", int(port)}, {"mainPatchNumberOfVoices", 16}});
        const QStringList paths = {"/", "/2", "/3", "/-3", "/5"};
        QJsonObject map;
        for (int p = 0; p < paths.size(); ++p)
            map[QString::fromLatin1(tag("note", p))] = QJsonObject{{"event", 0}, {"value", paths[p]}};
        writeJson(folder + "/rfid_map.json", map);

        ProgramProcess program(dataHome, server.name());
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.waitUntilStarted());
        ASSERT_TRUE(program.waitForLog("UDP socket opened on port"));

        LoopbackSender sender(port);
        {
            JackAudioMeter meter(server.name());
            ASSERT_TRUE(meter.ok());
            ASSERT_GT(meter.listenToOthers(), 0);
            for (int p = 0; p < paths.size(); ++p)
                sender.send(instrumentDatagram(tag("note", p)));
            EXPECT_TRUE(waitUntil([&] { return meter.peak() > 0.01f; }, 10000 * SLOWNESS))
                << "the notes do not sound";
        }
        ASSERT_TRUE(server.signal(serverSignal));

        // The instrument goes on: notes on and off while no audio runs.
        for (int round = 0; round < 200; ++round) {
            sender.send(instrumentDatagram(tag("note", round % int(paths.size()))));
            QThread::msleep(5);
        }
        QThread::msleep(500);
        ASSERT_TRUE(program.running()) << program.errorOutput().toStdString();

        // Each wait of the close on the gone server is bounded; the generous
        // time only guards against a hang.
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(HangGuard::HANG_TIMEOUT_MS), 0) << program.errorOutput().toStdString();
        const QJsonObject options = QJsonDocument::fromJson(readFile(folder + "/options.json")).object();
        EXPECT_EQ(options.size(), OPTION_KEYS);
        EXPECT_EQ(options["udpPort"].toInt(), port);
        EXPECT_TRUE(QFileInfo(folder + "/.temp.qmch").isFile());
    }
}

} // namespace
