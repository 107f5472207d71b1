/*
 * Unit tests for Note and NoteInterval. They cover how a frequency or a semitone pitch is spelled
 * as a letter, accidental and octave with leftover cents; how signed prime steps become intervals;
 * how note and interval texts are read; and how bad input falls back. a440 supplies a tuning with
 * A4 at 440 Hz for both calibration and the 1/1. spell rebuilds a path's note step by step and
 * then corrects it to the exact ratio, which lets the prime-step tables check spelling and cents
 * together. Table cases run under SCOPED_TRACE so a failure names its input.
 */
#include "core/Settings.h"
#include "model/ArborPath.h"
#include "model/ArborRatio.h"
#include "model/Note.h"
#include "model/NoteInterval.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testsupport;

namespace {

// baseNote "A 4" names the same pitch as the 440 Hz base, so the base-note spelling and the
// spelling from the pitch agree.
NoteTuning a440()
{
    NoteTuning tuning;
    tuning.calibrationFrequency = 440.0;
    tuning.baseFrequency = 440.0;
    tuning.baseNote = "A 4";
    tuning.baseNoteSpellingOff = false;
    return tuning;
}

// Names the ratio of a path the way a note card does: the 1/1 note, one
// interval per step, then the cents that make the pitch exact.
Note spell(const QString& pathText, const NoteTuning& tuning)
{
    const ArborPathUnlimited path(pathText);
    Note note(float(tuning.baseFrequency), tuning);
    // Each step adds the interval of its signed prime; as IntervalsFromA4 shows, a value that is
    // no signed prime changes nothing.
    for (int step : path.toList())
        note.addInterval(step, tuning);
    const ArborRatio ratio = path.toRatio();
    // The exact frequency of the ratio: a ratio of 3/2 on a 440 Hz base gives 660 Hz.
    const float freq = float(tuning.baseFrequency) * (float(ratio.numerator()) / float(ratio.denominator()));
    const Note exact(freq, tuning);
    // The gap in semitones between the exact pitch and the spelled one, times 100, becomes the
    // cents; a pitch 0.13686 semitones below the spelling adds -13.686 cents.
    note.addCents((exact.toSemitonePitch() - note.toSemitonePitch()) * 100.0f);
    return note;
}

} // namespace

TEST(NoteTest, SpellsFrequencies)
{
    // Semitone pitch counts from C0 = 0, so A4 is 4 * 12 + 9 = 57.
    const Note a4(440.0f, a440());
    EXPECT_EQ(a4.noteSpelling(), "A4");
    EXPECT_NEAR(a4.mCents, 0.0f, 0.001f);
    EXPECT_NEAR(a4.toSemitonePitch(), 57.0f, 0.0001f);
    EXPECT_FALSE(a4.mEnharmonic);

    const Note c4(261.6256f, a440());
    EXPECT_EQ(c4.noteSpelling(), "C4");
    EXPECT_NEAR(c4.mCents, 0.0f, 0.01f);

    // Three tenths of a semitone below A3 stays spelled A3 with -30 cents rather than moving to
    // the lower note.
    const Note below(0.5f * 440.0f * std::pow(2.0f, -0.3f / 12.0f), a440());
    EXPECT_EQ(below.noteSpelling(), "A3");
    EXPECT_NEAR(below.mCents, -30.0f, 0.01f);
    EXPECT_NEAR(below.toFrequency(), 220.0f * std::pow(2.0f, -0.3f / 12.0f), 0.01f);
}

