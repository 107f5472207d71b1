// The options window's 1/1 controls: the note tables, the note menus, the
// 1/1 frequency, the calibration A4, the tempered test and the cents display.

#include "ui/OptionsDialog.h"

#include "app/MeloriaApplication.h"
#include "core/AudibleWindow.h"
#include "core/Settings.h"
#include "model/Arbor.h"
#include "model/ArborEvent.h"
#include "sound/PdPlayer.h"

#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

// The spellings of one octave from C up; a black key has a sharp and then a
// flat spelling.
const struct
{
    const char* name;
    int semitone;
} SPELLINGS[] = {{"C", 0},  {"C#", 1},  {"Db", 1}, {"D", 2},  {"D#", 3}, {"Eb", 3},
                 {"E", 4},  {"F", 5},   {"F#", 6}, {"Gb", 6}, {"G", 7},  {"G#", 8},
                 {"Ab", 8}, {"A", 9},   {"A#", 10}, {"Bb", 10}, {"B", 11}};
constexpr int OCTAVES = 9;
// The table runs from A0 to A8, in semitones from C0; A4 is semitone 57.
constexpr int LOWEST_SEMITONE = 9;
constexpr int HIGHEST_SEMITONE = 105;
constexpr int A4_SEMITONE = 57;
constexpr double TABLE_A4 = 440.0;

// Three stored frequencies differ from six significant digits in the last
// place; 1/1 frequencies chosen from the table were stored with them, so they
// stay as they are to keep counting as tempered.
const struct
{
    int semitone;
    float frequency;
} TABLE_EXCEPTIONS[] = {{39, 155.564f}, {65, 698.457f}, {78, 1479.978f}};

float roundToSixDigits(double value)
{
    const int magnitude = int(std::floor(std::log10(value)));
    const double scale = std::pow(10.0, 5 - magnitude);
    return float(std::round(value * scale) / scale);
}

float tableFrequency(int semitone)
{
    for (const auto& exception : TABLE_EXCEPTIONS) {
        if (exception.semitone == semitone)
            return exception.frequency;
    }
    return roundToSixDigits(TABLE_A4 * std::pow(2.0, (semitone - A4_SEMITONE) / 12.0));
}

// Spellings that octave 0 offers (A and above), and those that octave 8
// lacks (above A).
const QStringList LOWEST_OCTAVE_SPELLINGS = {"A", "A#", "Bb", "B"};
const QStringList ABOVE_HIGHEST_A = {"A#", "Bb", "B"};
const char* const LOWEST_OCTAVE = "0";
const char* const HIGHEST_OCTAVE = "8";
const char* const OFF_TEMPERED_MENU_STYLE = "background-color: rgb(32, 32, 32) ;";
const char* const OFF_TEMPERED_LABEL_STYLE = "color: rgb(255, 0, 0) ; font-style: italic ;";
// Beyond this the note cards stop spelling near 1/1 with the 1/1 note.
constexpr float FAR_FROM_NOTE_CENTS = 50.0f;
// The decimals the 1/1 frequency box shows for a frequency.
constexpr int oneOneDecimals(float f)
{
    return f >= 10000.0f ? 1 : f >= 1000.0f ? 2 : f >= 100.0f ? 3 : 4;
}
// Whether a 1/1 of this frequency sounds, and so does the central node, the
// 1/1 under the transposition.
bool soundsTransposed(float oneOne, const ArborRatio& transposition)
{
    return AudibleWindow::sounds(oneOne) && AudibleWindow::sounds(transposition.frequencyAt(oneOne));
}

