#include "app/MeloriaApplication.h"
#include "model/ArborEvent.h"
#include "tests/io/JackMidiCapture.h"
#include "tests/support/MidiOverJack.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace testsupport;

namespace {

TEST(MidiStartup, TheConfiguredPortOpensAtStartAndIsSavedAtTheEnd)
{
    ScopedDataHome home;
    JackMidiCapture capture;
    ASSERT_TRUE(capture.ok());
    QDir().mkpath(home.programDataFolder());
    QJsonObject options;
    options["midiOutDevice"] = capture.portName();
    options["midiOutChannel"] = 3;
    options["glissRangeMPECents"] = 200;
    writeFile(home.programDataFolder() + "/options.json", QJsonDocument(options).toJson());

    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    MidiOutput* midi = app.mInterface.midiOutput();
    if (!overJack(midi))
        GTEST_SKIP() << "the MIDI client does not use JACK on this machine";
    ASSERT_TRUE(app.init());
    EXPECT_TRUE(midi->isPortOpen());
    EXPECT_EQ(midi->portName(), capture.portName());
    EXPECT_EQ(midi->channel(), 3);
    EXPECT_EQ(midi->pitchBendRange(), 250);

    // A note as the player hands it over, then MPE chosen in the options.
    app.mInterface.receiveInstructions(Interface::VoiceStart, {0}, {440.0f}, {1.0f});
    midi->setChannel(-1);
    app.mInterface.receiveInstructions(Interface::VoiceStart, {1}, {550.0f}, {1.0f});
    // (The port opened on channel 0 before channel 3 was chosen: its All
    // Notes Off comes first.)
    QStringList expected = {"B0 7B 00", "F0 7F 7F 08 02 00 01 20 45 00 00 F7", "93 20 7F", "B3 7B 00"};
    // The range of 250 cents on every channel, channel 0 first.
    for (int c = 0; c < 16; ++c) {
        const QString status = QString("B%1 ").arg(c, 0, 16).toUpper();
        expected << status + "64 00" << status + "65 00" << status + "06 02" << status + "26 32"
                 << status + "64 7F" << status + "65 7F";
    }
    expected << "E0 40 3C" << "90 49 7F";
    waitUntil([&] { return capture.count() >= expected.size(); });
    EXPECT_EQ(capture.events(), expected);

    app.term();
    EXPECT_FALSE(midi->isPortOpen());
    // The old port heard the end of its notes before it closed.
    const QStringList events = capture.events();
    ASSERT_GE(events.size(), expected.size() + 32);
    EXPECT_EQ(events[expected.size()], "B0 7B 00");
    const QJsonObject saved =
        QJsonDocument::fromJson(readFile(home.programDataFolder() + "/options.json")).object();
    EXPECT_EQ(saved["midiOutDevice"].toString(), capture.portName());
    EXPECT_EQ(saved["midiOutChannel"].toInt(), -1);
}

TEST(MidiStartup, APortThatIsNotThereLeavesMidiOffAndIsSavedAsDeactivated)
{
    ScopedDataHome home;
    QDir().mkpath(home.programDataFolder());
    writeFile(home.programDataFolder() + "/options.json", R"({"midiOutDevice": "Gone Synth:in", "midiOutChannel": 20})");
    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    ASSERT_TRUE(app.init());
    MidiOutput* midi = app.mInterface.midiOutput();
    EXPECT_FALSE(midi->isPortOpen());
    EXPECT_EQ(midi->channel(), 0);
    app.term();
    const QJsonObject saved =
        QJsonDocument::fromJson(readFile(home.programDataFolder() + "/options.json")).object();
    EXPECT_EQ(saved["midiOutDevice"].toString(), "- deactivated -");
    EXPECT_EQ(saved["midiOutChannel"].toInt(), 0);
}

// A port saved in the options whose program is not running: the start goes
// on with MIDI off, and the log names the port.
TEST(MidiStartup, ASavedPortThatIsMissingIsNamedInAWarning)
{
    ScopedDataHome home;
    QDir().mkpath(home.programDataFolder());
    QJsonObject options;
    options["midiOutDevice"] = "meloria-gone-synth:in";
    writeFile(home.programDataFolder() + "/options.json", QJsonDocument(options).toJson());

    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    ASSERT_TRUE(app.init());
    EXPECT_FALSE(app.mInterface.midiOutput()->isPortOpen());
    EXPECT_EQ(app.mInterface.midiOutput()->portName(), "- deactivated -");
    app.term();
    // The program's own log has the warning, once.
    const QString log = QString::fromUtf8(readFile(home.programDataFolder() + "/log.txt"));
    EXPECT_EQ(log.count("the saved output port meloria-gone-synth:in is not there"), 1) << log.toStdString();
}

} // namespace

namespace {

// The whole road of a note: a path event queued to the player sounds on the
// audio thread and reaches the MIDI port as its retuning and note-on.
TEST(MidiStartup, ANotePlayedThroughThePlayerArrivesAsRetuningAndNoteOn)
{
    ScopedDataHome home;
    JackMidiCapture capture;
    ASSERT_TRUE(capture.ok());
    QDir().mkpath(home.programDataFolder());
    QJsonObject options;
    options["midiOutDevice"] = capture.portName();
    options["midiOutChannel"] = 0;
    writeFile(home.programDataFolder() + "/options.json", QJsonDocument(options).toJson());

    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    if (!overJack(app.mInterface.midiOutput()))
        GTEST_SKIP() << "the MIDI client does not use JACK on this machine";
    ASSERT_TRUE(app.init());
    const QString folder = home.programDataFolder() + "/patch";
    QFile::copy(QCoreApplication::applicationDirPath() + "/patches/Sine.pd", folder + "/arbor_voice.pd");
    ASSERT_TRUE(app.mPlayer.loadPatch(QFileInfo(folder + "/arbor_main.pd")));

    const ArborNoteEvent note(ArborPath(QString("/3")));
    app.mPlayer.queueEventGui(&note);
    ASSERT_TRUE(waitUntil([&] { return capture.count() >= 2; }));
    const QStringList events = capture.events();
    // 660 Hz is E5 (MIDI 76) and 2 cents; key 32 is the first voice's.
    EXPECT_TRUE(events[0].startsWith("F0 7F 7F 08 02 00 01 20 4C ")) << events.join(" | ").toStdString();
    EXPECT_TRUE(events[1].startsWith("90 20 ")) << events.join(" | ").toStdString();

    app.mPlayer.queueEventGui(&note);
    ASSERT_TRUE(waitUntil([&] { return capture.count() >= 3; }));
    EXPECT_TRUE(capture.events()[2].startsWith("80 20 ") || capture.events()[2].startsWith("90 20 00"))
        << capture.events().join(" | ").toStdString();
    app.term();
}

} // namespace
