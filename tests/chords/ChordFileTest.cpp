#include "model/SaveAndLoad.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace testsupport;

namespace {

using Storage = QHash<int, QList<ArborRatio>>;
constexpr int SLOTS = 21;
constexpr unsigned long long MAX64 = 18446744073709551615ull;

class ChordFile : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return mDir.path() + "/" + name; }

    bool read(const QString& file, Storage& storage)
    {
        QDir dir(file);
        return mFiles.getDataFromFile(&dir, &storage, SLOTS);
    }
    bool write(const QString& file, Storage& storage)
    {
        QDir dir(file);
        return mFiles.saveDataToFile(&dir, &storage, SLOTS);
    }
    // Reads a text written to a file; the storage starts with a chord in
    // slot 20 that every successful read replaces.
    bool readText(const QByteArray& text, Storage& storage)
    {
        writeFile(path("chords.qmch"), text);
        storage = {{20, {ArborRatio(7, 4)}}};
        return read(path("chords.qmch"), storage);
    }

    QTemporaryDir mDir;
    SaveAndLoad mFiles;
};

} // namespace

TEST_F(ChordFile, AMemoryWithOneChordIsWrittenAsTwentyLines)
{
    Storage storage{{2, {ArborRatio(3, 2), ArborRatio(5, 4)}}, {0, {ArborRatio(9, 8)}}, {5, {}}};
    ASSERT_TRUE(write(path("one.qmch"), storage));
    QByteArray expected = "0\n3/2 5/4 0\n";
    for (int i = 0; i < 18; ++i)
        expected += "0\n";
    EXPECT_EQ(readFile(path("one.qmch")), expected);

    Storage back;
    ASSERT_TRUE(read(path("one.qmch"), back));
    EXPECT_EQ(back, (Storage{{2, {ArborRatio(3, 2), ArborRatio(5, 4)}}}));
}

TEST_F(ChordFile, LargeNumbersAreWrittenAndReadBackUnchanged)
{
    const QList<ArborRatio> chord = {ArborRatio(4294967311ull, 2147483659ull), ArborRatio(MAX64, 1),
                                     ArborRatio(MAX64 - 1, MAX64)};
    Storage storage{{1, chord}, {20, {ArborRatio(1, MAX64)}}};
    ASSERT_TRUE(write(path("big.qmch"), storage));
    EXPECT_TRUE(readFile(path("big.qmch"))
                    .startsWith("4294967311/2147483659 18446744073709551615/1 18446744073709551614/18446744073709551615 0\n"));
    Storage back;
    ASSERT_TRUE(read(path("big.qmch"), back));
    EXPECT_EQ(back, storage);
}

TEST_F(ChordFile, ReadingLines)
{
    const ArborRatio r3_2(3, 2), r5_4(5, 4);
    struct Case
    {
        const char* what;
        QByteArray line;
        bool ok;
        QList<ArborRatio> chord; // for a line that reads
    };
    const QList<Case> cases = {
        {"two ratios", "3/2 5/4 0", true, {r3_2, r5_4}},
        {"without the closing 0", "3/2 5/4", true, {r3_2, r5_4}},
        {"the rest after 0 is ignored", "3/2 0 junk +1/0", true, {r3_2}},
        {"a fraction is reduced", "6/4 10/8 0", true, {r3_2, r5_4}},
        {"leading zero inside the line", "3/2 005/04 0", true, {r3_2, r5_4}},
        {"the 64-bit limit", "18446744073709551615/18446744073709551614 0", true,
         {ArborRatio(MAX64, MAX64 - 1)}},
        {"carriage return line end", "3/2 0\r", true, {r3_2}},
        {"one past the 64-bit limit", "18446744073709551616/3 0", false, {}},
        {"twenty digits of nines", "3/99999999999999999999 0", false, {}},
        {"a leading blank", " 3/2 0", false, {}},
        {"two blanks between ratios", "3/2  5/4 0", false, {}},
        {"an empty line", "", false, {}},
        {"a zero denominator", "3/2 5/0 0", false, {}},
        {"a plus sign", "+3/2 0", false, {}},
        {"a minus sign", "3/-2 0", false, {}},
        {"letters", "3/2 5/4a 0", false, {}},
        {"no slash", "3 0", false, {}},
        {"two slashes", "3/2/1 0", false, {}},
        {"a tab", "3/2\t0", false, {}},
        {"a blank before 0 only", "3/2 ", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Storage storage;
        // The line under test in slot 2, between two good lines.
        const bool ok = readText("5/4 0\n" + c.line + "\n9/8 0\n", storage);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(storage, (Storage{{1, {r5_4}}, {2, c.chord}, {3, {ArborRatio(9, 8)}}}));
        } else {
            EXPECT_TRUE(storage.isEmpty());
        }
    }
}

