// Saves that the end of the process interrupts: the program is killed at
// random moments while it writes its files, at its first start (the default
// options and arbor) and while it exits (the options and the chord
// auto-save). Every file is then the old one or the whole new one, never a
// part or a mix. The delays are random; a failure prints the seed, and
// MELORIA_FAULT_SEED=<seed> repeats the same delays.
#include "model/SaveAndLoad.h"
#include "model/StoreAndRecall.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/PrivateJackServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <memory>
#include <random>

using namespace testsupport;

namespace {

constexpr int OPTION_KEYS = 33;
const QByteArray OLD_OPTIONS = "{\"mainPatchNumberOfVoices\": 16, \"udpPort\": 8889}\n";
const QByteArray OLD_CHORDS = "3/2 5/4 0\n";

// What the exit writes for the chords of OLD_CHORDS: the chord in slot 1 and
// an empty line for each other slot.
QByteArray newChords()
{
    QByteArray text = OLD_CHORDS;
    for (int slot = 2; slot <= StoreAndRecall::MAX_SLOT; ++slot)
        text += "0\n";
    return text;
}

// A whole options file: it parses and holds every key.
::testing::AssertionResult wholeOptions(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (document.isNull())
        return ::testing::AssertionFailure() << "options do not parse: " << error.errorString().toStdString()
                                             << "\n" << bytes.toStdString();
    if (document.object().size() != OPTION_KEYS)
        return ::testing::AssertionFailure() << "options with " << document.object().size() << " keys:\n"
                                             << bytes.toStdString();
    return ::testing::AssertionSuccess();
}

// The chord file reads, as the program reads it.
bool chordsRead(const QString& path)
{
    QDir file(path);
    QHash<int, QList<ArborRatio>> storage;
    return SaveAndLoad().getDataFromFile(&file, &storage, StoreAndRecall::MAX_SLOT + 1);
}

unsigned seed()
{
    const QByteArray given = qgetenv("MELORIA_FAULT_SEED");
    return given.isEmpty() ? std::random_device()() : given.toUInt();
}

// The program is killed again and again while its JACK clients are in the
// server's graph; the server then takes a while to drop them, and answers no
// one meanwhile. So the test plays into a server of its own, which no other
// test has to wait for.
//
// A kill can also land while one of the program's JACK clients holds the
// lock of JACK's metadata database, in /dev/shm, and every later JACK client
// and server would wait for that lock for good. So where the test has a
// /dev/shm of its own (tests/jack/own-world.sh), each round begins with a
// JACK of its own: the last round's server is killed, JACK's files there are
// removed and a new server starts. What a round leaves ends with it.
class InterruptedSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCoreApp();
        mServer = std::make_unique<PrivateJackServer>(mHome.root() + "/jack", "interrupted");
        ASSERT_TRUE(mServer->running()) << mServer->failure();
    }
    void TearDown() override { mServer.reset(); }

    // A fresh JACK for the next round, where /dev/shm is this test's own.
    void freshJack()
    {
        if (qEnvironmentVariable("MELORIA_IN_OWN_WORLD") != "1")
            return;
        ASSERT_TRUE(mServer->kill()) << "the last round's JACK server did not end on SIGKILL";
        const QDir shm("/dev/shm");
        for (const QFileInfo& entry : shm.entryInfoList({"jack*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
        // With the registry gone, stopping the killed server has no place
        // to take back.
        mServer.reset();
        mServer = std::make_unique<PrivateJackServer>(mHome.root() + "/jack", "interrupted");
        ASSERT_TRUE(mServer->running()) << mServer->failure();
    }

    QString dataHome() const { return mHome.dataHome(); }
    QString folder() const { return mHome.programDataFolder(); }

    void writeOldFiles()
    {
        QDir().mkpath(folder());
        ASSERT_TRUE(writeFile(folder() + "/options.json", OLD_OPTIONS));
        ASSERT_TRUE(writeFile(folder() + "/.temp.qmch", OLD_CHORDS));
    }

    ScopedDataHome mHome;
    std::unique_ptr<PrivateJackServer> mServer;
};

// The files of a first start and of an exit, written by a run that nobody
// interrupts; the times it takes to start and to end bound the random
// moments of the rounds.
struct Reference
{
    QByteArray arbor;
    qint64 startMs = 0;
    qint64 exitMs = 0;
};

TEST_F(InterruptedSave, EveryFileIsTheOldOrTheWholeNewOne)
{
    Reference reference;
    {
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        ASSERT_TRUE(writeFile(folder() + "/options.json", OLD_OPTIONS));
        ProgramProcess program(dataHome(), mServer->name());
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.waitUntilStarted());
        reference.startMs = clock.elapsed();
        clock.restart();
        program.signal(SIGTERM);
        ASSERT_EQ(program.waitForExit(30000 * SLOWNESS), 0) << program.report();
        reference.exitMs = clock.elapsed();
        reference.arbor = readFile(folder() + "/arbor_v2.json");
        ASSERT_FALSE(QJsonDocument::fromJson(reference.arbor).isNull());
        ASSERT_TRUE(wholeOptions(readFile(folder() + "/options.json")));
    }

    const unsigned roundsSeed = seed();
    SCOPED_TRACE("MELORIA_FAULT_SEED=" + std::to_string(roundsSeed));
    std::mt19937 random(roundsSeed);
    constexpr int ROUNDS = 6;

    // At the first start: the default options and the default arbor are
    // written while the program starts.
    for (int round = 0; round < ROUNDS; ++round) {
        ASSERT_NO_FATAL_FAILURE(freshJack());
        QDir(folder()).removeRecursively();
        const qint64 delayUs = std::uniform_int_distribution<qint64>(0, reference.startMs * 1000)(random);
        SCOPED_TRACE("first start killed after " + std::to_string(delayUs) + " us");
        ProgramProcess program(dataHome(), mServer->name());
        ASSERT_TRUE(program.start());
        QThread::usleep(quint64(delayUs));
        program.signal(SIGKILL);
        EXPECT_EQ(program.waitForExit(10000), ProgramProcess::CRASHED);

        const QString options = folder() + "/options.json";
        if (QFile::exists(options)) {
            EXPECT_TRUE(wholeOptions(readFile(options)));
        }
        const QString arbor = folder() + "/arbor_v2.json";
        if (QFile::exists(arbor)) {
            EXPECT_EQ(readFile(arbor), reference.arbor) << "the default arbor was written in part";
        }
    }

    // At the exit: the options (one key before, all of them after) and the
    // chord auto-save (one line before, every slot after).
    for (int round = 0; round < ROUNDS; ++round) {
        ASSERT_NO_FATAL_FAILURE(freshJack());
        writeOldFiles();
        const qint64 delayUs = std::uniform_int_distribution<qint64>(0, reference.exitMs * 1000)(random);
        SCOPED_TRACE("exit killed after " + std::to_string(delayUs) + " us");
        ProgramProcess program(dataHome(), mServer->name());
        ASSERT_TRUE(program.start());
        // Without a fresh JACK each round, the server has to drop the
        // clients of the program killed in the round before (each one waits
        // out the server's client timeout when it died in a cycle) before a
        // new client can connect.
        ASSERT_TRUE(program.waitUntilStarted(120000 * SLOWNESS));
        program.signal(SIGTERM);
        QThread::usleep(quint64(delayUs));
        program.signal(SIGKILL);
        program.waitForExit(10000);

        const QByteArray options = readFile(folder() + "/options.json");
        if (options != OLD_OPTIONS) {
            EXPECT_TRUE(wholeOptions(options));
            EXPECT_EQ(QJsonDocument::fromJson(options).object()["udpPort"].toInt(), 8889);
        }
        const QByteArray chords = readFile(folder() + "/.temp.qmch");
        if (chords != OLD_CHORDS) {
            EXPECT_EQ(chords, newChords()) << "the chord auto-save was written in part";
        }
        EXPECT_TRUE(chordsRead(folder() + "/.temp.qmch"));
    }
}

} // namespace
