#include "core/AudibleWindow.h"
#include "core/Version.h"
#include "tests/io/MidiRecorder.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ScopedUpdateFeed.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "updater/UpdateDialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include <cmath>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

// An audio output with three devices, of which the third never opens.
class FakeAudioOutput : public AudioOutput
{
public:
    bool init(int, int, PdPlayer*) override { return true; }
    void term() override {}
    QStringList devices() const override { return {"Test: one", "Test: two", "Test: broken"}; }
    void logDevices() const override {}
    bool selectDevice(int index) override
    {
        choices << index;
        if (index == BROKEN) {
            setSelectedDevice(-1);
            return false;
        }
        setSelectedDevice(index < 0 ? 0 : index);
        return true;
    }
    void mute() override {}
    void unmute() override {}
    bool isStreamRunning() const override { return selectedDevice() >= 0; }

    static constexpr int BROKEN = 2;
    QList<int> choices;
};

// The main window's fixture, and in it an options window over a fake audio
// output and a MIDI output over a recorder. Each test sets the settings it
// needs, then builds the main window (which builds its first, hidden options
// window) and the options window under test.
class OptionsDialogTest : public mainwindowtest::MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        mMidi.reset(recordedMidiOutput(mMidiLog));
        ASSERT_TRUE(mMidi->init());
        mAudio.setSelectedDevice(1);
        // The settings hear of the 1/1 in force, as the application has them.
        QObject::connect(&mApp->mPlayer, &PdPlayer::baseFrequencyChanged, &mApp->mSettings,
                         &Settings::onBaseFrequencyChanged, Qt::QueuedConnection);
    }

    void TearDown() override
    {
        delete mDialog;
        mDialog = nullptr;
        MainWindowTest::TearDown();
        if (mMidi)
            mMidi->term();
    }

    Settings& settings() { return mApp->mSettings; }

    OptionsDialog* build()
    {
        MainWindowTest::build();
        mDialog = new OptionsDialog(mApp->mMainWindow, &mAudio, mMidi.get());
        return mDialog;
    }

    // The children looked up here are the options window's.
    template <typename T = QWidget>
    T* child(const QString& name) const
    {
        T* widget = mDialog->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    QComboBox* menu(const QString& name) const { return child<QComboBox>(name); }
    QDoubleSpinBox* box(const QString& name) const { return child<QDoubleSpinBox>(name); }
    QString centsText() const { return child<QLabel>("centsDisplay")->text(); }

    // Chooses a menu entry as a user does.
    static void choose(QComboBox* menu, const QString& text)
    {
        const int index = menu->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        menu->setCurrentIndex(index);
        emit menu->activated(index);
    }

    // Types into a number box and finishes with Return.
    static void type(QDoubleSpinBox* box, const QString& text)
    {
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }

    // Whether the 1/1 menus and their label carry the marking of a 1/1
    // frequency that is not the note's tempered frequency.
    bool markedOffTempered() const
    {
        const bool label = !child<QLabel>("oneOneNoteLabel")->styleSheet().isEmpty();
        for (const char* name : {"oneOneNoteEdit", "oneOneNoteInOctaveEdit", "oneOneOctaveEdit"})
            EXPECT_EQ(!menu(name)->styleSheet().isEmpty(), label) << name;
        return label;
    }

    // The base frequencies that the player received since the last call.
    QList<float> sentBaseFrequencies()
    {
        QSignalSpy spy(&mApp->mPlayer, &PdPlayer::baseFrequencyChanged);
        runPlayer();
        QList<float> sent;
        for (const auto& arguments : spy)
            sent << arguments[0].toFloat();
        return sent;
    }

    FakeAudioOutput mAudio;
    std::shared_ptr<MidiLog> mMidiLog = std::make_shared<MidiLog>();
    std::unique_ptr<MidiOutput> mMidi;
    OptionsDialog* mDialog = nullptr;
};

