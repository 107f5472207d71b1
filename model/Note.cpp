/*
 * Spells pitches as letter, accidental, octave and cents, and moves spelled notes by the intervals
 * of prime steps. Frequencies become fractional semitone pitches (A4 = 57) through logarithms
 * against a NoteTuning. storeFromSemitone rounds a pitch to the nearest semitone and spells it
 * from pitch-class tables, optionally taking the letter and accidental of the base note.
 * addInterval steps letters with a NoteInterval and solves for the accidental, falling back to
 * spelling from the pitch and setting mEnharmonic once the accidental would pass a double sharp or
 * flat. addCents falls back the same way.
 */
#include "model/Note.h"

#include "core/Settings.h"
#include "model/ArborConstants.h"
#include "model/ArborPath.h"
#include "model/ArborRatio.h"
#include "model/NoteInterval.h"

#include <QDebug>

#include <cmath>

namespace {

// The index of a character is the note's mLetter; find maps a letter character back to that index.
constexpr char LETTERS[] = "CDEFGAB";
constexpr int NATURALS[7] = {0, 2, 4, 5, 7, 9, 11};
// Letter and accidental of each pitch class.
constexpr int CLASS_LETTERS[12] = {0, 0, 1, 2, 2, 3, 3, 4, 4, 5, 6, 6};
// The -1 entries spell Eb and Bb as flats, and the +1 entries spell C#, F# and G# as sharps.
constexpr int CLASS_ACCIDENTALS[12] = {0, 1, 0, -1, 0, 0, 1, 0, 1, 0, -1, 0};
// Pitches beyond this are no notes; it keeps every conversion to int defined.
constexpr float MAX_PITCH = 1.0e6f;
constexpr float SEMITONE = 1.0594631f;

int natural(int letter)
{
    return letter >= 0 && letter < 7 ? NATURALS[letter] : 0;
}

float frequencyOfPitch(float pitch)
{
    // Pitch 57 gives 440 Hz; pitch 69 gives about 880 Hz.
    return 440.0f * std::pow(SEMITONE, pitch - 57.0f);
}

// The pitch of a frequency against the calibration, and whether it lies
// within 50 cents of the 1/1 frequency. Logarithms in double precision.
float pitchOfFrequency(float freq, const NoteTuning& tuning, bool& nearBase)
{
    nearBase = std::fabs(1200.0 * std::log2(double(freq) / tuning.baseFrequency)) < 50.0;
    // Example: 880 Hz with calibration 440 gives 12 * 1 + 57 = 69.
    return float(12.0 * std::log2(double(freq) / tuning.calibrationFrequency) + 57.0);
}

} // namespace

NoteTuning NoteTuning::fromSettings()
{
    NoteTuning tuning;
    if (const Settings* settings = Settings::instance()) {
        tuning.calibrationFrequency = settings->calibrationFrequency;
        tuning.baseFrequency = settings->baseFrequency;
        tuning.baseNote = settings->baseNote;
        tuning.baseNoteSpellingOff = settings->baseNoteSpellingOff;
    }
    return tuning;
}

Note::Note(float freq)
    : Note(freq, NoteTuning::fromSettings())
{
}

Note::Note(float freq, const NoteTuning& tuning)
{
    // init sets every field but mCents, which keeps its member initializer.
    init();
    storeFromFreq(freq, tuning);
}

Note::Note(int semitone, int cents)
{
    init();
    // Uses the default tuning without the base note, so Note(57, 0) is A4.
    storeFromSemitone(float(semitone) + float(cents) / 100.0f, false, NoteTuning());
}

Note::Note(const QString& text, int cents)
{
    init();
    storeFromString(text);
    mCents = float(cents);
}

void Note::init()
{
    mLetter = 0;
    mAccidental = 0;
    mOctave = 0;
    mEnharmonic = false;
}

void Note::storeFromFreq(float freq)
{
    storeFromFreq(freq, NoteTuning::fromSettings());
}

void Note::storeFromFreq(float freq, const NoteTuning& tuning)
{
    bool nearBase = false;
    const float pitch = pitchOfFrequency(freq, tuning, nearBase);
    storeFromSemitone(pitch, nearBase, tuning);
}

