/*
 * Checks how RfidMap turns a JSON object of tags into events, how it looks them up, writes them
 * back, and loads its file through init and term. In the table cases, mapOf passes JSON to read,
 * and expectEntry checks each stored event's type and value. For path notes it also checks the
 * path, by casting to ArborNoteEvent. The file tests use the app data folder of a ScopedDataHome,
 * where init reads rfid_map.json. MessageCapture collects the log so that tests can match warnings
 * by substring.
 */
#include "io/RfidMap.h"
#include "model/ArborPath.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <memory>
#include <optional>

using namespace testsupport;

namespace {

// What one tag maps to: a path note (path set) or a plain event.
struct Mapped
{
    // The key as the map stores it after normalising: lower case and at most ten characters.
    QString tag;
    int type = 0;
    // Compared exactly, so expected values are written as float literals.
    float value = 0.0f;
    // Set only when the event must be an ArborNoteEvent; its path must print as this string.
    std::optional<QString> path;
};

// A failed ASSERT here leaves only this helper, so one missing entry stops the checks for that
// entry and the test goes on with the next.
void expectEntry(const RfidMap& map, const Mapped& expected)
{
    SCOPED_TRACE(expected.tag.toStdString());
    const ArborEvent* event = map.lookup(expected.tag);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(int(event->type()), expected.type);
    EXPECT_EQ(event->value(), expected.value);
    // The dynamic cast is what tells a path note from a plain event; type and value alone cannot,
    // since a note reports type 0.
    const auto* note = dynamic_cast<const ArborNoteEvent*>(event);
    if (expected.path) {
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->path().toString(), *expected.path);
    } else {
        EXPECT_EQ(note, nullptr) << "a plain event carries no path";
    }
}

// A parse failure is an EXPECT, not an ASSERT, so read still runs, on the empty object that
// QJsonDocument::object() gives for a null document.
std::unique_ptr<RfidMap> mapOf(const char* json)
{
    auto map = std::make_unique<RfidMap>();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_FALSE(document.isNull()) << error.errorString().toStdString();
    map->read(document.object());
    return map;
}

struct ReadCase
{
    const char* name;
    const char* json;
    QList<Mapped> entries;
    // Tags that must not be found.
    QStringList absent;
    // Warnings expected while reading (each contained in one message).
    QStringList warnings;
};

// gtest prints the parameter through this, so a failure names the case instead of dumping its
// bytes.
void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class RfidMapRead : public ::testing::TestWithParam<ReadCase>
{
protected:
    void SetUp() override { ensureCoreApp(); }
};

// For each case, the map size must equal the number of listed entries, so extra keys fail the
// test. Each absent tag must miss, and each warning must be a substring of some captured message.
TEST_P(RfidMapRead, StoresWhatTheEntriesSay)
{
    const ReadCase& c = GetParam();
    // Created before the map is read, so the warnings that read logs are caught.
    MessageCapture capture;
    const auto owned = mapOf(c.json);
    const RfidMap& map = *owned;
    EXPECT_EQ(map.size(), c.entries.size());
    for (const Mapped& entry : c.entries)
        expectEntry(map, entry);
    for (const QString& tag : c.absent)
        EXPECT_EQ(map.lookup(tag), nullptr) << tag.toStdString();
    for (const QString& warning : c.warnings)
        EXPECT_TRUE(capture.contains(warning)) << warning.toStdString() << "\n"
                                               << capture.messages().join("\n").toStdString();
}

