/*
 * Tests Settings: reading options.json from the application's data folder, writing every key with
 * its default, refusing values of the wrong type or outside their limits, and keeping a file that
 * cannot be read before the defaults replace it. Each test runs under its own ScopedDataHome, with
 * the application name set and the data folder made in SetUp. read and write are also driven
 * directly on QJsonObjects, so limits can be checked without a file. Saves that cannot finish,
 * into a read-only folder or past a file-size limit, run in a child process and must leave the old
 * file untouched.
 */
#include "core/Settings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/resource.h>
#include <csignal>

using namespace testsupport;

namespace {

// Kept in sorted order because QJsonObject::keys() returns sorted keys. Tests compare written keys
// to this list exactly, so a key added to Settings must be added here.
const QStringList ALL_KEYS = {
    "absRelView", "arborZoomMode", "audioDevice", "baseFrequency", "baseNote", "baseNoteFreqRatio",
    "calibrationFrequency", "centralNodeColourRelativeMode", "centsShowDecimals", "circlesView",
    "defaultPatch", "framesPerBuffer", "glissOneRangeCents", "glissRangeMPECents", "glissTwoRangeCents",
    "lastBrowsedPatchPath", "lastDirPath", "mainPatchNumberOfVoices", "maintainMacroParameters",
    "masterVolume", "midiOutChannel", "midiOutDevice", "monophonic", "oneOneMenuSplitOctaves",
    "ratiosWithinOctave", "softNodeReset", "soundGrapeNotation", "tSysLastUpdateCheck", "udpPort",
    "updateCheckInterval", "windowMaximized", "windowPos", "windowSize"};

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName("Corvane Meloria");
        // The folder is made so that init and save have a place to write.
        QDir().mkpath(mHome.appDataFolder());
    }
    QString optionsPath() const { return mHome.appDataFolder() + "/options.json"; }
    QJsonObject savedObject() const { return QJsonDocument::fromJson(readFile(optionsPath())).object(); }

    ScopedDataHome mHome;
};