// The 1/1 frequency nearest to the typed one, as the box shows it, at which
// the 1/1 and the central node sound: the bounds of the audible window (and
// of the window over the transposition), moved inwards by one step of the
// box's last decimal where the box would show the silent bound itself
// (20.0001 and 19999.9 untransposed). 0 when there is none.
float nearestSoundingOneOne(float typed, const ArborRatio& transposition)
{
    const double factor = double(transposition.numerator()) / double(transposition.denominator());
    const double lowest = std::max(double(AudibleWindow::LOWEST_FREQUENCY), AudibleWindow::LOWEST_FREQUENCY / factor);
    const double highest =
        std::min(double(AudibleWindow::HIGHEST_FREQUENCY), AudibleWindow::HIGHEST_FREQUENCY / factor);
    if (!(lowest < highest))
        return 0.0f;
    double value = std::clamp(double(typed), lowest, highest);
    // A few steps inwards reach a value that sounds from any bound.
    constexpr int STEPS_INWARDS = 3;
    for (int step = 0; step <= STEPS_INWARDS; ++step) {
        // Rounded to the decimals as the box rounds what it is given.
        const int decimals = oneOneDecimals(float(value));
        value = QString::number(value, 'f', decimals).toDouble();
        if (soundsTransposed(float(value), transposition))
            return float(value);
        const double unit = std::pow(10.0, -decimals);
        value += 2.0 * value < lowest + highest ? unit : -unit;
    }
    return 0.0f;
}

} // namespace

void OptionsDialog::buildNoteTables()
{
    mNoteFrequencies.clear();
    mNoteNames.clear();
    mNoteLetters.clear();
    mOctaves.clear();
    for (const auto& spelling : SPELLINGS)
        mNoteLetters << spelling.name;
    for (int octave = 0; octave < OCTAVES; ++octave) {
        mOctaves << QString::number(octave);
        for (const auto& spelling : SPELLINGS) {
            const int semitone = 12 * octave + spelling.semitone;
            if (semitone < LOWEST_SEMITONE || semitone > HIGHEST_SEMITONE)
                continue;
            mNoteNames << QString("%1 %2").arg(spelling.name).arg(octave);
            mNoteFrequencies << tableFrequency(semitone);
        }
    }
    std::reverse(mNoteFrequencies.begin(), mNoteFrequencies.end());
    std::reverse(mNoteNames.begin(), mNoteNames.end());
    std::reverse(mNoteLetters.begin(), mNoteLetters.end());
    std::reverse(mOctaves.begin(), mOctaves.end());
}

void OptionsDialog::loadData()
{
    Settings& s = settings();
    mCalibrationFrequency = s.calibrationFrequency;
    mOneOneFrequency = s.baseFrequency;
    mOneOneName = s.baseNote;
    mOneOneIndex = int(mNoteNames.indexOf(mOneOneName));
    if (mOneOneIndex < 0) {
        // A hand-edited name: the note cards would read its first two
        // characters as a spelling, so the settings fall back too.
        qWarning() << "Options: the 1/1 note" << mOneOneName << "is no note name; using" << DEFAULT_NOTE_NAME;
        mOneOneName = DEFAULT_NOTE_NAME;
        mOneOneIndex = int(mNoteNames.indexOf(mOneOneName));
        s.baseNote = mOneOneName;
    }
}

float OptionsDialog::temperedFrequency(int index) const
{
    if (index < 0 || index >= mNoteFrequencies.size())
        return 0.0f;
    return mNoteFrequencies[index] * float(mCalibrationFrequency) / float(TABLE_A4);
}

void OptionsDialog::showOneOneMenus(bool split)
{
    mOneOneNoteEdit->setVisible(!split);
    mOneOneOctaveEdit->setVisible(split);
    mOneOneNoteInOctaveEdit->setVisible(split);
}

void OptionsDialog::onFurtherOptionsChanged5(bool b)
{
    settings().oneOneMenuSplitOctaves = b;
    showOneOneMenus(b);
}

void OptionsDialog::populateOneOneSplitMenu()
{
    mOneOneOctaveEdit->clear();
    mOneOneNoteInOctaveEdit->clear();
    // Every name of the table has a blank before its octave; any other name
    // is shown as the note of the index.
    QString name = mOneOneName;
    if (!name.contains(' '))
        name = mNoteNames.value(mOneOneIndex, DEFAULT_NOTE_NAME);
    const QString spelling = name.section(' ', 0, 0);
    const QString octave = name.section(' ', 1);

    mOneOneOctaveEdit->addItems(mOctaves);
    mOneOneOctaveEdit->setCurrentText(octave);

    // Octave 0 starts at A, octave 8 ends at A.
    QStringList letters = mNoteLetters;
    const qsizetype a = letters.indexOf("A");
    if (octave == LOWEST_OCTAVE)
        letters = letters.mid(0, a + 1);
    else if (octave == HIGHEST_OCTAVE)
        letters = letters.mid(a);
    mOneOneNoteInOctaveEdit->addItems(letters);
    mOneOneNoteInOctaveEdit->setCurrentText(spelling);
}