// The last argument names each case after its name field. A path string makes a note of type 0 and
// value 1, whatever the event number says. A missing event reads as 0, and a fractional event is
// cut toward zero: 2.9 gives 2 and -2.9 gives -2. 1e10 does not fit an int and is refused. Values
// are logged with six significant digits, so 0.123456789 shows as 0.123457. QJsonObject keeps its
// keys sorted with upper case first, and the normalised duplicate that sorts last is the one
// expected to remain.
INSTANTIATE_TEST_SUITE_P(
    Entries, RfidMapRead,
    ::testing::Values(
        ReadCase{"PathNote",
                 R"({"04A1B2C3D4": {"event": 0, "value": "/2/-3"}})",
                 {{"04a1b2c3d4", 0, 1.0f, "/2/-3"}},
                 {},
                 {"\"RFID 04a1b2c3d4 mapped to: event 0, value /2/-3\""}},
        ReadCase{"PathNoteIgnoresItsEventNumber",
                 R"({"04a1b2c3d4": {"event": 5, "value": "/2/-3"}})",
                 {{"04a1b2c3d4", 0, 1.0f, "/2/-3"}},
                 {},
                 {}},
        ReadCase{"RootPath", R"({"04a1b2c3d4": {"value": "/"}})", {{"04a1b2c3d4", 0, 1.0f, "/"}}, {}, {}},
        ReadCase{"PlainEvent",
                 R"({"04A1B2C3D5": {"event": 15, "value": 3}})",
                 {{"04a1b2c3d5", 15, 3.0f, {}}},
                 {},
                 {"\"RFID 04a1b2c3d5 mapped to: event 15, value 3\""}},
        ReadCase{"ValueShownWithSixDigits",
                 R"({"04a1b2c3d5": {"event": 17, "value": 0.123456789}})",
                 {{"04a1b2c3d5", 17, 0.123456789f, {}}},
                 {},
                 {"\"RFID 04a1b2c3d5 mapped to: event 17, value 0.123457\""}},
        ReadCase{"StringValueThatIsNoPathReadsAsZero",
                 R"({"04a1b2c3d4": {"event": 15, "value": "3"}})",
                 {{"04a1b2c3d4", 15, 0.0f, {}}},
                 {},
                 {}},
        ReadCase{"FloatEventNumberIsTruncated",
                 R"({"04a1b2c3d4": {"event": 2.9, "value": 1}, "04a1b2c3d5": {"event": -2.9, "value": 1}})",
                 {{"04a1b2c3d4", 2, 1.0f, {}}, {"04a1b2c3d5", -2, 1.0f, {}}},
                 {},
                 {}},
        ReadCase{"MissingEventPlaysTheRoot",
                 R"({"04a1b2c3d4": {"value": 0.5}})",
                 {{"04a1b2c3d4", 0, 0.5f, {}}},
                 {},
                 {}},
        ReadCase{"UnknownTypeIsStored",
                 R"({"04a1b2c3d4": {"event": 99, "value": 1}})",
                 {{"04a1b2c3d4", 99, 1.0f, {}}},
                 {},
                 {}},
        ReadCase{"InvalidPathIsRefused",
                 R"({"04a1b2c3d4": {"event": 0, "value": "/9"}, "04a1b2c3d5": {"value": "/3"}})",
                 {{"04a1b2c3d5", 0, 1.0f, "/3"}},
                 {"04a1b2c3d4"},
                 {"\"RFID 04a1b2c3d4 was assigned invalid path /9. Ignoring.\""}},
        ReadCase{"LongNameIsCutToTenCharacters",
                 R"({"04A1B2C3D4-left-hand": {"value": "/5"}})",
                 {{"04a1b2c3d4", 0, 1.0f, "/5"}},
                 {"04a1b2c3d4-left-hand"},
                 {}},
        ReadCase{"ShortNameIsStoredButNeverMatchesTenCharacters",
                 R"({"04A1": {"event": 1, "value": 1}})",
                 {{"04a1", 1, 1.0f, {}}},
                 {QString("04a1") + QString(6, QChar(0)), "04a1      "},
                 {}},
        ReadCase{"LaterNameWinsAfterNormalising",
                 R"({"04a1b2c3d4": {"value": "/3"}, "04A1B2C3D4": {"value": "/5"},
                     "04a1b2c3d4-right": {"value": "/7"}})",
                 {{"04a1b2c3d4", 0, 1.0f, "/7"}},
                 {},
                 {}},
        ReadCase{"LowerCaseWinsOverUpperCase",
                 R"({"04a1b2c3d4": {"event": 19, "value": 0.5}, "04A1B2C3D4": {"event": 19, "value": 0.9}})",
                 {{"04a1b2c3d4", 19, 0.5f, {}}},
                 {},
                 {}},
        ReadCase{"EventNumberOutOfRangeIsRefusedNamingTheTag",
                 R"({"04a1b2c3d4": {"event": 1e10, "value": 1}, "04a1b2c3d5": {"event": 1, "value": 1}})",
                 {{"04a1b2c3d5", 1, 1.0f, {}}},
                 {"04a1b2c3d4"},
                 {"\"RFID 04a1b2c3d4 has the event number 1e+10, which is not a valid type number. "
                  "Ignoring.\""}},
        ReadCase{"ValueOutOfRangeIsRefusedNamingTheTag",
                 R"({"04a1b2c3d4": {"event": 17, "value": 1e39}})",
                 {},
                 {"04a1b2c3d4"},
                 {"\"RFID 04a1b2c3d4 has the value 1e+39, which is out of range. Ignoring.\""}},
        ReadCase{"EmptyObjectIsAnEmptyMap", "{}", {}, {"04a1b2c3d4"}, {}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Lookup lowercases the tag but does not shorten it. Eleven or nine characters therefore miss a
// ten-character key.
TEST(RfidMap, LookupLowerCasesTheWholeTag)
{
    ensureCoreApp();
    const auto owned = mapOf(R"({"04a1b2c3d4": {"value": "/3"}})");
    const RfidMap& map = *owned;
    EXPECT_NE(map.lookup("04A1B2C3D4"), nullptr);
    EXPECT_NE(map.lookup("04a1B2c3D4"), nullptr);
    EXPECT_EQ(map.lookup("04A1B2C3D4X"), nullptr) << "a lookup is not shortened";
    EXPECT_EQ(map.lookup("04A1B2C3D"), nullptr);
}

TEST(RfidMap, ReadingAgainReplacesTheWholeMap)
{
    ensureCoreApp();
    const auto owned = mapOf(R"({"04a1b2c3d4": {"value": "/3"}})");
    // owned is a const pointer, not a pointer to const, so the map can still be read again through
    // this reference.
    RfidMap& map = *owned;
    // The second read must drop every entry of the first, not merge with it.
    map.read(QJsonDocument::fromJson(R"({"04a1b2c3d5": {"value": "/5"}})").object());
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(map.lookup("04a1b2c3d4"), nullptr);
}

// Write gives back the normalised map. "04A1B2C3D4-x" comes back as "04a1b2c3d4", the event of a
// path note as 0, and a missing event as an explicit 0.
TEST(RfidMap, WriteGivesBackWhatWasRead)
{
    ensureCoreApp();
    const auto owned = mapOf(R"({"04A1B2C3D4-x": {"event": 7, "value": "/2/-3"},
                                  "04a1b2c3d5": {"event": 15, "value": 3},
                                  "04a1b2c3d6": {"value": 0.25},
                                  "04a1b2c3d7": {"event": 99, "value": -1.5}})");
    QJsonObject written;
    owned->write(written);
    const QJsonObject expected = QJsonDocument::fromJson(R"({"04a1b2c3d4": {"event": 0, "value": "/2/-3"},
                                                              "04a1b2c3d5": {"event": 15, "value": 3},
                                                              "04a1b2c3d6": {"event": 0, "value": 0.25},
                                                              "04a1b2c3d7": {"event": 99, "value": -1.5}})")
                                     .object();
    EXPECT_EQ(written, expected);
}

class RfidMapFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCoreApp();
        // The folder must exist before a test writes its own map there ahead of init.
        ASSERT_TRUE(QDir().mkpath(mHome.appDataFolder()));
    }
    // The same path that filePath() must report after init.
    QString mapPath() const { return mHome.appDataFolder() + "/rfid_map.json"; }
    void installCorpusFile(const QString& name)
    {
        // A failed write ends only this helper; the calling test goes on, against whatever file is
        // there.
        const QByteArray bytes = readFile(QString(MELORIA_TEST_DATA_DIR) + "/rfid/" + name);
        ASSERT_TRUE(writeFile(mapPath(), bytes)) << name.toStdString();
    }

    ScopedDataHome mHome;
};

TEST_F(RfidMapFile, MissingFileIsCreatedEmptyAndNeverWrittenAtTheEnd)
{
    RfidMap map;
    // With no file present, init succeeds and creates one that holds an empty JSON object.
    ASSERT_TRUE(map.init());
    EXPECT_EQ(map.size(), 0);
    EXPECT_EQ(map.filePath(), mapPath());
    EXPECT_TRUE(QJsonDocument::fromJson(readFile(mapPath())).object().isEmpty());

    // The user's entries stay the user's: the map never saves at the end.
    const QByteArray mine = R"({"04a1b2c3d4": {"value": "/3"}})";
    ASSERT_TRUE(writeFile(mapPath(), mine));
    // term reports false and leaves the file as the user wrote it.
    EXPECT_FALSE(map.term());
    EXPECT_EQ(readFile(mapPath()), mine);
}