void Note::storeFromSemitone(float semitone, bool useBaseNote)
{
    if (useBaseNote)
        storeFromSemitone(semitone, true, NoteTuning::fromSettings());
    else
        storeFromSemitone(semitone, false, NoteTuning());
}

void Note::storeFromSemitone(float semitone, bool useBaseNote, const NoteTuning& tuning)
{
    float s = semitone;
    // Written negated so that NaN fails as well and every later conversion to int stays defined.
    if (!(std::fabs(s) <= MAX_PITCH)) {
        qDebug() << "Note: no pitch to spell:" << s;
        mCents = 0.0f;
        return;
    }
    // trunc rounds toward zero, so negative pitches give negative cents. Example 57.6: 60 cents is
    // above 50.5, so the cents become -40 and s becomes 58.6, which spells Bb4 at -40 cents.
    float cents = (s - std::trunc(s)) * 100.0f;
    if (cents > 50.5f) {
        cents -= 100.0f;
        s += 1.0f;
    } else if (cents <= -49.5f) {
        cents += 100.0f;
        s -= 1.0f;
    }
    mCents = cents;
    // For negative s, subtracting 11 before truncating rounds down: -1 gives octave -1 (B-1), and
    // -13 gives -2.
    mOctave = s >= 0.0f ? int(std::trunc(s / 12.0f)) : int(std::trunc((s - 11.0f) / 12.0f));
    // C++ % keeps the sign of s, so negative remainders are moved into 0 to 11.
    int pitchClass = int(std::trunc(s)) % 12;
    if (pitchClass < 0)
        pitchClass += 12;
    mLetter = CLASS_LETTERS[pitchClass];
    mAccidental = CLASS_ACCIDENTALS[pitchClass];

    // Only the letter and accidental are taken from the base note; octave and cents stay from the
    // pitch.
    if (useBaseNote && !tuning.baseNoteSpellingOff) {
        const QString& base = tuning.baseNote;
        if (!base.isEmpty()) {
            const char16_t letter = base.at(0).unicode();
            if (letter >= u'A' && letter <= u'G')
                mLetter = int(std::char_traits<char>::find(LETTERS, 7, char(letter)) - LETTERS);
        }
        if (base.size() > 1) {
            switch (base.at(1).unicode()) {
            // A blank means natural; any other character keeps the table's accidental.
            case u' ': mAccidental = 0; break;
            case u'#': mAccidental = 1; break;
            case u'b': mAccidental = -1; break;
            default: break;
            }
        }
    }
}

void Note::storeFromString(const QString& text)
{
    QStringView rest(text);
    if (!rest.isEmpty()) {
        const char16_t letter = rest.front().toLower().unicode();
        // Lower-casing accepts both cases; a character outside a to g keeps the old letter but is
        // still skipped.
        if (letter >= u'a' && letter <= u'g')
            mLetter = int(std::char_traits<char>::find(LETTERS, 7, char(letter - u'a' + u'A')) - LETTERS);
        rest = rest.mid(1);
    }
    qsizetype digits = 0;
    // Example "c-1#": letter C, the run "-1" gives octave -1, and "#" is left as the accidental.
    while (digits < rest.size()
           && (rest.at(digits) == QLatin1Char('-')
               || (rest.at(digits) >= QLatin1Char('0') && rest.at(digits) <= QLatin1Char('9'))))
        ++digits;
    bool ok = false;
    const int octave = rest.left(digits).toInt(&ok, 10);
    // A run that toInt rejects, such as "4-" or an empty run, gives octave 0.
    mOctave = ok ? octave : 0;
    rest = rest.mid(digits);
    // The rest must match exactly; anything else, including trailing text, means natural.
    if (rest == QLatin1String("bb"))
        mAccidental = -2;
    else if (rest == QLatin1String("b"))
        mAccidental = -1;
    else if (rest == QLatin1String("#"))
        mAccidental = 1;
    else if (rest == QLatin1String("##"))
        mAccidental = 2;
    else
        mAccidental = 0;
}

