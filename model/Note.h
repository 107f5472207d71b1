#pragma once

#include <QChar>
#include <QString>

// What spelling a pitch needs from the options: the frequency of A4, the
// frequency of 1/1, the spelling of the 1/1 note ("A 4", "Bb 4": a letter, then
// " ", "#" or "b") and whether that spelling is switched off.
struct NoteTuning
{
    double calibrationFrequency = 440.0;
    double baseFrequency = 440.0;
    QString baseNote = QStringLiteral("A 4");
    bool baseNoteSpellingOff = true;

    // The options of Settings::instance(), or the defaults above when there
    // are no settings. GUI thread.
    static NoteTuning fromSettings();
};

// A spelled note: letter, accidental, octave and the deviation in cents from
// the spelled pitch, and whether it has left the spelling rules (enharmonic)
// and is spelled from its pitch. A4 is semitone 57, C4 semitone 48.
//
// A plain value that never allocates (except for its text forms). The forms
// that take a NoteTuning are pure and may run on any thread; the forms without
// it read the options through NoteTuning::fromSettings() and run on the GUI
// thread, where the note cards use them.
class Note
{
public:
    // Spells the frequency from its pitch against the calibration frequency,
    // with the base note's spelling within 50 cents of the 1/1 frequency.
    explicit Note(float freq);
    Note(float freq, const NoteTuning& tuning);
    // Spells the pitch semitone + cents / 100, without the base note.
    Note(int semitone, int cents);
    // Reads "A4", "B3b", "c-1#" (letter, octave, accidental) and sets the cents.
    Note(const QString& text, int cents);

    // Letter C, natural, octave 0, not enharmonic; the cents stay.
    void init();
    void storeFromFreq(float freq);
    void storeFromFreq(float freq, const NoteTuning& tuning);
    // Spells a semitone pitch: the nearest semitone (cents above -49.5 and up
    // to 50.5), sharps for C#, F# and G#, flats for Eb and Bb. With useBaseNote
    // the letter and accidental come from the base note's spelling (unless it
    // is switched off). A pitch that is not a finite number within a million
    // semitones leaves the note as it is, with 0 cents.
    void storeFromSemitone(float semitone, bool useBaseNote);
    void storeFromSemitone(float semitone, bool useBaseNote, const NoteTuning& tuning);
    void storeFromString(const QString& text);

    // 'C' to 'B'; the character of code 0 for a letter outside 0 to 6.
    QChar noteLetter() const;
    // Letter, accidental ("bb", "b", "", "#", "##") and octave, as "Bb3".
    QString noteSpelling() const;
    float toSemitonePitch() const;
    // A4 at 440 Hz, whatever the calibration.
    float toFrequency() const;
    void makeEnharmonic() { mEnharmonic = true; }

    // Moves the note by the interval of a signed prime step, keeping the
    // cents: by the interval's letters with the accidental that gives the
    // right pitch, or from the frequency once the note is enharmonic or would
    // need more than a double sharp or flat. A number that is no signed prime
    // leaves the note as it is.
    void addInterval(int prime);
    void addInterval(int prime, const NoteTuning& tuning);
    // Adds cents; leaving the range above -49.5 and up to 50.5 re-spells the
    // note from its pitch and makes it enharmonic.
    void addCents(float cents);

    int mLetter = 0;        // 0 to 6 for C, D, E, F, G, A, B
    float mCents = 0.0f;
    int mAccidental = 0;    // -2 to +2
    int mOctave = 0;
    bool mEnharmonic = false;
};