TEST_F(SettingsTest, FirstStartWritesEveryKeyWithItsDefault)
{
    // With no file present, init succeeds and writes one with every default.
    Settings settings;
    ASSERT_TRUE(settings.init());
    const QByteArray bytes = readFile(optionsPath());
    const QJsonObject json = QJsonDocument::fromJson(bytes).object();

    QStringList keys = json.keys();
    EXPECT_EQ(keys, ALL_KEYS);
    EXPECT_EQ(json["audioDevice"].toInteger(), -1);
    EXPECT_EQ(json["framesPerBuffer"].toInteger(), 256);
    EXPECT_EQ(json["midiOutDevice"].toString(), "deactivated");
    EXPECT_EQ(json["midiOutChannel"].toInteger(), 0);
    EXPECT_EQ(json["baseFrequency"].toDouble(), 440.0);
    EXPECT_EQ(json["calibrationFrequency"].toDouble(), 440.0);
    EXPECT_EQ(json["baseNote"].toString(), "A 4");
    EXPECT_EQ(json["baseNoteFreqRatio"].toDouble(), 1.0);
    EXPECT_EQ(json["masterVolume"].toDouble(), 0.75);
    EXPECT_EQ(json["monophonic"], QJsonValue(false));
    EXPECT_EQ(json["defaultPatch"].toString(), "Sine.pd");
    EXPECT_EQ(json["softNodeReset"], QJsonValue(false));
    EXPECT_EQ(json["udpPort"].toInteger(), 8888);
    EXPECT_EQ(json["circlesView"], QJsonValue(false));
    EXPECT_EQ(json["absRelView"].toInteger(), 1);
    EXPECT_EQ(json["windowSize"].toString(), "-1,-1");
    EXPECT_EQ(json["windowPos"].toString(), "-1,-1");
    EXPECT_EQ(json["windowMaximized"], QJsonValue(false));
    EXPECT_EQ(json["arborZoomMode"].toInteger(), 6);
    EXPECT_EQ(json["updateCheckInterval"].toInteger(), 1);
    EXPECT_EQ(json["tSysLastUpdateCheck"].toString(), "");
    EXPECT_EQ(json["ratiosWithinOctave"], QJsonValue(true));
    EXPECT_EQ(json["centralNodeColourRelativeMode"], QJsonValue(true));
    EXPECT_EQ(json["soundGrapeNotation"].toInteger(), 0);
    EXPECT_EQ(json["oneOneMenuSplitOctaves"], QJsonValue(false));
    // Path defaults follow the home: the patch browser starts at root + "/home", the chord preset
    // folder lies under the data folder.
    EXPECT_EQ(json["lastBrowsedPatchPath"].toString(), mHome.root() + "/home");
    EXPECT_EQ(json["lastDirPath"].toString(), mHome.appDataFolder() + "/chord_presets");
    EXPECT_EQ(json["glissOneRangeCents"].toDouble(), 1200.0);
    EXPECT_EQ(json["glissTwoRangeCents"].toDouble(), 100.0);
    EXPECT_EQ(json["glissRangeMPECents"].toInteger(), 0);
    EXPECT_EQ(json["maintainMacroParameters"], QJsonValue(false));
    EXPECT_EQ(json["centsShowDecimals"].toInteger(), 0);
    EXPECT_EQ(json["mainPatchNumberOfVoices"].toInteger(), 128);

    // Integers are written as integers; the form is four-space indented.
    EXPECT_TRUE(bytes.contains("\n    \"audioDevice\": -1,\n"));
    // 440.0 comes out as "440", the way QJsonDocument writes a double with no fraction.
    EXPECT_TRUE(bytes.contains("\n    \"baseFrequency\": 440,\n"));
    EXPECT_TRUE(bytes.startsWith("{\n    \"absRelView\": 1,"));
    EXPECT_TRUE(bytes.endsWith("}\n"));
}

TEST_F(SettingsTest, ReadTakesOnlyValuesOfTheRightType)
{
    // Numbers for int keys are cut toward zero: 8888.9 gives 8888, 3.99 gives 3, -1.5 gives -1. A
    // number for a bool, a string for an int, a number for a string, "yes" for a bool and null all
    // leave the default. The unknown key is ignored.
    writeFile(optionsPath(), R"({
        "udpPort": 8888.9,
        "monophonic": 1,
        "softNodeReset": true,
        "framesPerBuffer": "512",
        "audioDevice": 3.99,
        "midiOutChannel": -1.5,
        "baseFrequency": 432,
        "masterVolume": 0.5,
        "midiOutDevice": 7,
        "baseNote": "Bb 3",
        "glissOneRangeCents": 700,
        "maintainMacroParameters": "yes",
        "ratiosWithinOctave": false,
        "noSuchKey": 12,
        "arborZoomMode": null
    })");
    Settings settings;
    ASSERT_TRUE(settings.init());
    EXPECT_EQ(settings.udpPort, 8888);
    EXPECT_FALSE(settings.monophonic);
    EXPECT_TRUE(settings.softNodeReset);
    EXPECT_EQ(settings.framesPerBuffer, 256);
    EXPECT_EQ(settings.audioDevice, 3);
    EXPECT_EQ(settings.midiOutChannel, -1);
    EXPECT_EQ(settings.baseFrequency, 432.0);
    EXPECT_FLOAT_EQ(settings.masterVolume, 0.5f);
    EXPECT_EQ(settings.midiOutDevice, "deactivated");
    EXPECT_EQ(settings.baseNote, "Bb 3");
    EXPECT_FLOAT_EQ(settings.glissOneRangeCents, 700.0f);
    EXPECT_FALSE(settings.maintainMacroParameters);
    EXPECT_FALSE(settings.ratiosWithinOctave);
    EXPECT_EQ(settings.arborZoomMode, 6);

    // The save writes every known key and drops noSuchKey.
    ASSERT_TRUE(settings.save());
    const QJsonObject json = savedObject();
    EXPECT_EQ(json.keys(), ALL_KEYS);
    EXPECT_EQ(json["udpPort"].toInteger(), 8888);
    EXPECT_EQ(json["baseNote"].toString(), "Bb 3");
}