void OptionsDialog::onOneOneNoteChanged(int)
{
    if (settings().oneOneMenuSplitOctaves) {
        const QString octave = mOneOneOctaveEdit->currentText();
        QString spelling = mOneOneNoteInOctaveEdit->currentText();
        if ((octave == LOWEST_OCTAVE && !LOWEST_OCTAVE_SPELLINGS.contains(spelling))
            || (octave == HIGHEST_OCTAVE && ABOVE_HIGHEST_A.contains(spelling))) {
            spelling = "A";
            mOneOneNoteInOctaveEdit->setCurrentText(spelling);
        }
        const QString name = spelling + " " + octave;
        const int index = int(mNoteNames.indexOf(name));
        if (index < 0)
            return;
        mOneOneName = name;
        mOneOneNoteEdit->setCurrentIndex(index);
        mOneOneIndex = index;
    } else {
        const int index = mOneOneNoteEdit->currentIndex();
        if (index < 0 || index >= mNoteNames.size())
            return;
        mOneOneIndex = index;
        mOneOneName = mNoteNames[index];
    }

    Settings& s = settings();
    s.baseNote = mOneOneName;
    s.baseNoteFreqRatio = float(mOneOneFrequency / mCalibrationFrequency);

    const float tempered = temperedFrequency(mOneOneIndex);
    if (float(mOneOneFrequency) != tempered) {
        // The finished-edit steps store and send the new frequency. The
        // previous value moves along, so this is no arrow step.
        mOneOneDecimals = getFloatDecimalPrecision(tempered);
        mOneOneFreqEdit->setDecimals(mOneOneDecimals);
        mPreviousOneOneValue = tempered;
        mOneOneFreqEdit->setValue(tempered);
        emit mOneOneFreqEdit->editingFinished();
    } else {
        // The frequency stays; its marking and cents now compare with the
        // new note.
        isOneOneFreqTempered(float(mCalibrationFrequency), float(mOneOneFrequency), mOneOneIndex);
        updateCentsDisplay();
    }

    populateOneOneSplitMenu();
    updateArborView();
}

void OptionsDialog::onOneOneFreqEditValueChanged(double value)
{
    // One arrow step applies at once, without leaving the box. The decimals
    // follow when the edit finishes: changing them rewrites the text, which
    // would break a number being typed (its decimal point above all).
    const float step = std::fabs(float(value) - mPreviousOneOneValue);
    if (step > 0.99f && step < 1.01f)
        emit mOneOneFreqEdit->editingFinished();
    mPreviousOneOneValue = float(value);
}

void OptionsDialog::onOneOneFreqEditEditingFinished()
{
    // The 1/1 is judged with the transposition in force: a value at which the
    // 1/1 or the central node would be silent becomes the nearest at which
    // both sound.
    const ArborRatio& transposition = meloriaApp()->mArbor.mTranspose;
    float value = nearestSoundingOneOne(float(mOneOneFreqEdit->value()), transposition);
    if (value == 0.0f)
        value = float(mOneOneFrequency);
    // The box rounds to its decimals: what it shows is what is stored.
    showOneOneFrequency(value, oneOneDecimals(value));
    value = float(mOneOneFreqEdit->value());
    if (!soundsTransposed(value, transposition)) {
        // Nothing the box can show sounds here: the 1/1 in force stays.
        showOneOneFrequency(float(mOneOneFrequency), mOneOneDecimals);
        return;
    }

    mOneOneFrequency = value;
    settings().baseFrequency = value;
    isOneOneFreqTempered(float(mCalibrationFrequency), value, mOneOneIndex);
    const ArborEvent event(ArborEvent::SetBaseFrequency, value);
    // The player answers each 1/1 it runs with the 1/1 then in force.
    PdPlayer& player = meloriaApp()->mPlayer;
    if (player.tryQueueEventGui(&event))
        ++mOneOneAnswersAwaited;
    else
        player.queueEventGui(&event);
    updateCentsDisplay();
}