TEST_F(ChordFile, ALineBeginningWithZeroIsAnEmptySlotWhateverFollows)
{
    Storage storage;
    ASSERT_TRUE(readText("0 3/2\n0\n03/2 x/y\n7/4 0\n", storage));
    EXPECT_EQ(storage, (Storage{{4, {ArborRatio(7, 4)}}}));
}

TEST_F(ChordFile, AnEmptyFileReadsAsAnEmptyMemory)
{
    Storage storage;
    EXPECT_TRUE(readText("", storage));
    EXPECT_TRUE(storage.isEmpty());
}

TEST_F(ChordFile, LinesBeyondSlot20AreDiscarded)
{
    QByteArray text;
    for (int i = 1; i <= 25; ++i)
        text += QByteArray::number(i + 1) + "/" + QByteArray::number(i) + " 0\n";
    MessageCapture messages;
    Storage storage;
    ASSERT_TRUE(readText(text, storage));
    EXPECT_EQ(storage.size(), 20);
    EXPECT_EQ(storage.value(20), QList<ArborRatio>{ArborRatio(21, 20)});
    EXPECT_TRUE(messages.contains("More chord sets than can be allocated. Discarding sets with index >  20"))
        << messages.messages().join('\n').toStdString();
    // The next save keeps only the 20 slots: the log says what is lost.
    EXPECT_TRUE(messages.contains(QString("Chord file \"%1\" has more lines than the 20 chord slots; 5 lines are "
                                          "ignored").arg(path("chords.qmch"))))
        << messages.messages().join('\n').toStdString();
    // A file of exactly 20 lines says nothing of the kind.
    const int warnings = messages.count("chord slots;");
    ASSERT_TRUE(readText(text.left(text.indexOf("22/21")), storage));
    EXPECT_EQ(storage.size(), 20);
    EXPECT_EQ(messages.count("chord slots;"), warnings);
}

// Anything but a regular file of a size a chord file can have is refused as
// a file that cannot be opened, at once: the memory stays as it was, and the
// log says why.
TEST_F(ChordFile, EntriesThatAreNoChordFileAreRefusedAtOnce)
{
    for (const NastyCase& c : nastyCases()) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString("nasty-%1.qmch").arg(int(c.kind)));
        ASSERT_TRUE(makeNastyEntry(c.kind, file, SaveAndLoad::MAX_FILE_BYTES + 1));
        Storage storage{{3, {ArborRatio(3, 2)}}};
        MessageCapture messages;
        {
            const HangGuard guard("reading a chord file that is no file");
            EXPECT_FALSE(read(file, storage));
        }
        EXPECT_EQ(storage, (Storage{{3, {ArborRatio(3, 2)}}}));
        EXPECT_TRUE(messages.contains("Could not open file: "));
        // A link to nothing is as good as a missing file; the others are
        // there and refused.
        if (c.kind != NastyEntry::DanglingLink) {
            EXPECT_TRUE(messages.contains(QString("Chord file \"%1\"").arg(file)))
                << messages.messages().join('\n').toStdString();
        }
    }
}

// The largest file that can be valid is still read: every slot with 128
// ratios of two 20-digit numbers, with Windows line ends.
TEST_F(ChordFile, TheLargestValidFileIsRead)
{
    QByteArray line;
    for (int i = 0; i < 128; ++i)
        line += "18446744073709551615/18446744073709551614 ";
    line += "0\r\n";
    QByteArray text;
    for (int slot = 1; slot <= 20; ++slot)
        text += line;
    ASSERT_EQ(text.size(), SaveAndLoad::MAX_FILE_BYTES);
    Storage storage;
    ASSERT_TRUE(readText(text, storage));
    EXPECT_EQ(storage.size(), 20);
    EXPECT_EQ(storage.value(20).size(), 128);
    EXPECT_EQ(storage.value(1).first(), ArborRatio(MAX64, MAX64 - 1));
    // One byte more cannot be a chord file.
    EXPECT_FALSE(readText(text + "\n", storage));
}