TEST_F(SettingsTest, NumbersThatDoNotFitAreSkipped)
{
    // Numbers that an int or a float cannot hold are skipped.
    writeFile(optionsPath(), R"({
        "audioDevice": 1e300,
        "framesPerBuffer": -1e300,
        "centsShowDecimals": 3000000000,
        "absRelView": -2147483649,
        "arborZoomMode": 2147483647,
        "masterVolume": 1e300,
        "glissTwoRangeCents": -1e39
    })");
    Settings settings;
    ASSERT_TRUE(settings.init());
    EXPECT_EQ(settings.audioDevice, -1);
    EXPECT_EQ(settings.framesPerBuffer, 256);
    EXPECT_EQ(settings.centsShowDecimals, 0);
    EXPECT_EQ(settings.absRelView, 1);
    EXPECT_EQ(settings.arborZoomMode, 2147483647);
    EXPECT_FLOAT_EQ(settings.masterVolume, 0.75f);
    EXPECT_FLOAT_EQ(settings.glissTwoRangeCents, 100.0f);
}

TEST_F(SettingsTest, VoiceCountAndUdpPortFallBackWhenUnusable)
{
    // warnings counts messages naming either key. Ports 0 and 65535 are kept while -1, 65536 and
    // 70000 fall back to 8888. Voice counts 4, 16 and 96 are kept, and 4.5 is cut to 4, while 0
    // and 17 fall back to 128.
    struct Case {
        const char* json;
        int voices;
        int port;
        int warnings;
    } cases[] = {
        {R"({"mainPatchNumberOfVoices": 16, "udpPort": 9000})", 16, 9000, 0},
        {R"({"mainPatchNumberOfVoices": 17, "udpPort": 70000})", 128, 8888, 2},
        {R"({"mainPatchNumberOfVoices": 0, "udpPort": -1})", 128, 8888, 2},
        {R"({"mainPatchNumberOfVoices": 4, "udpPort": 65535})", 4, 65535, 0},
        {R"({"mainPatchNumberOfVoices": 4.5, "udpPort": 0})", 4, 0, 0},
        {R"({"mainPatchNumberOfVoices": 96, "udpPort": 65536})", 96, 8888, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        writeFile(optionsPath(), c.json);
        MessageCapture capture;
        Settings settings;
        ASSERT_TRUE(settings.init());
        EXPECT_EQ(settings.mainPatchNumberOfVoices, c.voices);
        EXPECT_EQ(settings.udpPort, c.port);
        EXPECT_EQ(capture.count("mainPatchNumberOfVoices") + capture.count("udpPort"), c.warnings);
    }
}

// Every key is read into its field and written back from it: a file with a
// value other than the default for each key comes back as it went in.
TEST_F(SettingsTest, EveryKeyTravelsFromTheFileToItsFieldAndBack)
{
    // Every value differs from its default, so a key that read or write skipped would show as a
    // difference.
    const QJsonObject stored{
        {"absRelView", 2}, {"arborZoomMode", -3}, {"audioDevice", 4}, {"baseFrequency", 432.5},
        {"baseNote", "Bb 3"}, {"baseNoteFreqRatio", 0.5}, {"calibrationFrequency", 415.0},
        {"centralNodeColourRelativeMode", false}, {"centsShowDecimals", 2}, {"circlesView", true},
        {"defaultPatch", "Saw.pd"}, {"framesPerBuffer", 1024}, {"glissOneRangeCents", 700.0},
        {"glissRangeMPECents", 9550}, {"glissTwoRangeCents", 9600.0}, {"lastBrowsedPatchPath", "/p"},
        {"lastDirPath", "/d"}, {"mainPatchNumberOfVoices", 16}, {"maintainMacroParameters", true},
        {"masterVolume", 0.25}, {"midiOutChannel", 15}, {"midiOutDevice", "Synth"}, {"monophonic", true},
        {"oneOneMenuSplitOctaves", true}, {"ratiosWithinOctave", false}, {"softNodeReset", true},
        {"soundGrapeNotation", 1}, {"tSysLastUpdateCheck", "Mon Dec 14 10:00:00 2026"}, {"udpPort", 9000},
        {"updateCheckInterval", 3}, {"windowMaximized", true}, {"windowPos", "10,20"}, {"windowSize", "800,600"},
    };
    // Guards that the table covers every key.
    ASSERT_EQ(stored.keys(), ALL_KEYS);
    MessageCapture capture;
    Settings settings;
    settings.read(stored);
    QJsonObject written;
    settings.write(written);
    EXPECT_EQ(written, stored);
    // No "Option" warning, so each value here lies within its limits.
    EXPECT_EQ(capture.count("Option"), 0);
}

// A stored number outside what the options window, the sliders or the audio
// stream allow gives that key's default with a warning, so that no file can
// silence or break the next start; the ends themselves are kept, but for the
// 1/1 frequency's, at which the 1/1 would be silent.
TEST_F(SettingsTest, NumbersOutsideTheirLimitsGiveTheDefault)
{
    // Each case reads one key alone; write then shows what was taken. For framesPerBuffer, 64, 192
    // and 4096 are kept, while 8192, 0 and the values that are no multiple of 64 give 256. Cases
    // whose stored and read values are equal are ends that stay.
    struct Case {
        const char* key;
        double stored;
        double read;
    } cases[] = {
        {"framesPerBuffer", 2147483647, 256}, {"framesPerBuffer", -1, 256},
        {"framesPerBuffer", -2147483648.0, 256}, {"framesPerBuffer", 100000, 256},
        {"framesPerBuffer", 0, 256}, {"framesPerBuffer", 1000, 256}, {"framesPerBuffer", 8, 256},
        {"framesPerBuffer", 8192, 256}, {"framesPerBuffer", 4096, 4096}, {"framesPerBuffer", 64, 64},
        // A buffer of less than one 64-frame render block would stay silent.
        {"framesPerBuffer", 16, 256}, {"framesPerBuffer", 32, 256}, {"framesPerBuffer", 96, 256},
        {"framesPerBuffer", 192, 192},
        {"baseFrequency", 0, 440}, {"baseFrequency", 3.4e38, 440}, {"baseFrequency", -440, 440},
        // A 1/1 sounds only strictly inside the audible window, as the float
        // the player receives: the window's ends, and 19999.999999, which
        // narrows to 20000, would be silent.
        {"baseFrequency", 19.99, 440}, {"baseFrequency", 20, 440}, {"baseFrequency", 20000, 440},
        {"baseFrequency", 19999.999999, 440}, {"baseFrequency", 20.0001, 20.0001},
        {"baseFrequency", 19999.9, 19999.9},
        {"masterVolume", 1.5, 0.75}, {"masterVolume", -0.01, 0.75}, {"masterVolume", 3.4e38, 0.75},
        {"masterVolume", 1, 1}, {"masterVolume", 0, 0},
        {"calibrationFrequency", 0, 440}, {"calibrationFrequency", 500, 440}, {"calibrationFrequency", 349, 349},
        {"glissOneRangeCents", -1, 1200}, {"glissOneRangeCents", 9601, 1200}, {"glissTwoRangeCents", 1e30, 100},
        {"glissRangeMPECents", 9551, 0}, {"glissRangeMPECents", -50, 0},
        {"midiOutChannel", 16, 0}, {"midiOutChannel", -2, 0}, {"midiOutChannel", -1, -1},
        {"centsShowDecimals", 3, 0}, {"centsShowDecimals", -1, 0},
        {"udpPort", 65536, 8888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.stored));
        MessageCapture capture;
        Settings settings;
        settings.read(QJsonObject{{c.key, c.stored}});
        QJsonObject written;
        settings.write(written);
        EXPECT_DOUBLE_EQ(written[c.key].toDouble(), c.read);
        // Exactly one warning for a replaced value, none for a kept one.
        EXPECT_EQ(capture.count(QString("Option %1").arg(c.key)), c.stored == c.read ? 0 : 1);
        if (c.stored != c.read && QString(c.key) == "baseFrequency") {
            EXPECT_TRUE(capture.contains("would leave the 1/1 silent (only a frequency above 20 Hz and below 20000 Hz "
                                         "sounds) and is replaced by 440"))
                << capture.messages().join('\n').toStdString();
        }
    }
}