void OptionsDialog::showOneOneFrequency(float frequency, int decimals)
{
    if (decimals != mOneOneDecimals) {
        mOneOneDecimals = decimals;
        mOneOneFreqEdit->setDecimals(decimals);
    }
    // The previous value moves along, so this is no arrow step.
    mPreviousOneOneValue = frequency;
    mOneOneFreqEdit->setValue(frequency);
    mPreviousOneOneValue = float(mOneOneFreqEdit->value());
}

void OptionsDialog::onBaseFrequencyInForce(float frequency)
{
    // The player's 1/1, taken from the window or the instrument, or kept when
    // it refused the window's (sent before the arbor heard of a
    // transposition): the window shows what sounds, as the settings do (they
    // hear of it from the player too). While
    // the player has yet to answer later values of the window (arrow steps
    // in a row), an answer is no longer news: the last one settles it.
    if (mOneOneAnswersAwaited > 0 && --mOneOneAnswersAwaited > 0)
        return;
    if (frequency == float(mOneOneFrequency) || !std::isfinite(frequency))
        return;
    mOneOneFrequency = frequency;
    showOneOneFrequency(frequency, oneOneDecimals(frequency));
    isOneOneFreqTempered(float(mCalibrationFrequency), frequency, mOneOneIndex);
    updateCentsDisplay();
}

void OptionsDialog::onCalibrationFreqEditValueChanged(double value)
{
    mCalibrationFrequency = value;
    settings().calibrationFrequency = value;
    isOneOneFreqTempered(float(value), float(mOneOneFrequency), mOneOneIndex);
    // The cards are rebuilt after the spelling switch has followed.
    updateCentsDisplay();
    updateArborView();
}

bool OptionsDialog::isOneOneFreqTempered(float a4, float f, int index)
{
    const float unit = float(std::pow(10.0, -getFloatDecimalPrecision(f)));
    const float tempered = index >= 0 && index < mNoteFrequencies.size()
        ? mNoteFrequencies[index] * a4 / float(TABLE_A4)
        : 0.0f;
    const float diff = std::fabs(f - tempered);
    qDebug() << "Options: 1/1 equal tempered? " << f << tempered << diff << unit / 2.0f;

    const bool isTempered = tempered > 0.0f && unit / 2.0f > diff;
    const QString menuStyle = isTempered ? styleSheet() : QString(OFF_TEMPERED_MENU_STYLE);
    for (QComboBox* menu : {mOneOneNoteEdit, mOneOneNoteInOctaveEdit, mOneOneOctaveEdit})
        menu->setStyleSheet(menuStyle);
    mOneOneNoteLabel->setStyleSheet(isTempered ? styleSheet() : QString(OFF_TEMPERED_LABEL_STYLE));
    qDebug() << "Is equal tempered" << isTempered;
    return isTempered;
}

void OptionsDialog::updateCentsDisplay()
{
    const float tempered = mOneOneIndex >= 0 && mOneOneIndex < mNoteFrequencies.size()
        ? mNoteFrequencies[mOneOneIndex]
        : 0.0f;
    const float cents =
        float(1200.0 * std::log2(mOneOneFrequency / double(tempered) / (mCalibrationFrequency / TABLE_A4)));
    const float rounded = std::round(cents * 100.0f) / 100.0f;

    bool far = false;
    if (rounded == 0.0f) {
        mCentsDisplay->setText("0");
    } else if (!(std::fabs(rounded) <= FAR_FROM_NOTE_CENTS)) {
        // Also a frequency or calibration that gives no number.
        mCentsDisplay->setText("...");
        far = true;
    } else {
        mCentsDisplay->setText(QString(cents < 0.0f ? "-" : "+") + QString("%1").arg(std::fabs(cents), 4, 'f', 2));
    }
    settings().baseNoteSpellingOff = far;
}