TEST_F(OptionsDialogTest, DefaultsShown)
{
    OptionsDialog* dialog = build();

    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(dialog->minimumSize(), QSize(450, 540));
    EXPECT_EQ(dialog->maximumSize(), QSize(450, 540));
    auto* tabs = child<QTabWidget>("optionsTabs");
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Options");
    EXPECT_EQ(tabs->tabText(1), "Update");
    EXPECT_EQ(tabs->tabText(2), "About");

    // The note table runs high to low, from "A 8" to "A 0".
    QComboBox* notes = menu("oneOneNoteEdit");
    ASSERT_EQ(notes->count(), OptionsDialog::NOTE_COUNT);
    EXPECT_EQ(notes->itemText(0), "A 8");
    EXPECT_EQ(notes->itemText(1), "Ab 8");
    EXPECT_EQ(notes->itemText(OptionsDialog::A4_INDEX), "A 4");
    EXPECT_EQ(notes->itemText(OptionsDialog::NOTE_COUNT - 1), "A 0");
    EXPECT_EQ(notes->currentText(), "A 4");
    EXPECT_TRUE(menu("oneOneOctaveEdit")->isHidden());
    EXPECT_FALSE(notes->isHidden());

    EXPECT_EQ(box("oneOneFreqEdit")->decimals(), 3);
    EXPECT_EQ(box("oneOneFreqEdit")->text(), "440.000");
    EXPECT_EQ(box("calibrationFreqEdit")->text(), "440.000");
    EXPECT_EQ(centsText(), "0");
    EXPECT_FALSE(markedOffTempered());
    EXPECT_FALSE(settings().baseNoteSpellingOff);

    EXPECT_EQ(menu("numberOfVoicesMenu")->count(), 10);
    EXPECT_EQ(menu("numberOfVoicesMenu")->currentText(), "4");
    EXPECT_EQ(menu("audioDeviceMenu")->currentText(), "Test: two");
    EXPECT_EQ(menu("midiOutputDeviceMenu")->currentText(), "- deactivated -");
    EXPECT_EQ(menu("midiOutputDeviceMenu")->count(), 3);
    EXPECT_EQ(menu("midiOutputChannelMenu")->count(), 17);
    EXPECT_EQ(menu("midiOutputChannelMenu")->currentText(), "MTS Ch 1");
    EXPECT_EQ(menu("centsDisplayDecimals")->currentText(), "0");
    EXPECT_EQ(box("glissOneRangeEdit")->value(), 1200.0);
    EXPECT_EQ(box("glissTwoRangeEdit")->value(), 100.0);
    EXPECT_EQ(box("glissRangeMPEEdit")->value(), 0.0);
    EXPECT_EQ(box("glissRangeMPEEdit")->maximum(), 9550.0);
    EXPECT_FALSE(child<QCheckBox>("splitOctavesNotes")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("centralNodePIRM")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("maintainMacros")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("allowZoom")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("softNodeReset")->isChecked());

    EXPECT_EQ(menu("updateIntervalBox")->currentText(), "weekly");
    EXPECT_EQ(child<QLabel>("versionLabel")->text(),
              QString("The current version is: %1").arg(meloria::VERSION));
    EXPECT_EQ(child<QAbstractButton>("updateCheckButton")->text(), "Search for updates now ...");

    // The about page: the compiled-in text with the version filled in.
    const QString about = child<QLabel>("aboutLabel")->text();
    EXPECT_TRUE(about.contains(QString("Corvane Meloria version %1").arg(meloria::VERSION)));
    EXPECT_FALSE(about.contains("<version>"));
    EXPECT_TRUE(about.contains("#b4b4aa"));
    EXPECT_TRUE(child<QLabel>("aboutLabel")->openExternalLinks());
}