// A 1/1 frequency that is no number gives 440 Hz, and says so as an outside
// number does.
TEST_F(SettingsTest, AOneOneFrequencyThatIsNoNumberGivesTheDefaultWithAWarning)
{
    // shown is the value as the warning must print it; the 1000-character string has none, as only
    // part of it is shown.
    const struct
    {
        QJsonValue stored;
        const char* shown;
    } cases[] = {
        {QJsonValue("abc"), "\"abc\""},
        {QJsonValue("440"), "\"440\""},
        {QJsonValue(true), "true"},
        {QJsonValue(QJsonValue::Null), "null"},
        {QJsonValue(QJsonArray{432}), "[432]"},
        {QJsonValue(QString(1000, 'x')), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{c.stored}).toJson(QJsonDocument::Compact).left(60).toStdString());
        MessageCapture capture;
        Settings settings;
        // Set away from 440 first, so the result proves a replacement rather than an untouched
        // default.
        settings.baseFrequency = 432.0;
        settings.read(QJsonObject{{"baseFrequency", c.stored}});
        EXPECT_EQ(settings.baseFrequency, 440.0);
        // The warning must come once, not once per check made on the value.
        ASSERT_EQ(capture.count("Option \"baseFrequency\""), 1) << capture.messages().join('\n').toStdString();
        EXPECT_TRUE(capture.contains("is no number, so it would leave the 1/1 silent (only a frequency above 20 Hz "
                                     "and below 20000 Hz sounds) and is replaced by 440"))
            << capture.messages().join('\n').toStdString();
        if (c.shown) {
            EXPECT_TRUE(capture.contains(QString("Option \"baseFrequency\" %1 is no number").arg(c.shown)));
        }
        // A long text is shown in part only.
        EXPECT_LT(capture.messages().join('\n').size(), 300);
    }
}

