#include "app/MeloriaApplication.h"
#include "model/ArborEvent.h"
#include "model/SaveAndLoad.h"
#include "tests/support/TestSupport.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <cstdio>

using namespace testsupport;

namespace {

const QList<ArborRatio> CHORD = {ArborRatio(3, 2), ArborRatio(5, 4), ArborRatio(7, 4)};

// The program's log so far (its message handler takes every message while
// it runs).
QString logText(const ScopedDataHome& home)
{
    return QString::fromUtf8(readFile(home.programDataFolder() + "/log.txt"));
}

QByteArray emptyMemoryText()
{
    QByteArray text;
    for (int i = 0; i < 20; ++i)
        text += "0\n";
    return text;
}

// One start of the program in this process: the application object, init,
// the given work, term.
template <class Work>
bool runProgram(Work work)
{
    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    if (!app.init())
        return false;
    work(app);
    app.term();
    return true;
}

} // namespace

TEST(ChordAutoSave, ChordsStoredInTheRunningProgramSurviveARestart)
{
    ScopedDataHome home;
    const QString file = home.programDataFolder() + "/.temp.qmch";

    // The first run plays the chord, stores it under slot 3 and ends; it runs
    // in a child process, as a program of its own.
    const int status = runInChild(
        [] {
            int result = 10;
            const bool started = runProgram([&](MeloriaApplication& app) {
                for (const ArborRatio& r : CHORD) {
                    const ArborNoteEvent toggle(r);
                    app.mPlayer.queueEventGui(&toggle);
                }
                if (!waitUntil([&] { return app.mPlayer.getAllSoundingRatios().size() == CHORD.size(); })) {
                    std::fprintf(stderr, "the notes did not sound\n");
                    result = 11;
                    return;
                }
                result = app.mStoreAndRecall.storeRatios(3) ? 0 : 12;
            });
            return started ? result : 13;
        },
        false);
    ASSERT_EQ(status, 0);
    const QList<QByteArray> lines = readFile(file).split('\n');
    ASSERT_EQ(lines.size(), 21) << logText(home).toStdString(); // 20 lines and the final line feed
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "0");
    EXPECT_TRUE(lines[2].endsWith(" 0") && lines[2].count('/') == 3) << lines[2].toStdString();

    // The second run starts with the chord in its memory.
    ASSERT_TRUE(runProgram([&](MeloriaApplication& app) {
        const QList<ArborRatio> stored = app.mStoreAndRecall.mStorage.value(3);
        EXPECT_EQ(QSet<ArborRatio>(stored.begin(), stored.end()), QSet<ArborRatio>(CHORD.begin(), CHORD.end()));
        EXPECT_EQ(app.mStoreAndRecall.mStorage.size(), 1);
        // The chord buttons show the loaded memory.
        for (int n = 1; n <= 20; ++n) {
            const auto* button = app.mMainWindow->findChild<QAbstractButton*>(QString("chordButton_%1").arg(n, 2, 10, QChar('0')));
            ASSERT_NE(button, nullptr) << n;
            EXPECT_EQ(button->isChecked(), n == 3) << n;
        }

        // The auto-save writes the memory as it is now.
        app.mStoreAndRecall.mStorage.insert(20, {ArborRatio(9, 8)});
        ASSERT_TRUE(QMetaObject::invokeMethod(&app, "autoSafe"));
        EXPECT_TRUE(readFile(file).endsWith("0\n9/8 0\n"));
        app.mStoreAndRecall.clearRatios(20);
    }));
    EXPECT_EQ(logText(home).count("Loading chords from  \"" + file + "\""), 2);
    // At exit, at the auto-save and at exit again.
    EXPECT_EQ(logText(home).count("Saving stored chords to  \"" + file + "\""), 3);
    EXPECT_FALSE(readFile(file).endsWith("9/8 0\n"));
}