TEST(NoteTest, SpellsSemitonePitches)
{
    struct Case { float pitch; QString spelling; float cents; };
    // Cents stay within half a semitone of the spelled note, and an exact half goes to the lower
    // note: 57.6 gives Bb4 at -40, but 57.5 stays A4 at +50. The same holds below zero, where -0.5
    // gives B-1 at +50.
    const QList<Case> cases = {
        {57.6f, "Bb4", -40.0f},
        {57.5f, "A4", 50.0f},
        {48.0f, "C4", 0.0f},
        {49.0f, "C#4", 0.0f},
        {51.0f, "Eb4", 0.0f},
        {54.0f, "F#4", 0.0f},
        {56.0f, "G#4", 0.0f},
        {58.0f, "Bb4", 0.0f},
        {0.0f, "C0", 0.0f},
        {-0.3f, "C0", -30.0f},
        {-0.5f, "B-1", 50.0f},
        {-1.0f, "B-1", 0.0f},
        {-12.0f, "C-1", 0.0f},
        {-12.5f, "B-2", 50.0f},
        {-13.6f, "Bb-2", 40.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        Note note(0, 0);
        note.storeFromSemitone(c.pitch, false, a440());
        EXPECT_EQ(note.noteSpelling(), c.spelling);
        EXPECT_NEAR(note.mCents, c.cents, 0.01f);
        EXPECT_NEAR(note.toSemitonePitch(), c.pitch, 0.0001f);
    }
    // Note(57, 60) reads 57 as the semitone and 60 as cents, matching the 57.6 case: Bb4 at -40.
    EXPECT_EQ(Note(57, 60).noteSpelling(), "Bb4");
    EXPECT_NEAR(Note(57, 60).mCents, -40.0f, 0.01f);
}

TEST(NoteTest, BaseNoteSpellingNearTheOneOne)
{
    NoteTuning tuning = a440();
    tuning.baseFrequency = 440.0 * std::pow(2.0, 1.0 / 12.0); // B flat
    tuning.baseNote = "A# 4";
    const float base = float(tuning.baseFrequency);

    EXPECT_EQ(Note(base, tuning).noteSpelling(), "A#4");
    EXPECT_EQ(Note(base * 1.02f, tuning).noteSpelling(), "A#4");  // 34 cents above
    EXPECT_EQ(Note(base * 1.04f, tuning).noteSpelling(), "B4");   // 68 cents: from the pitch
    // With the switch on, baseNote is ignored and the spelling from the pitch, Bb4, appears.
    tuning.baseNoteSpellingOff = true;
    EXPECT_EQ(Note(base, tuning).noteSpelling(), "Bb4");

    // Only a letter "A" to "G" and an accidental " ", "#" or "b" are taken;
    // anything else leaves the spelling from the pitch (B flat) in place.
    tuning.baseNoteSpellingOff = false;
    struct Case { QString baseNote; QString spelling; };
    // An invalid or lowercase letter keeps the pitch's letter B while its accidental is still
    // taken, so "x# 4" and "a# 4" give B#4. Every result is printed in octave 4 here.
    const QList<Case> cases = {
        {"Bb 4", "Bb4"}, {"x# 4", "B#4"}, {"C", "Cb4"}, {"", "Bb4"}, {"B 4", "B4"}, {"a# 4", "B#4"}, {"G?", "Gb4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseNote.toStdString());
        tuning.baseNote = c.baseNote;
        Note note(0, 0);
        note.storeFromSemitone(58.0f, true, tuning);
        EXPECT_EQ(note.noteSpelling(), c.spelling);
    }
}

TEST(NoteTest, ThinFormsFollowTheSettings)
{
    Settings settings;
    settings.calibrationFrequency = 440.0;
    settings.baseFrequency = 440.0 * std::pow(2.0, 3.0 / 12.0); // C5
    settings.baseNote = "B# 4";
    settings.baseNoteSpellingOff = false;
    // The base note's B# replaces the C spelling of the base frequency.
    EXPECT_EQ(Note(float(settings.baseFrequency)).noteSpelling(), "B#5");
    settings.baseNoteSpellingOff = true;
    EXPECT_EQ(Note(float(settings.baseFrequency)).noteSpelling(), "C5");
    settings.calibrationFrequency = 415.0;
    // The calibration frequency moves the reference, so 415 Hz now reads as A4.
    EXPECT_EQ(Note(415.0f).noteSpelling(), "A4");
}

TEST(NoteTest, EveryPrimeStepFromA4)
{
    struct Case { QString path; QString spelling; float cents; };
    const QList<Case> cases = {
        {"/", "A4", 0.0f},
        {"/2", "A5", 0.0f},        {"/-2", "A3", 0.0f},
        {"/3", "E5", 1.955f},      {"/-3", "D4", -1.955f},
        {"/5", "C#5", -13.686f},   {"/-5", "F4", 13.686f},
        {"/7", "G5", -31.174f},    {"/-7", "B3", 31.174f},
        {"/11", "D#5", -48.682f},  {"/-11", "Eb4", 48.682f},
        {"/13", "F5", 40.528f},    {"/-13", "C#4", -40.528f},
        {"/17", "Bb4", 4.955f},    {"/-17", "G#4", -4.955f},
        {"/19", "C5", -2.487f},    {"/-19", "F#4", 2.487f},
        {"/23", "D#5", 28.274f},   {"/-23", "Eb4", -28.274f},
        {"/29", "G5", 29.577f},    {"/-29", "B3", -29.577f},
        {"/31", "G#5", 45.036f},   {"/-31", "Bb3", -45.036f},
        {"/3/3", "B5", 3.91f},
        {"/3/5", "G#5", -11.731f},
        {"/5/5/5", "G##5", -41.059f},
        {"/-3/-3/-3/-3", "F2", -7.82f},
        {"/3/3/3/3/3/3/3", "A#8", 13.685f},
        {"/2/2/-2/-2/-2/-2/-2", "A1", 0.0f},
    };
    // Every case here, up to G##5, stays within the rule system, so none is marked enharmonic.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Note note = spell(c.path, a440());
        EXPECT_EQ(note.noteSpelling(), c.spelling);
        EXPECT_NEAR(note.mCents, c.cents, 0.02f);
        EXPECT_FALSE(note.mEnharmonic);
    }
}

TEST(NoteTest, IntervalsFromA4)
{
    struct Case { int prime; QString spelling; };
    const QList<Case> cases = {
        {3, "E5"}, {5, "C#5"}, {-3, "D4"}, {2, "A5"}, {-2, "A3"}, {-31, "Bb3"}, {11, "D#5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prime);
        Note note(440.0f, a440());
        note.addInterval(c.prime, a440());
        EXPECT_EQ(note.noteSpelling(), c.spelling);
        EXPECT_FALSE(note.mEnharmonic);
    }
    // A number that is no signed prime leaves the note alone.
    for (int junk : {0, 1, -1, 4, 37, std::numeric_limits<int>::min()}) {
        Note note(440.0f, a440());
        note.addInterval(junk, a440());
        EXPECT_EQ(note.noteSpelling(), "A4");
    }
}

TEST(NoteTest, LeavesTheRulesBeyondDoubleAccidentals)
{
    Note note("B4##", 0);
    EXPECT_EQ(note.noteSpelling(), "B##4");
    // A fifth above B##4 would need F triple sharp, so the note falls back to the enharmonic G#5,
    // sets mEnharmonic, and its cents stay 0.
    note.addInterval(3, a440());
    EXPECT_EQ(note.noteSpelling(), "G#5");
    EXPECT_TRUE(note.mEnharmonic);
    EXPECT_NEAR(note.mCents, 0.0f, 0.001f);

    // From now on the frequency decides: G#5 times 5/4 is 13.7 cents below C6.
    note.addInterval(5, a440());
    EXPECT_EQ(note.noteSpelling(), "C6");
    EXPECT_NEAR(note.mCents, -13.686f, 0.02f);
    EXPECT_TRUE(note.mEnharmonic);

    // Four major thirds down from A4 would need G triple flat.
    const Note far = spell("/-5/-5/-5/-5", a440());
    EXPECT_TRUE(far.mEnharmonic);
    EXPECT_EQ(far.noteSpelling(), "F#3");
    EXPECT_NEAR(far.mCents, -45.255f, 0.02f);
    const Note up = spell("/5/5/5/5", a440());
    EXPECT_TRUE(up.mEnharmonic);
    EXPECT_EQ(up.noteSpelling(), "C6");
    EXPECT_NEAR(up.mCents, 45.255f, 0.02f);
}

TEST(NoteTest, AddingCents)
{
    {
        Note note(440.0f, a440());
        MessageCapture messages;
        // 60 cents is past half a semitone, so the note moves up to Bb4 with 60 - 100 = -40 cents
        // and two messages are printed.
        note.addCents(60.0f);
        EXPECT_EQ(note.noteSpelling(), "Bb4");
        EXPECT_NEAR(note.mCents, -40.0f, 0.01f);
        EXPECT_TRUE(note.mEnharmonic);
        EXPECT_EQ(messages.messages(),
                  (QStringList{"Note:addCents - breaking out of rule system @ mCents 60",
                               ">50 ct -> Note displayed as enharmonic"}));
    }
    struct Case { float cents; QString spelling; float result; bool enharmonic; };
    // 50.5 and -49 stay at A4 unchanged. -60 moves down to G#4 with -60 + 100 = 40. -150 goes two
    // semitones down to G4 with 50 left, and 250 goes two up to B4 with 50 left. Only the cases
    // that move print messages.
    const QList<Case> cases = {
        {50.5f, "A4", 50.5f, false},
        {-49.0f, "A4", -49.0f, false},
        {-60.0f, "G#4", 40.0f, true},
        {-150.0f, "G4", 50.0f, true},
        {250.0f, "B4", 50.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cents);
        Note note(440.0f, a440());
        MessageCapture messages;
        note.addCents(c.cents);
        EXPECT_EQ(note.noteSpelling(), c.spelling);
        EXPECT_NEAR(note.mCents, c.result, 0.01f);
        EXPECT_EQ(note.mEnharmonic, c.enharmonic);
        EXPECT_EQ(messages.messages().size(), c.enharmonic ? 2 : 0);
    }
}

TEST(NoteTest, ReadsAndWritesNoteTexts)
{
    struct Case { QString text; QString spelling; };
    // The text is letter, optional octave, then accidentals, and lowercase letters are accepted. A
    // missing octave is 0 ("g##" gives G##0); an unknown letter becomes C ("x5" gives C5);
    // trailing junk is dropped ("A4x" gives A4).
    const QList<Case> cases = {
        {"A4", "A4"},   {"B3b", "Bb3"}, {"c-1#", "C#-1"}, {"g##", "G##0"}, {"e5bb", "Ebb5"},
        {"x5", "C5"},   {"", "C0"},     {"A4x", "A4"},    {"d--", "D0"},  {"F12#", "F#12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const Note note(c.text, 7);
        EXPECT_EQ(note.noteSpelling(), c.spelling);
        // The second constructor argument becomes mCents exactly.
        EXPECT_EQ(note.mCents, 7.0f);
    }
    Note bad("A4", 0);
    // A letter index outside 0 to 6 has no letter and yields QChar(0).
    bad.mLetter = 7;
    EXPECT_EQ(bad.noteLetter(), QChar(0));
    bad.mLetter = -1;
    EXPECT_EQ(bad.noteLetter(), QChar(0));
    EXPECT_EQ(Note("B3b", 0).noteLetter(), QChar('B'));
}

TEST(NoteTest, FrequenciesThatAreNoPitch)
{
    // Zero, negative and non-finite frequencies (a zero ratio, a broken
    // option) leave the note at C0 instead of converting nonsense to ints.
    for (float freq : {0.0f, -440.0f, std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(freq);
        const Note note(freq, a440());
        EXPECT_EQ(note.noteSpelling(), "C0");
        EXPECT_EQ(note.mCents, 0.0f);
    }
    NoteTuning broken = a440();
    broken.calibrationFrequency = 0.0;
    // A zero calibration frequency also leaves the note at C0.
    EXPECT_EQ(Note(440.0f, broken).noteSpelling(), "C0");
}

TEST(NoteIntervalTest, ReadsAndWritesTexts)
{
    struct Case { QString text; int direction; int steps; int quality; int distance; QString printed; };
    // Quality is the offset in semitones from the major or perfect size: m7 is 11 - 1 = 10, dim7
    // is 11 - 2 = 9, dim5 is 7 - 1 = 6, and -dim4 is -(5 - 1) = -4. A missing or unknown quality
    // reads as major ("x3" and "3" give M3). Text without a number gives steps -1 and distance 0.
    const QList<Case> cases = {
        {"p8", 1, 7, 0, 12, "p8"},
        {"p5", 1, 4, 0, 7, "p5"},
        {"M3", 1, 2, 0, 4, "M3"},
        {"m7", 1, 6, -1, 10, "m7"},
        {"aug4", 1, 3, 1, 6, "aug4"},
        {"-m3", -1, 2, -1, -3, "-m3"},
        {"dim5", 1, 4, -1, 6, "dim5"},
        {"dim7", 1, 6, -2, 9, "dim7"},
        {"-dim4", -1, 3, -1, -4, "-dim4"},
        {"p1", 1, 0, 0, 0, "p1"},
        {"M9", 1, 8, 0, 0, "9"},
        {"dim9", 1, 8, 0, 0, "9"},
        {"aug9", 1, 8, 1, 1, "aug9"},
        {"x3", 1, 2, 0, 4, "M3"},
        {"3", 1, 2, 0, 4, "M3"},
        {"m", 1, -1, 0, 0, "0"},
        {"", 1, -1, 0, 0, "0"},
        {"-", -1, -1, 0, 0, "-0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const NoteInterval interval(c.text);
        EXPECT_EQ(interval.mDirection, c.direction);
        EXPECT_EQ(interval.mLetterSteps, c.steps);
        EXPECT_EQ(interval.mQuality, c.quality);
        EXPECT_EQ(interval.mOctaves, 0);
        EXPECT_EQ(interval.toSemitoneDistance(), c.distance);
        EXPECT_EQ(interval.toString(), c.printed);
    }
    NoteInterval octaves("M3");
    octaves.mOctaves = 2;
    // Each octave adds 12: M3 with two octaves is 4 + 24 = 28.
    EXPECT_EQ(octaves.toSemitoneDistance(), 28);
    octaves.storeFromString("-p5");
    // storeFromString leaves mOctaves at 2, so -p5 gives -(7 + 24) = -31.
    EXPECT_EQ(octaves.toSemitoneDistance(), -31);
}

TEST(NoteIntervalTest, IntervalsOfThePrimes)
{
    struct Case { int prime; QString text; int steps; int distance; };
    const QList<Case> cases = {
        {2, "p8", 7, 12},   {3, "p5", 4, 7},    {5, "M3", 2, 4},    {7, "m7", 6, 10},
        {11, "aug4", 3, 6}, {13, "m6", 5, 8},   {17, "m2", 1, 1},   {19, "m3", 2, 3},
        {23, "aug4", 3, 6}, {29, "m7", 6, 10},  {31, "M7", 6, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prime);
        const NoteInterval up(c.prime);
        EXPECT_EQ(up.toString(), c.text);
        EXPECT_EQ(up.mLetterSteps, c.steps);
        EXPECT_EQ(up.toSemitoneDistance(), c.distance);
        const NoteInterval down(-c.prime);
        // A negative prime gives the same interval with direction -1: printed with "-", and with
        // the distance negated.
        EXPECT_EQ(down.toString(), "-" + c.text);
        EXPECT_EQ(down.toSemitoneDistance(), -c.distance);
    }
    for (int junk : {0, 1, 4, 37, -1, -4, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(junk);
        const NoteInterval interval(junk);
        EXPECT_EQ(interval.mLetterSteps, -1);
        EXPECT_EQ(interval.toSemitoneDistance(), 0);
        // Anything that is no signed prime gets steps -1 and distance 0; only the sign still sets
        // the direction.
        EXPECT_EQ(interval.mDirection, junk < 0 ? -1 : 1);
    }
}