TEST_F(SettingsTest, WindowPairs)
{
    // windowSize and windowPos take the same text "a,b": parts past the second are ignored, and a
    // part that is no int ("abc", empty, 99999999999) gives 0. Fewer than two parts, or a value
    // that is no string, gives -1,-1.
    struct Case {
        QJsonValue size;
        QSize expected;
    } cases[] = {
        {QJsonValue("800,600"), QSize(800, 600)},
        {QJsonValue("800,600,5"), QSize(800, 600)},
        {QJsonValue("abc,600"), QSize(0, 600)},
        {QJsonValue("800,"), QSize(800, 0)},
        {QJsonValue("99999999999,5"), QSize(0, 5)},
        {QJsonValue("800"), QSize(-1, -1)},
        {QJsonValue(""), QSize(-1, -1)},
        {QJsonValue(QJsonArray{800, 600}), QSize(-1, -1)},
        {QJsonValue(800), QSize(-1, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{c.size}).toJson(QJsonDocument::Compact).toStdString());
        QJsonObject json;
        json["windowSize"] = c.size;
        json["windowPos"] = c.size;
        Settings settings;
        settings.read(json);
        EXPECT_EQ(settings.windowSize, c.expected);
        EXPECT_EQ(settings.windowPos, QPoint(c.expected.width(), c.expected.height()));
    }
}