TEST_F(ChordFile, ALongChordIsCutTo128RatiosWithAWarning)
{
    QByteArray line;
    QList<ArborRatio> first128;
    for (int i = 1; i <= 200; ++i) {
        line += QByteArray::number(i + 1) + "/" + QByteArray::number(i) + " ";
        if (i <= 128)
            first128.append(ArborRatio(i + 1, i));
    }
    MessageCapture messages;
    Storage storage;
    ASSERT_TRUE(readText("0\n" + line + "0\n", storage));
    EXPECT_EQ(storage.value(2), first128);
    EXPECT_TRUE(messages.contains("cut to the first 128")) << messages.messages().join('\n').toStdString();

    // A format error beyond the 128th ratio still fails the read.
    EXPECT_FALSE(readText("0\n" + line + "x/1 0\n", storage));
    EXPECT_TRUE(storage.isEmpty());
}

// Every file of the corpus fails to read, empties the memory and names the
// line that failed.
TEST_F(ChordFile, TheCorpusOfBadFilesFailsAndEmptiesTheMemory)
{
    const QHash<QString, int> corpus = {
        {"leading-blank.qmch", 1},
        {"double-blank.qmch", 1},
        {"empty-line-2.qmch", 2},
        {"zero-denominator-3.qmch", 3},
        {"zero-denominator-after-good-4.qmch", 4},
        {"plus-sign.qmch", 1},
        {"minus-sign.qmch", 1},
        {"letters-numerator.qmch", 1},
        {"letters-denominator.qmch", 1},
        {"no-slash.qmch", 1},
        {"two-slashes.qmch", 1},
        {"empty-numerator.qmch", 1},
        {"empty-denominator.qmch", 1},
        {"numerator-over-64-bits.qmch", 1},
        {"denominator-over-64-bits.qmch", 1},
        {"tab-separator.qmch", 1},
        {"error-in-line-3.qmch", 3},
        {"fullwidth-slash.qmch", 1},
        {"invalid-utf8.qmch", 1},
        {"nul-byte.qmch", 1},
        {"arabic-indic-digit.qmch", 1},
    };
    const QDir folder(QString(MELORIA_TEST_DATA_DIR) + "/chords");
    const QStringList files = folder.entryList({"*.qmch"}, QDir::Files);
    // Every file of the corpus is known here.
    EXPECT_EQ(QSet<QString>(files.begin(), files.end()), QSet<QString>(corpus.keyBegin(), corpus.keyEnd()));

    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        MessageCapture messages;
        Storage storage{{1, {ArborRatio(3, 2)}}};
        EXPECT_FALSE(read(folder.filePath(name), storage));
        EXPECT_TRUE(storage.isEmpty());
        EXPECT_EQ(messages.count(QString("Error while opening file.  \"Wrong format in line %1\"").arg(corpus.value(name))),
                  2) << messages.messages().join('\n').toStdString();
    }
}

TEST_F(ChordFile, AFileThatCannotBeOpenedLeavesTheMemoryAsItWas)
{
    Storage storage{{3, {ArborRatio(3, 2)}}};
    MessageCapture messages;
    EXPECT_FALSE(read(path("missing.qmch"), storage));
    EXPECT_EQ(storage, (Storage{{3, {ArborRatio(3, 2)}}}));
    EXPECT_TRUE(messages.contains("Could not open file: "));
    // A folder in the way of a save.
    QDir().mkpath(path("folder.qmch"));
    EXPECT_FALSE(write(path("folder.qmch"), storage));
}

TEST_F(ChordFile, AFailedSaveKeepsTheOldFile)
{
    // The folder is not writable for the (unprivileged) writer, so the new
    // text cannot be written beside the old file: the old one stays whole.
    const QString folder = path("locked");
    QDir().mkpath(folder);
    writeFile(folder + "/chords.qmch", "3/2 0\n");
    ::chmod(mDir.path().toLocal8Bit().constData(), 0755);
    ::chmod(folder.toLocal8Bit().constData(), 0555);
    ::chmod((folder + "/chords.qmch").toLocal8Bit().constData(), 0666);

    const int status = runInChild(
        [&] {
            SaveAndLoad files;
            Storage storage{{1, {ArborRatio(5, 4)}}};
            QDir file(folder + "/chords.qmch");
            return files.saveDataToFile(&file, &storage, SLOTS) ? 1 : 0;
        },
        true);
    ::chmod(folder.toLocal8Bit().constData(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(folder + "/chords.qmch"), "3/2 0\n");
}