// The options page row by row: what stands in each cell, from left to right
// (a label by its text, a control by its object name; < aligned left, >
// aligned right), and which rows span both columns.
TEST_F(OptionsDialogTest, TheOptionsPageRowByRow)
{
    build();
    auto* grid = qobject_cast<QGridLayout*>(child("optionsPage")->layout());
    ASSERT_NE(grid, nullptr);

    const std::function<QStringList(QLayoutItem*)> describe = [&describe](QLayoutItem* item) {
        QStringList parts;
        if (QWidget* widget = item->widget()) {
            const auto* label = qobject_cast<QLabel*>(widget);
            parts << (label && label->objectName().isEmpty() ? label->text() : widget->objectName());
        } else if (QLayout* layout = item->layout()) {
            for (int i = 0; i < layout->count(); ++i)
                parts << describe(layout->itemAt(i));
        }
        return parts;
    };
    QStringList rows(grid->rowCount());
    for (int i = 0; i < grid->count(); ++i) {
        int row = 0;
        int column = 0;
        int rowSpan = 0;
        int columnSpan = 0;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        QString cell = describe(grid->itemAt(i)).join(", ");
        const Qt::Alignment alignment = grid->itemAt(i)->alignment();
        if (alignment != Qt::Alignment())
            cell = QString(alignment == Qt::AlignLeft ? "<" : alignment == Qt::AlignRight ? ">" : "?") + cell;
        rows[row] += column == 0 ? (columnSpan == 2 ? "both: " + cell : cell) : " | " + cell;
    }
    const QStringList expected = {
        "both: Maximum number of voices (restart required), numberOfVoicesMenu",
        "Audio Device | audioDeviceMenu",
        "MIDI Output | midiOutputDeviceMenu, midiOutputChannelMenu",
        "Calibration, A4 = | calibrationFreqEdit, Hz",
        "both: <splitOctavesNotes",
        "oneOneNoteLabel | oneOneNoteEdit, oneOneNoteInOctaveEdit, oneOneOctaveEdit, centsDisplay, cents",
        "1/1 Frequency | oneOneFreqEdit, Hz",
        "both: <Cards: Round cents display to decimals: , centsDisplayDecimals",
        "both: <Glissando range (one way)",
        ">G-slider  | glissOneRangeEdit, cents",
        ">g-slider  | glissTwoRangeEdit, cents",
        ">MIDI MPE limit  | glissRangeMPEEdit, cents",
        "both: <centralNodePIRM",
        "both: <maintainMacros",
        "both: <allowZoom",
        "both: <softNodeReset",
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(OptionsDialogTest, DecimalsByMagnitude)
{
    const struct
    {
        float value;
        int decimals;
    } cases[] = {{20000.0f, 1}, {10000.0f, 1}, {9999.9f, 2}, {1000.0f, 2}, {999.0f, 3}, {100.0f, 3},
                 {99.0f, 4},    {10.0f, 4},    {9.9f, 5},    {1.0f, 5},    {0.5f, 6},   {-3.0f, 6},
                 {std::nanf(""), 6}};
    for (const auto& c : cases)
        EXPECT_EQ(OptionsDialog::getFloatDecimalPrecision(c.value), c.decimals) << c.value;
}

TEST_F(OptionsDialogTest, ChoosingANoteSetsTheFrequencyAndQueuesIt)
{
    build();
    takeOverAudioThread();
    QDoubleSpinBox* frequency = box("oneOneFreqEdit");

    // Frequencies of the table at A4 = 440 Hz, as the box shows them and
    // the player receives them.
    const struct
    {
        const char* note;
        const char* shown;
        float sent;
    } cases[] = {{"C 4", "261.626", 261.626f},   {"A 0", "27.5000", 27.5f},   {"A 8", "7040.00", 7040.0f},
                 {"Eb 3", "155.564", 155.564f},  {"D# 3", "155.564", 155.564f}, {"F# 6", "1479.98", 1479.98f},
                 {"Bb 0", "29.1352", 29.1352f}, {"A 4", "440.000", 440.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        choose(menu("oneOneNoteEdit"), c.note);
        EXPECT_EQ(frequency->text(), c.shown);
        EXPECT_EQ(settings().baseNote, c.note);
        EXPECT_FLOAT_EQ(float(settings().baseFrequency), c.sent);
        EXPECT_EQ(centsText(), "0");
        EXPECT_FALSE(markedOffTempered());
        const QList<float> sent = sentBaseFrequencies();
        // "D# 3" shares its frequency with "Eb 3": nothing to send.
        if (QString(c.note) == "D# 3") {
            EXPECT_TRUE(sent.isEmpty());
        } else {
            ASSERT_EQ(sent.size(), 1);
            EXPECT_FLOAT_EQ(sent[0], c.sent);
        }
    }

    // The ratio stored with the choice is the 1/1 frequency before it over A4.
    choose(menu("oneOneNoteEdit"), "C 4");
    EXPECT_FLOAT_EQ(settings().baseNoteFreqRatio, 1.0f);
    choose(menu("oneOneNoteEdit"), "A 4");
    EXPECT_NEAR(settings().baseNoteFreqRatio, 261.626f / 440.0f, 1e-6);
}

TEST_F(OptionsDialogTest, ANoteMatchingTheFrequencyQueuesNothingButComparesAnew)
{
    build();
    takeOverAudioThread();
    QDoubleSpinBox* frequency = box("oneOneFreqEdit");

    // About 100 cents above A 4: too far for the 1/1 note's spelling.
    type(frequency, "466.164");
    EXPECT_EQ(sentBaseFrequencies(), QList<float>{466.164f});
    EXPECT_EQ(centsText(), "...");
    EXPECT_TRUE(settings().baseNoteSpellingOff);
    EXPECT_TRUE(markedOffTempered());

    // "A# 4" is exactly that frequency: nothing is sent, the box stays, and
    // the cents and the marking now compare with the new note.
    choose(menu("oneOneNoteEdit"), "A# 4");
    EXPECT_TRUE(sentBaseFrequencies().isEmpty());
    EXPECT_EQ(frequency->text(), "466.164");
    EXPECT_EQ(settings().baseNote, "A# 4");
    EXPECT_EQ(centsText(), "0");
    EXPECT_FALSE(settings().baseNoteSpellingOff);
    EXPECT_FALSE(markedOffTempered());
}

TEST_F(OptionsDialogTest, TypedFrequenciesAreClampedAndArrowStepsApplyAtOnce)
{
    build();
    takeOverAudioThread();
    QDoubleSpinBox* frequency = box("oneOneFreqEdit");

    const struct
    {
        const char* typed;
        float stored;
        const char* shown;
    } cases[] = {// Outside, and the window's own ends, at which the 1/1 would be
                 // silent: the nearest frequency inside that the box shows.
                 {"15", 20.0001f, "20.0001"}, {"25000", 19999.9f, "19999.9"}, {"300.5", 300.5f, "300.500"},
                 {"0", 20.0001f, "20.0001"}, {"20", 20.0001f, "20.0001"}, {"20000", 19999.9f, "19999.9"},
                 {"20.00001", 20.0001f, "20.0001"}, {"19999.99", 19999.9f, "19999.9"},
                 {"20.0001", 20.0001f, "20.0001"}, {"19999.9", 19999.9f, "19999.9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        type(frequency, c.typed);
        EXPECT_FLOAT_EQ(float(settings().baseFrequency), c.stored);
        EXPECT_EQ(frequency->text(), c.shown);
        const QList<float> sent = sentBaseFrequencies();
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_FLOAT_EQ(sent.last(), c.stored);
    }

    // One arrow step from 440 goes out without leaving the box.
    type(frequency, "440");
    sentBaseFrequencies();
    QTest::keyClick(frequency, Qt::Key_Up);
    EXPECT_EQ(frequency->text(), "441.000");
    EXPECT_FLOAT_EQ(float(settings().baseFrequency), 441.0f);
    EXPECT_EQ(sentBaseFrequencies(), QList<float>{441.0f});
    EXPECT_EQ(centsText(), "+3.93");
    EXPECT_TRUE(markedOffTempered());
}

// While the arbor is transposed the central node, the transposed 1/1, must
// sound too: a typed 1/1 at which it would not becomes the nearest at which
// it does, as the box shows it. The box, the settings and the player agree
// on the 1/1 in force afterwards, also when the player met a transposition
// that the arbor had not heard of when the window judged the 1/1.
TEST_F(OptionsDialogTest, TypedFrequenciesAreJudgedWithTheTranspositionInForce)
{
    build();
    takeOverAudioThread();
    QDoubleSpinBox* frequency = box("oneOneFreqEdit");
    // Octave steps of the transposition from 1/1, run by the player and
    // heard by the arbor.
    const auto transpose = [this](int octaves) {
        const ArborEvent reset(ArborEvent::TransposePrime, 0.0f);
        mApp->mPlayer.queueEventGui(&reset);
        for (int i = 0; i < std::abs(octaves); ++i) {
            const ArborEvent step(ArborEvent::TransposePrime, octaves > 0 ? 2.0f : -2.0f);
            mApp->mPlayer.queueEventGui(&step);
        }
        runPlayer();
        QCoreApplication::processEvents();
    };

    const struct
    {
        int octaves;
        const char* typed;
        float stored;
        const char* shown;
    } cases[] = {
        // Four octaves up the central node is 16 times the 1/1: 1250 Hz would
        // put it at 20000 Hz.
        {4, "1500", 1249.99f, "1249.99"},
        {4, "1250", 1249.99f, "1249.99"},
        {4, "1249.99", 1249.99f, "1249.99"},
        {4, "15", 20.0001f, "20.0001"},
        {4, "700", 700.0f, "700.000"},
        // Four octaves down it is a 16th: 320 Hz would put it at 20 Hz.
        {-4, "300", 320.001f, "320.001"},
        {-4, "320", 320.001f, "320.001"},
        {-4, "25000", 19999.9f, "19999.9"},
        {-4, "440", 440.0f, "440.000"},
        // Five octaves up from 440 Hz the arbor stands at its limit: only a
        // lower 1/1 than that fits.
        {5, "440", 440.0f, "440.000"},
        {5, "626", 624.999f, "624.999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.octaves) + " octaves, " + c.typed);
        type(frequency, "440");
        sentBaseFrequencies();
        QCoreApplication::processEvents();
        transpose(c.octaves);
        type(frequency, c.typed);
        EXPECT_EQ(frequency->text(), c.shown);
        const QList<float> sent = sentBaseFrequencies();
        QCoreApplication::processEvents();
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_FLOAT_EQ(sent.last(), c.stored);
        EXPECT_FLOAT_EQ(float(settings().baseFrequency), c.stored);
        EXPECT_FLOAT_EQ(mApp->mArbor.mBaseFrequency, c.stored);
        EXPECT_EQ(frequency->text(), c.shown);
        EXPECT_TRUE(AudibleWindow::sounds(mApp->mArbor.mTranspose.frequencyAt(c.stored)));
    }

    // The player is four octaves up before the arbor hears of it: the window
    // takes 1500 Hz, which the player refuses, and all three come back to
    // the 1/1 in force.
    transpose(0);
    type(frequency, "440");
    sentBaseFrequencies();
    QCoreApplication::processEvents();
    const ArborEvent up(ArborEvent::TransposePrime, 2.0f);
    for (int i = 0; i < 4; ++i)
        mApp->mPlayer.queueEventGui(&up);
    type(frequency, "1500");
    EXPECT_EQ(frequency->text(), "1500.00");
    EXPECT_EQ(sentBaseFrequencies(), QList<float>{440.0f});
    QCoreApplication::processEvents();
    EXPECT_EQ(mApp->mPlayer.transpose(), ArborRatio(16, 1));
    EXPECT_EQ(mApp->mArbor.mTranspose, ArborRatio(16, 1));
    EXPECT_FLOAT_EQ(float(settings().baseFrequency), 440.0f);
    EXPECT_FLOAT_EQ(mApp->mArbor.mBaseFrequency, 440.0f);
    EXPECT_EQ(frequency->text(), "440.000");
    EXPECT_EQ(centsText(), "0");
    transpose(0);
}

// Arrow steps in a row go out before the player has answered the first: an
// answer to an earlier step does not put the box back; the answer to the
// last one settles it.
TEST_F(OptionsDialogTest, AnswersToEarlierArrowStepsDoNotPutTheBoxBack)
{
    build();
    takeOverAudioThread();
    QDoubleSpinBox* frequency = box("oneOneFreqEdit");
    type(frequency, "440");
    sentBaseFrequencies();
    QCoreApplication::processEvents();

    QTest::keyClick(frequency, Qt::Key_Up);
    QTest::keyClick(frequency, Qt::Key_Up);
    EXPECT_EQ(frequency->text(), "442.000");
    // The player runs the first step only, and its answer reaches the window.
    mApp->mPlayer.processEvents(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(frequency->text(), "442.000");
    // Then the second.
    EXPECT_EQ(sentBaseFrequencies(), QList<float>{442.0f});
    QCoreApplication::processEvents();
    EXPECT_EQ(frequency->text(), "442.000");
    EXPECT_FLOAT_EQ(float(settings().baseFrequency), 442.0f);
}

TEST_F(OptionsDialogTest, CalibrationGivesTheCentsAndTheirMarking)
{
    build();
    QDoubleSpinBox* a4 = box("calibrationFreqEdit");

    a4->setValue(442.0);
    EXPECT_EQ(settings().calibrationFrequency, 442.0);
    EXPECT_EQ(centsText(), "-7.85");
    EXPECT_FALSE(settings().baseNoteSpellingOff);
    EXPECT_TRUE(markedOffTempered());
    EXPECT_EQ(menu("oneOneNoteEdit")->styleSheet(), "background-color: rgb(32, 32, 32) ;");
    EXPECT_EQ(child<QLabel>("oneOneNoteLabel")->styleSheet(), "color: rgb(255, 0, 0) ; font-style: italic ;");

    // A note chosen now is tempered at the new A4.
    choose(menu("oneOneNoteEdit"), "C 4");
    EXPECT_EQ(box("oneOneFreqEdit")->text(), "262.815");
    EXPECT_EQ(centsText(), "0");
    EXPECT_FALSE(markedOffTempered());

    a4->setValue(440.0);
    EXPECT_EQ(centsText(), "+7.85");
    EXPECT_TRUE(markedOffTempered());
}

TEST_F(OptionsDialogTest, SplitMenusOfferOnlyTheNamesOfTheTable)
{
    settings().oneOneMenuSplitOctaves = true;
    build();
    QComboBox* octave = menu("oneOneOctaveEdit");
    QComboBox* spelling = menu("oneOneNoteInOctaveEdit");
    auto items = [](QComboBox* menu) {
        QStringList texts;
        for (int i = 0; i < menu->count(); ++i)
            texts << menu->itemText(i);
        return texts;
    };
    EXPECT_FALSE(octave->isHidden());
    EXPECT_TRUE(menu("oneOneNoteEdit")->isHidden());
    EXPECT_EQ(items(octave), QStringList({"8", "7", "6", "5", "4", "3", "2", "1", "0"}));
    EXPECT_EQ(octave->currentText(), "4");
    EXPECT_EQ(spelling->currentText(), "A");
    EXPECT_EQ(spelling->count(), 17);

    // Octave 0 while "G" is shown: the spelling becomes "A".
    choose(spelling, "G");
    EXPECT_EQ(settings().baseNote, "G 4");
    choose(octave, "0");
    EXPECT_EQ(settings().baseNote, "A 0");
    EXPECT_EQ(items(spelling), QStringList({"B", "Bb", "A#", "A"}));
    EXPECT_EQ(spelling->currentText(), "A");
    EXPECT_EQ(menu("oneOneNoteEdit")->currentText(), "A 0");
    EXPECT_EQ(box("oneOneFreqEdit")->text(), "27.5000");

    // Octave 8 while "Bb" is shown: again "A".
    choose(spelling, "Bb");
    EXPECT_EQ(settings().baseNote, "Bb 0");
    choose(octave, "8");
    EXPECT_EQ(settings().baseNote, "A 8");
    EXPECT_EQ(items(spelling), QStringList({"A", "Ab", "G#", "G", "Gb", "F#", "F", "E", "Eb", "D#", "D", "Db",
                                            "C#", "C"}));

    // Switching the split off shows the one menu again.
    child<QCheckBox>("splitOctavesNotes")->click();
    EXPECT_FALSE(settings().oneOneMenuSplitOctaves);
    EXPECT_FALSE(menu("oneOneNoteEdit")->isHidden());
    EXPECT_TRUE(octave->isHidden());
    EXPECT_TRUE(spelling->isHidden());
}

TEST_F(OptionsDialogTest, AnUnknownBaseNoteFallsBackToA4)
{
    // Hand-edited names; "A4" has no blank for the split menus to cut at.
    for (const char* stored : {"H 4", "A4", "", "A 9", "a 4"}) {
        SCOPED_TRACE(stored);
        settings().baseNote = stored;
        settings().oneOneMenuSplitOctaves = true;
        MessageCapture capture;
        build();
        EXPECT_TRUE(capture.contains("is no note name"));
        EXPECT_EQ(settings().baseNote, "A 4");
        EXPECT_EQ(menu("oneOneNoteEdit")->currentText(), "A 4");
        EXPECT_EQ(menu("oneOneOctaveEdit")->currentText(), "4");
        EXPECT_EQ(menu("oneOneNoteInOctaveEdit")->currentText(), "A");
        EXPECT_EQ(centsText(), "0");
        EXPECT_FALSE(settings().baseNoteSpellingOff);
        delete mDialog;
        mDialog = nullptr;
        delete mApp->mMainWindow;
        mApp->mMainWindow = nullptr;
    }
}

TEST_F(OptionsDialogTest, MidiPortChannelAndMpeLimitReachTheMidiOutput)
{
    build();
    QComboBox* ports = menu("midiOutputDeviceMenu");
    QComboBox* channels = menu("midiOutputChannelMenu");

    choose(ports, "Synth B");
    EXPECT_TRUE(mMidi->isPortOpen());
    EXPECT_EQ(mMidi->portName(), "Synth B");
    EXPECT_EQ(mMidiLog->take(), QStringList{"open 1"});
    // The open port again, or "- deactivated -" while closed: nothing.
    choose(ports, "Synth B");
    EXPECT_TRUE(mMidiLog->take().isEmpty());

    // "MPE" is -1, the last channel item 15.
    choose(channels, "MPE");
    EXPECT_EQ(mMidi->channel(), -1);
    QStringList sent = mMidiLog->take();
    EXPECT_TRUE(sent.contains("B0 06 00") && sent.contains("B0 26 32")) << sent.join(", ").toStdString();
    // The MPE limit 9550 announces 9600 cents: 96 semitones.
    box("glissRangeMPEEdit")->setValue(9550.0);
    EXPECT_EQ(settings().glissRangeMPECents, 9550);
    EXPECT_EQ(mMidi->pitchBendRange(), 9600);
    sent = mMidiLog->take();
    EXPECT_TRUE(sent.contains("B0 06 60") && sent.contains("B0 26 00")) << sent.join(", ").toStdString();
    choose(channels, "MTS Ch 16");
    EXPECT_EQ(mMidi->channel(), 15);
    mMidiLog->take();

    choose(ports, "- deactivated -");
    EXPECT_FALSE(mMidi->isPortOpen());
    EXPECT_EQ(mMidiLog->take().last(), "close 1");
    choose(ports, "- deactivated -");
    EXPECT_TRUE(mMidiLog->take().isEmpty());

    // A port that does not open: the box names it, the menu goes back.
    mMidiLog->failOpen = true;
    choose(ports, "Synth A");
    EXPECT_FALSE(mMidi->isPortOpen());
    EXPECT_EQ(ports->currentIndex(), 0);
    EXPECT_EQ(answeredBoxes(), QStringList{"Failed to open Midi output port / device Synth A."});

    // A new window shows what the output holds now.
    delete mDialog;
    mDialog = new OptionsDialog(mApp->mMainWindow, &mAudio, mMidi.get());
    EXPECT_EQ(menu("midiOutputChannelMenu")->currentText(), "MTS Ch 16");
    EXPECT_EQ(box("glissRangeMPEEdit")->value(), 9550.0);
}

TEST_F(OptionsDialogTest, AudioDeviceThatFailsGoesBackToThePrevious)
{
    build();
    QComboBox* devices = menu("audioDeviceMenu");

    choose(devices, "Test: one");
    EXPECT_EQ(mAudio.selectedDevice(), 0);
    EXPECT_TRUE(answeredBoxes().isEmpty());

    choose(devices, "Test: broken");
    EXPECT_EQ(answeredBoxes(), QStringList{"Failed to open audio device Test: broken."});
    EXPECT_EQ(mAudio.choices, QList<int>({0, 2, 0}));
    EXPECT_EQ(mAudio.selectedDevice(), 0);
    EXPECT_EQ(devices->currentText(), "Test: one");
}

TEST_F(OptionsDialogTest, VoicesMenuStoresTheCountAndAsksForARestart)
{
    build();
    choose(menu("numberOfVoicesMenu"), "64");
    EXPECT_EQ(settings().mainPatchNumberOfVoices, 64);
    ASSERT_EQ(answeredBoxes().size(), 1);
    EXPECT_TRUE(answeredBoxes()[0].startsWith("Changing the maximum number of voices will only be effective after "
                                              "restart."));
    // The same count again asks nothing.
    choose(menu("numberOfVoicesMenu"), "64");
    EXPECT_EQ(answeredBoxes().size(), 1);
}

TEST_F(OptionsDialogTest, GlissandoRangesResetTheGlissandiOfAllNodes)
{
    build();
    takeOverAudioThread();
    QSignalSpy resets(&mApp->mPlayer, &PdPlayer::resetGlissSliders);

    box("glissOneRangeEdit")->setValue(700.0);
    box("glissTwoRangeEdit")->setValue(50.0);
    runPlayer();
    EXPECT_FLOAT_EQ(settings().glissOneRangeCents, 700.0f);
    EXPECT_FLOAT_EQ(settings().glissTwoRangeCents, 50.0f);
    ASSERT_EQ(resets.size(), 2);
    EXPECT_EQ(resets[0][0].value<short>(), 1);
    EXPECT_EQ(resets[1][0].value<short>(), 2);
}

TEST_F(OptionsDialogTest, SwitchesAndMenusWriteTheirSettings)
{
    settings().updateCheckInterval = 5;
    build();
    // A value without an item shows none.
    EXPECT_EQ(menu("updateIntervalBox")->currentIndex(), -1);
    choose(menu("updateIntervalBox"), "never");
    EXPECT_EQ(settings().updateCheckInterval, 4);

    child<QCheckBox>("allowZoom")->click();
    EXPECT_EQ(settings().arborZoomMode, 0);
    child<QCheckBox>("allowZoom")->click();
    EXPECT_EQ(settings().arborZoomMode, 6);

    child<QCheckBox>("softNodeReset")->click();
    EXPECT_TRUE(settings().softNodeReset);
    child<QCheckBox>("maintainMacros")->click();
    EXPECT_TRUE(settings().maintainMacroParameters);
    child<QCheckBox>("centralNodePIRM")->click();
    EXPECT_FALSE(settings().centralNodeColourRelativeMode);
    choose(menu("centsDisplayDecimals"), "2");
    EXPECT_EQ(settings().centsShowDecimals, 2);
}

TEST_F(OptionsDialogTest, KeysAndTheOptionsButtonCloseAndRememberThePosition)
{
    build();
    showWindow();
    takeOverAudioThread();
    MainWindow* window = mApp->mMainWindow;
    auto* optionsButton = window->findChild<QAbstractButton*>("optionsButton");
    auto current = [&] { return window->findChild<OptionsDialog*>(QString(), Qt::FindDirectChildrenOnly); };
    // The test's own window is a child of the main window too.
    delete mDialog;
    mDialog = nullptr;

    // The first window stays hidden; the button builds a new one.
    OptionsDialog* first = current();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isVisible());
    optionsButton->click();
    OptionsDialog* dialog = current();
    ASSERT_TRUE(dialog->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));

    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    } cases[] = {{Qt::Key_Return, {}, false}, {Qt::Key_A, {}, false}, {Qt::Key_Comma, {}, false},
                 {Qt::Key_Comma, Qt::ControlModifier | Qt::ShiftModifier, false}, {Qt::Key_Escape, {}, true},
                 {Qt::Key_Comma, Qt::ControlModifier, true}};
    QPoint where(310, 220);
    for (const auto& c : cases) {
        // QTest::toString hands over a text the caller deletes.
        const std::unique_ptr<char[]> keyName(QTest::toString(c.key));
        SCOPED_TRACE(keyName.get());
        if (!current()->isVisible()) {
            optionsButton->click();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(current()));
            // The new window opens where the last one closed.
            EXPECT_EQ(current()->pos(), where);
            where += QPoint(15, 10);
        }
        current()->move(where);
        QSignalSpy recalled(&mApp->mPlayer, &PdPlayer::nodesRecalled);
        QTest::keyClick(current(), c.key, c.modifiers);
        EXPECT_EQ(current()->isVisible(), !c.closes);
        runPlayer();
        // Closing plays again what sounds and says so.
        EXPECT_EQ(recalled.size(), c.closes ? 1 : 0);
    }

    // The options button closes a shown window too, and remembers where.
    optionsButton->click();
    current()->move(where);
    optionsButton->click();
    EXPECT_FALSE(current()->isVisible());
    optionsButton->click();
    EXPECT_EQ(current()->pos(), where);
    EXPECT_EQ(window->findChildren<OptionsDialog*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

    // Ctrl+"," on the main window closes and opens it as the button does.
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_FALSE(current()->isVisible());
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(current()->isVisible());
    EXPECT_EQ(current()->pos(), where);
}

// "Search for updates now ..." checks the feed at once and tells the user
// also that no update exists; the time of the check is stored.
TEST_F(OptionsDialogTest, SearchForUpdatesNowTellsAlsoWhenNoneExists)
{
    LocalHttpServer server;
    server.serve("/downloads/updates.json", LocalHttpServer::feed(meloria::VERSION, server.url("/f.dmg")));
    ScopedUpdateFeed feed(server.url("/downloads/updates.json"));
    settings().updateCheckInterval = 4;
    build();

    EXPECT_EQ(mDialog->findChild<QLabel*>("noUpdateChecksLabel"), nullptr);
    ASSERT_TRUE(child<QAbstractButton>("updateCheckButton")->isEnabled());
    child<QAbstractButton>("updateCheckButton")->click();

    EXPECT_FALSE(settings().tSysLastUpdateCheck.isEmpty());
    ASSERT_TRUE(waitUntil([] { return !answeredBoxes().isEmpty(); }));
    EXPECT_EQ(answeredBoxes(), QStringList{"<h3>You are running the latest version of " +
                                           QCoreApplication::applicationName() + "</h3>"});
    EXPECT_EQ(server.count("/downloads/updates.json"), 1);
}

// Presses of "Search for updates now ..." while the feed has not answered
// (a held Return key repeats them) start no further check: one window, one
// request, one box. Once that check is answered, the button checks again.
TEST_F(OptionsDialogTest, SearchForUpdatesNowStartsNoSecondCheckWhileOneRuns)
{
    const QString path = "/downloads/updates.json";
    LocalHttpServer server;
    LocalHttpServer::Answer held{200, LocalHttpServer::feed(meloria::VERSION, server.url("/f.dmg"))};
    held.held = true;
    server.serve(path, held);
    ScopedUpdateFeed feed(server.url(path));
    // No start-up check: only the button's checks reach the feed.
    settings().updateCheckInterval = 4;
    build();
    auto* button = child<QAbstractButton>("updateCheckButton");
    const auto windows = [this] { return mDialog->findChildren<UpdateDialog*>().size(); };

    button->click();
    ASSERT_TRUE(waitUntil([&] { return server.count(path) == 1; })) << "the check waits for the held feed";
    button->click();
    button->click();
    EXPECT_EQ(windows(), 1);

    EXPECT_EQ(server.release(path), 1);
    ASSERT_TRUE(waitUntil([] { return !answeredBoxes().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return windows() == 0;
    })) << "the answered check's window closed";
    EXPECT_EQ(server.count(path), 1);
    EXPECT_EQ(answeredBoxes().size(), 1);

    server.serve(path, LocalHttpServer::feed(meloria::VERSION, server.url("/f.dmg")));
    button->click();
    ASSERT_TRUE(waitUntil([] { return answeredBoxes().size() == 2; }));
    EXPECT_EQ(server.count(path), 2);
}

// A build without an update feed: the button cannot be pressed, a line says
// why, and nothing is checked or stored.
TEST_F(OptionsDialogTest, WithoutAFeedTheSearchButtonIsDisabledAndSaysWhy)
{
    ScopedUpdateFeed none("");
    build();
    auto* button = child<QAbstractButton>("updateCheckButton");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(child<QLabel>("noUpdateChecksLabel")->text(), "This build checks for no updates.");
    button->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(settings().tSysLastUpdateCheck.isEmpty());
    EXPECT_TRUE(answeredBoxes().isEmpty());
}

} // namespace