TEST_F(RfidMapFile, ExistingFileIsLoaded)
{
    // The second entry has no value, so it is expected as a plain event of type 2 with value 0.
    ASSERT_TRUE(writeFile(mapPath(), R"({"04A1B2C3D4": {"value": "/3/3"}, "04A1B2C3D5": {"event": 2}})"));
    RfidMap map;
    ASSERT_TRUE(map.init());
    expectEntry(map, {"04a1b2c3d4", 0, 1.0f, "/3/3"});
    expectEntry(map, {"04a1b2c3d5", 2, 0.0f, {}});
}

// The files of the corpus of bad maps that cannot be read at all: each one
// fails with the parse message, leaves the map empty and stays as it was.
class RfidMapUnreadable : public RfidMapFile, public ::testing::WithParamInterface<const char*>
{
};

// Each corpus file must make init fail, leave the map empty and leave the file's bytes as they
// were.
TEST_P(RfidMapUnreadable, FailsWithTheParseMessage)
{
    installCorpusFile(GetParam());
    const QByteArray before = readFile(mapPath());
    MessageCapture capture;
    RfidMap map;
    EXPECT_FALSE(map.init());
    EXPECT_EQ(map.size(), 0);
    EXPECT_TRUE(capture.contains(QString("Couldn't parse file %1. JSON error:").arg(mapPath())))
        << capture.messages().join("\n").toStdString();
    EXPECT_EQ(readFile(mapPath()), before);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RfidMapUnreadable,
                         ::testing::Values("truncated.json", "empty.json", "binary_garbage.json", "nan_number.json",
                                           "overflowing_number.json", "trailing_comma.json"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // A test name may not contain a dot, so the name is the file name up
                             // to its first dot, e.g. "truncated".
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

TEST_F(RfidMapFile, UnreadableFileFailsWithTheOpenMessage)
{
    // A directory in place of the file cannot be opened for loading.
    ASSERT_TRUE(QDir().mkpath(mapPath()));
    MessageCapture capture;
    RfidMap map;
    EXPECT_FALSE(map.init());
    EXPECT_TRUE(capture.contains(QString("Couldn't open file %1 for loading.").arg(mapPath())));
}

// Anything but a regular file of a size a map can have fails at once with
// the open message; the listener then gives up with its box. The entry stays
// as it was.
TEST_F(RfidMapFile, EntriesThatAreNoMapFileFailAtOnce)
{
    for (const NastyCase& c : nastyCases()) {
        SCOPED_TRACE(c.name);
        // The size is one past MAX_FILE_BYTES, so any kind of entry that has a size is too large
        // to be a map.
        ASSERT_TRUE(makeNastyEntry(c.kind, mapPath(), RfidMap::MAX_FILE_BYTES + 1));
        const QString kind = entryKind(mapPath());
        MessageCapture capture;
        RfidMap map;
        {
            const HangGuard guard("reading a map that is no file");
            EXPECT_FALSE(map.init());
        }
        EXPECT_EQ(map.size(), 0);
        EXPECT_TRUE(capture.contains(QString("Couldn't open file %1 for loading.").arg(mapPath())));
        // init must not replace or change the entry it refused.
        EXPECT_EQ(entryKind(mapPath()), kind);
        // The entry may be a file or a directory, so both are removed before the next case.
        QFile::remove(mapPath());
        QDir(mapPath()).removeRecursively();
    }
}

TEST_F(RfidMapFile, TopLevelArrayReadsAsAnEmptyMap)
{
    // init still succeeds here: an array is not an object, and the map ends up empty.
    installCorpusFile("top_level_array.json");
    RfidMap map;
    EXPECT_TRUE(map.init());
    EXPECT_EQ(map.size(), 0);
}

// Four entries are refused with one warning each, and the four at the limits are kept. Those are
// the int extremes, 3.4e38, which still fits a float, and a value too small for a float, which
// reads as 0.
TEST_F(RfidMapFile, NumbersOutOfRangeAreRefusedAndTheRestIsKept)
{
    installCorpusFile("numbers_out_of_range.json");
    MessageCapture capture;
    RfidMap map;
    ASSERT_TRUE(map.init());
    for (const char* key : {"event-big1", "event-big2", "value-big1", "value-big2"}) {
        EXPECT_EQ(map.lookup(key), nullptr) << key;
        EXPECT_EQ(capture.count(QString("RFID %1 has the").arg(key)), 1) << key;
    }
    EXPECT_EQ(map.size(), 4);
    expectEntry(map, {"event-max1", 2147483647, 1.0f, {}});
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    expectEntry(map, {"event-min1", -2147483647 - 1, 1.0f, {}});
    expectEntry(map, {"value-max1", 17, 3.4e38f, {}});
    expectEntry(map, {"value-tiny", 17, 0.0f, {}});
}

// Only "/-31/2" passes. Each of the six refused paths must be logged exactly once, naming its key
// and its path.
TEST_F(RfidMapFile, InvalidPathsAreRefusedEachWithItsMessage)
{
    installCorpusFile("invalid_paths.json");
    MessageCapture capture;
    RfidMap map;
    ASSERT_TRUE(map.init());
    EXPECT_EQ(map.size(), 1);
    expectEntry(map, {"path-good1", 0, 1.0f, "/-31/2"});
    const QList<QPair<const char*, const char*>> refused = {{"path-nine1", "/9"},   {"path-zero1", "/0"},
                                                            {"path-word1", "/2/x"}, {"path-one-1", "/-1"},
                                                            {"path-1271", "/127"},  {"path-frac1", "/2.5"}};
    for (const auto& [key, path] : refused)
        EXPECT_EQ(capture.count(QString("RFID %1 was assigned invalid path %2. Ignoring.").arg(key, path)), 1)
            << key;
}

// Nine entries are kept. An entry that is not an object, or has no usable event or value, becomes
// a plain event with type 0 and value 0.
TEST_F(RfidMapFile, EntriesThatAreNoObjectsPlayTheRoot)
{
    installCorpusFile("odd_entries.json");
    RfidMap map;
    ASSERT_TRUE(map.init());
    EXPECT_EQ(map.size(), 9);
    for (const char* key : {"entry-num1", "entry-str1", "entry-arr1", "entry-nul1", "entry-emp1"})
        expectEntry(map, {key, 0, 0.0f, {}});
    // A number written as a text and a boolean read as no number.
    expectEntry(map, {"entry-typ1", 0, 0.0f, {}});
    expectEntry(map, {"entry-unk1", 99, 1.0f, {}});
    expectEntry(map, {"entry-neg1", -7, -0.5f, {}});
    // An empty key is stored as the empty tag and found by it.
    expectEntry(map, {"", 2, 1.0f, {}});
}

} // namespace
