#pragma once

#include <QString>
#include <QStringView>

// The interval that one signed prime step of the arbor stands for, as a
// musician names it: a quality ("dim", "m", "M", "p", "aug") and a number,
// up or down ("-m3"). A plain value that never allocates (except for its text
// form); pure, so any thread may use it.
class NoteInterval
{
public:
    // Reads the text form (see storeFromString).
    explicit NoteInterval(const QString& text);
    // The interval of a signed prime step: 3 is "p5", -19 is "-m3". Any other
    // number gives no letter steps and a distance of 0.
    explicit NoteInterval(int prime);

    // Up, no octaves, the unison.
    void init();
    // "-" in front means down; the last character is the interval number
    // (1 to 9); the rest is the quality, compared exactly. Parts that do not
    // match leave what they would set (the number gives -1 letter steps).
    void storeFromString(const QString& text);
    void storeFromPrime(int prime);

    // (base + 12 * octaves + quality) * direction, with base the semitones of
    // the major or perfect interval of the letter steps (0 when there is none).
    int toSemitoneDistance() const;
    // "-" when down, the quality, the number: "-m3", "aug4".
    QString toString() const;

    // The text of a signed prime step's interval ("" or "-" for no prime).
    static QStringView textForPrime(int prime);

private:
    void storeFromText(QStringView text);

public:
    int mDirection = 1;     // +1 up, -1 down
    int mOctaves = 0;       // whole octaves added
    int mLetterSteps = 0;   // interval number - 1; -1 when there is no number
    int mQuality = 0;       // relative to major or perfect: -2, -1, 0, +1
};