TEST(ChordAutoSave, AnAutoSaveFileThatFailedToLoadIsBackedUpBeforeItIsOverwritten)
{
    ScopedDataHome home;
    const QString folder = home.programDataFolder();
    const QString file = folder + "/.temp.qmch";
    QDir().mkpath(folder);
    const QByteArray damaged = "3/2 5/4 0\n0\n9/8 x 0\n";
    writeFile(file, damaged);
    // A backup of an earlier damage is never replaced.
    writeFile(file + ".bak", "older damage\n");

    ASSERT_TRUE(runProgram([&](MeloriaApplication& app) {
        // The damaged file emptied the memory and is still there as it was.
        EXPECT_TRUE(app.mStoreAndRecall.isStorageEmpty());
        EXPECT_EQ(readFile(file), damaged);
        EXPECT_TRUE(logText(home).contains("Error while opening file.  \"Wrong format in line 3\""));
        // The first auto-save keeps its content aside, then writes.
        ASSERT_TRUE(QMetaObject::invokeMethod(&app, "autoSafe"));
        EXPECT_EQ(readFile(file + ".bak.1"), damaged);
        EXPECT_EQ(readFile(file), emptyMemoryText());
        EXPECT_TRUE(logText(home).contains("its content was kept as \"" + file + ".bak.1\"")) << logText(home).toStdString();
    }));
    // The save at exit overwrites the now good file without another copy.
    EXPECT_EQ(readFile(file + ".bak"), "older damage\n");
    EXPECT_FALSE(QFileInfo::exists(file + ".bak.2"));
    EXPECT_EQ(readFile(file), emptyMemoryText());
    EXPECT_EQ(logText(home).count("its content was kept as"), 1);

    // A good file starts the next run without any backup.
    ASSERT_TRUE(runProgram([](MeloriaApplication&) {}));
    EXPECT_FALSE(QFileInfo::exists(file + ".bak.2"));
}

// An auto-save file that is no chord file (a FIFO would block the start for
// good, /dev/zero would be read until memory runs out): the program starts
// with an empty memory, and the save at exit moves the entry aside (it is not
// read) and writes a file of its own.
TEST(ChordAutoSave, AnAutoSaveEntryThatIsNoChordFileIsMovedAsideAtTheFirstSave)
{
    for (const NastyCase& c : nastyCases()) {
        SCOPED_TRACE(c.name);
        ScopedDataHome home;
        const QString folder = home.programDataFolder();
        const QString file = folder + "/.temp.qmch";
        QDir().mkpath(folder);
        ASSERT_TRUE(makeNastyEntry(c.kind, file, SaveAndLoad::MAX_FILE_BYTES + 1));
        const QString kind = entryKind(file);
        ASSERT_TRUE(runProgram([&](MeloriaApplication& app) {
            EXPECT_TRUE(app.mStoreAndRecall.isStorageEmpty());
            EXPECT_EQ(entryKind(file), kind);
            app.mStoreAndRecall.mStorage.insert(2, {ArborRatio(5, 4)});
        }));
        EXPECT_EQ(entryKind(file + ".bak"), kind);
        EXPECT_EQ(entryKind(file), "file");
        EXPECT_TRUE(readFile(file).startsWith("0\n5/4 0\n"));
        EXPECT_TRUE(logText(home).contains("its content was kept as \"" + file + ".bak\"")) << logText(home).toStdString();
    }
    EXPECT_EQ(entryKind("/dev/zero"), "other");
}

TEST(ChordAutoSave, ALoadedPresetThatFailedIsBackedUpBeforeASaveOverwritesIt)
{
    ScopedDataHome home;
    const QString preset = home.root() + "/bank/chords.qmch";
    QDir().mkpath(home.root() + "/bank");
    writeFile(preset, "3/0 0\n");
    ASSERT_TRUE(runProgram([&](MeloriaApplication& app) {
        QDir file(preset);
        app.mStoreAndRecall.mStorage.insert(1, {ArborRatio(3, 2)});
        EXPECT_FALSE(app.loadChordsFromDiskToStorage(&file));
        EXPECT_TRUE(app.mStoreAndRecall.isStorageEmpty());
        app.mStoreAndRecall.mStorage.insert(2, {ArborRatio(5, 4)});
        EXPECT_TRUE(app.saveStoredChordsToDisk(&file));
        EXPECT_EQ(readFile(preset + ".bak"), "3/0 0\n");
        EXPECT_TRUE(readFile(preset).startsWith("0\n5/4 0\n"));
        // A missing file fails without a backup to make.
        QDir missing(home.root() + "/bank/missing.qmch");
        EXPECT_FALSE(app.loadChordsFromDiskToStorage(&missing));
        EXPECT_TRUE(app.saveStoredChordsToDisk(&missing));
        EXPECT_FALSE(QFileInfo::exists(home.root() + "/bank/missing.qmch.bak"));
    }));
}