TEST_F(SettingsTest, MalformedFileFailsAndKeepsDefaultsAndTheFile)
{
    // Cut-off JSON: init fails, the defaults stay and init leaves the file as it was.
    const QByteArray broken = "{ \"udpPort\": 9000, ";
    writeFile(optionsPath(), broken);
    MessageCapture capture;
    Settings settings;
    EXPECT_FALSE(settings.init());
    EXPECT_TRUE(capture.contains("Couldn't parse file"));
    EXPECT_EQ(settings.udpPort, 8888);
    EXPECT_EQ(readFile(optionsPath()), broken);
}

// A hand edit that does not parse is kept before the defaults are written
// over it, each time under the next free name.
TEST_F(SettingsTest, UnparsableFileIsKeptBeforeTheDefaultsOverwriteIt)
{
    // NaN and Infinity are no JSON, the test expects 1e400 to fail to parse as well, and the
    // cut-off and empty texts fail too.
    const QByteArray texts[] = {
        R"({"baseFrequency": NaN})", R"({"baseFrequency": Infinity})", R"({"baseFrequency": 1e400})",
        R"({"udpPort": 9000, "monophonic": tr)", "",
    };
    QStringList kept;
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.toStdString());
        writeFile(optionsPath(), text);
        MessageCapture capture;
        Settings settings;
        EXPECT_FALSE(settings.init());
        EXPECT_EQ(readFile(optionsPath()), text) << "nothing is written while reading";
        EXPECT_TRUE(settings.save());
        // Earlier backups stay, so the first is ".bak" and later ones ".bak.1", ".bak.2", numbered
        // by how many are already kept.
        const QString backup = optionsPath() + (kept.isEmpty() ? QString(".bak") : QString(".bak.%1").arg(kept.size()));
        EXPECT_EQ(readFile(backup), text);
        EXPECT_TRUE(capture.contains(QString("could not be read; it was kept as %1.").arg(backup)));
        kept << backup;
        EXPECT_EQ(savedObject().keys(), ALL_KEYS);
        // Saved again, nothing more is kept.
        EXPECT_TRUE(settings.save());
        // A second save of the same settings makes no further backup; the unread file is kept
        // once.
        EXPECT_FALSE(QFileInfo::exists(optionsPath() + QString(".bak.%1").arg(kept.size())));
    }
}

// Anything but a regular file of a size options can have fails the read at
// once, and is moved aside (not read) before the defaults are written.
TEST_F(SettingsTest, EntriesThatAreNoOptionsFileAreRefusedAndKept)
{
    for (const NastyCase& c : nastyCases()) {
        SCOPED_TRACE(c.name);
        QFile::remove(optionsPath());
        // An earlier case may have left a file or a folder at either name, so both forms are
        // cleared.
        QDir(optionsPath()).removeRecursively();
        QFile::remove(optionsPath() + ".bak");
        QDir(optionsPath() + ".bak").removeRecursively();
        // Each entry kind is made one byte over MAX_FILE_BYTES where a size applies, so an
        // oversized regular file is refused too.
        ASSERT_TRUE(makeNastyEntry(c.kind, optionsPath(), Settings::MAX_FILE_BYTES + 1));
        const QString kind = entryKind(optionsPath());
        MessageCapture capture;
        Settings settings;
        {
            const HangGuard guard("reading options that are no file");
            // init must fail without reading the entry, under a HangGuard.
            EXPECT_FALSE(settings.init());
        }
        EXPECT_TRUE(capture.contains(QString("Couldn't open file %1 for loading.").arg(optionsPath())));
        EXPECT_EQ(settings.udpPort, 8888);
        // keepUnreadFile returns the name it moved the entry to, and the kind stays the same, so
        // the entry was moved, not copied.
        EXPECT_EQ(settings.keepUnreadFile(), optionsPath() + ".bak");
        EXPECT_EQ(entryKind(optionsPath() + ".bak"), kind);
        EXPECT_TRUE(settings.save());
        EXPECT_EQ(entryKind(optionsPath()), "file");
        EXPECT_EQ(savedObject().keys(), ALL_KEYS);
    }
    // /dev/zero itself was never written.
    EXPECT_EQ(entryKind("/dev/zero"), "other");
}