QChar Note::noteLetter() const
{
    return mLetter >= 0 && mLetter < 7 ? QChar(QLatin1Char(LETTERS[mLetter])) : QChar(0);
}

QString Note::noteSpelling() const
{
    QString text(noteLetter());
    switch (mAccidental) {
    case -2: text += QLatin1String("bb"); break;
    case -1: text += QLatin1String("b"); break;
    case 1: text += QLatin1String("#"); break;
    case 2: text += QLatin1String("##"); break;
    default: break;
    }
    text += QString::number(mOctave);
    return text;
}

float Note::toSemitonePitch() const
{
    // Example Bb3: 11 + 36 - 1 = 46 semitones.
    return float(natural(mLetter) + 12 * mOctave + mAccidental) + mCents / 100.0f;
}

float Note::toFrequency() const
{
    return frequencyOfPitch(toSemitonePitch());
}

void Note::addInterval(int prime)
{
    addInterval(prime, NoteTuning::fromSettings());
}

void Note::addInterval(int prime, const NoteTuning& tuning)
{
    if (!ArborConstants::isValidPrime(prime))
        return;
    const NoteInterval interval(prime);

    // Once enharmonic, the note moves by the step's exact ratio, taken from a one-step path. The
    // frequency is computed from A4 = 440 and then pitched again against the tuning.
    if (mEnharmonic) {
        // Spelled from the frequency: multiply by the step's ratio.
        const ArborRatio step(ArborPath(static_cast<signed char>(prime)));
        const float freq = frequencyOfPitch(toSemitonePitch())
                         * (float(step.numerator()) / float(step.denominator()));
        bool nearBase = false;
        const float pitch = pitchOfFrequency(freq, tuning, nearBase);
        storeFromSemitone(pitch, nearBase, tuning);
        return;
    }

    const int letter = mLetter;
    const int accidental = mAccidental;
    const int octave = mOctave;
    const float cents = mCents;

    // The old pitch is rounded to a whole semitone, so cents do not change the accidental found
    // below.
    const int pitch = int(std::round(float(natural(letter) + 12 * octave + accidental) + cents / 100.0f));
    const int x = letter + interval.mDirection * interval.mLetterSteps;
    const int y = (octave < 0 || (octave == 0 && x < 0)) ? x - 6 : x;
    // Example C4 plus the prime 3 (p5: four letter steps, distance 7): x = 4, y = 4, newOctave =
    // trunc(4 + 4/7) = 4, and the letter is G.
    const int newOctave = int(std::trunc(float(octave)
                                         + (float(interval.mDirection * interval.mOctaves) + float(y) / 7.0f)));
    int newLetter = x % 7;
    if (newLetter < 0)
        newLetter += 7;
    const int distance = interval.toSemitoneDistance();
    const int newPitch = int(std::round(cents / 100.0f + float(accidental + 12 * newOctave + natural(newLetter))));
    // The accidental that makes the new spelled pitch equal the old pitch plus the distance. For
    // C4 to G4: 0 + 7 + 48 - 55 = 0.
    const int newAccidental = accidental + distance + pitch - newPitch;

    // Beyond a double sharp or flat the note is spelled from its pitch without the base note, and
    // later steps follow the frequency.
    if (newAccidental < -2 || newAccidental > 2) {
        storeFromSemitone(cents / 100.0f + float(natural(newLetter) + newAccidental + 12 * newOctave), false, tuning);
        mEnharmonic = true;
        return;
    }
    mLetter = newLetter;
    mAccidental = newAccidental;
    mOctave = newOctave;
}

void Note::addCents(float cents)
{
    mCents += cents;
    // The same asymmetric range as storeFromSemitone, so in-range cents keep the spelling.
    if (mCents > -49.5f && mCents <= 50.5f)
        return;
    qDebug() << "Note:addCents - breaking out of rule system @ mCents" << mCents;
    storeFromSemitone(toSemitonePitch(), false, NoteTuning());
    mEnharmonic = true;
    qDebug() << ">50 ct -> Note displayed as enharmonic";
}