// A file that parses but holds no object at its top is no options file
// either: it is kept before the defaults are written over it.
TEST_F(SettingsTest, TopLevelThatIsNoObjectIsKeptBeforeTheDefaultsOverwriteIt)
{
    // Each text is valid JSON whose top level is an array or a scalar.
    const QByteArray texts[] = {"[1, 2, 3]", "42", "\"text\"", "null", "true"};
    int kept = 0;
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.toStdString());
        writeFile(optionsPath(), text);
        MessageCapture capture;
        Settings settings;
        EXPECT_FALSE(settings.init());
        EXPECT_TRUE(capture.contains("Couldn't parse file"));
        EXPECT_EQ(settings.udpPort, 8888);
        EXPECT_TRUE(settings.save());
        // kept counts the backups left by earlier rounds, which give the next free suffix.
        const QString backup = optionsPath() + (kept == 0 ? QString(".bak") : QString(".bak.%1").arg(kept));
        EXPECT_EQ(readFile(backup), text);
        ++kept;
        EXPECT_EQ(savedObject().keys(), ALL_KEYS);
    }
}

TEST_F(SettingsTest, SlotsStoreOnlyChanges)
{
    Settings settings;
    // 432.0f is exact as a float, so the stored double compares equal to 432.0.
    settings.onBaseFrequencyChanged(432.0f);
    EXPECT_EQ(settings.baseFrequency, 432.0);
    settings.onMasterVolumeChanged(0.25f);
    EXPECT_FLOAT_EQ(settings.masterVolume, 0.25f);
    settings.onMonophonicChanged(true);
    EXPECT_TRUE(settings.monophonic);
}

TEST_F(SettingsTest, SaveIntoReadOnlyFolderFailsAndKeepsTheOldFile)
{
    Settings settings;
    ASSERT_TRUE(settings.init());
    const QByteArray before = readFile(optionsPath());
    // Changed so that a save that got through would differ from before.
    settings.udpPort = 9999;

    // Let an unprivileged child reach the folder, then take away its write
    // permission.
    for (QString dir = mHome.appDataFolder(); dir.startsWith(mHome.root()); dir = QFileInfo(dir).path())
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                       | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // The data folder becomes 0555, so no entry can be made, renamed or removed in it.
    QFile::setPermissions(mHome.appDataFolder(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                     | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Root ignores folder permissions, so the save runs in a child that the comment above calls
    // unprivileged; it exits 1 when save fails.
    const int status = runInChild([&] { return settings.save() ? 0 : 1; }, true);
    // Write permission comes back so the temporary home can be removed afterward.
    QFile::setPermissions(mHome.appDataFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(readFile(optionsPath()), before);
}

TEST_F(SettingsTest, FailedWriteKeepsTheOldFile)
{
    Settings settings;
    ASSERT_TRUE(settings.init());
    const QByteArray before = readFile(optionsPath());
    // 4096 characters make the file far exceed the 16-byte limit set below.
    settings.lastDirPath = QString(4096, 'x');

    // A disk that fills up mid-write: the write fails after 16 bytes.
    const int status = runInChild([&] {
        // A write past RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default; ignored,
        // the write fails with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        // Set only in the child, so the parent's own writes are not limited.
        setrlimit(RLIMIT_FSIZE, &limit);
        return settings.save() ? 0 : 1;
    }, false);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(readFile(optionsPath()), before);
    // No temporary or partial file is left beside options.json.
    EXPECT_TRUE(QDir(mHome.appDataFolder()).entryList(QDir::Files) == QStringList{"options.json"});
}

} // namespace
