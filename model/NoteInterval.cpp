/*
 * Maps prime steps to interval names and interval names to semitone distances. A prime is looked
 * up in a fixed text table and then read by the same parser as user text, storeFromText, which
 * sets direction, letter steps and quality. toSemitoneDistance and toString read those fields
 * back. In this file only init sets mOctaves.
 */
#include "model/NoteInterval.h"

namespace {

// Semitones of the major or perfect interval for 0 to 7 letter steps.
constexpr int BASE_SEMITONES[8] = {0, 2, 4, 5, 7, 9, 11, 12};

bool hasLetterSteps(int steps)
{
    return steps >= 0 && steps <= 7;
}

// Seconds, thirds, sixths and sevenths; the others (unison, fourth, fifth,
// octave) are perfect.
bool isImperfect(int steps)
{
    return steps == 1 || steps == 2 || steps == 5 || steps == 6;
}

} // namespace

NoteInterval::NoteInterval(const QString& text)
{
    init();
    storeFromString(text);
}

NoteInterval::NoteInterval(int prime)
{
    init();
    storeFromPrime(prime);
}

void NoteInterval::init()
{
    mDirection = 1;
    mOctaves = 0;
    mLetterSteps = 0;
    mQuality = 0;
}

void NoteInterval::storeFromString(const QString& text)
{
    storeFromText(text);
}

void NoteInterval::storeFromText(QStringView text)
{
    QStringView rest = text;
    if (rest.startsWith(QLatin1Char('-'))) {
        mDirection = -1;
        rest = rest.mid(1);
    } else {
        mDirection = 1;
    }

    mLetterSteps = -1;
    if (!rest.isEmpty()) {
        const QChar last = rest.back();
        if (last >= QLatin1Char('0') && last <= QLatin1Char('9'))
            mLetterSteps = last.unicode() - '0' - 1;
        // The last character is dropped even when it is not a digit.
        rest.chop(1);
    }

    if (rest == QLatin1String("dim")) {
        // A diminished imperfect interval lies two below major, and a diminished perfect one lies
        // one below perfect; without valid letter steps the quality is left as it was.
        if (hasLetterSteps(mLetterSteps))
            mQuality = isImperfect(mLetterSteps) ? -2 : -1;
    } else if (rest == QLatin1String("m")) {
        mQuality = -1;
    } else if (rest == QLatin1String("M") || rest == QLatin1String("p")) {
        mQuality = 0;
    } else if (rest == QLatin1String("aug")) {
        mQuality = 1;
    }
}

QStringView NoteInterval::textForPrime(int prime)
{
    // The text of each prime, with and without the leading "-"; every other
    // number gives the empty text (or "-" alone).
    static constexpr const char16_t* TEXTS[32] = {
        u"-", u"-", u"-p8", u"-p5", u"-", u"-M3", u"-", u"-m7", u"-", u"-", u"-", u"-aug4",
        u"-", u"-m6", u"-", u"-", u"-", u"-m2", u"-", u"-m3", u"-", u"-", u"-", u"-aug4",
        u"-", u"-", u"-", u"-", u"-", u"-m7", u"-", u"-M7"};
    // Negating in unsigned arithmetic gives a magnitude even for the most negative int.
    const unsigned magnitude = prime < 0 ? 0u - unsigned(prime) : unsigned(prime);
    const QStringView text = magnitude < 32 ? QStringView(TEXTS[magnitude]) : QStringView(u"-");
    // Dropping the leading "-" gives the upward text: -19 reads "-m3" and 19 reads "m3".
    return prime < 0 ? text : text.mid(1);
}

void NoteInterval::storeFromPrime(int prime)
{
    storeFromText(textForPrime(prime));
}

int NoteInterval::toSemitoneDistance() const
{
    const int base = hasLetterSteps(mLetterSteps) ? BASE_SEMITONES[mLetterSteps] : 0;
    // Example "-m3": base 4, quality -1 gives 3, and down gives -3.
    return (base + 12 * mOctaves + mQuality) * mDirection;
}

QString NoteInterval::toString() const
{
    QString text;
    if (mDirection < 0)
        text += QLatin1Char('-');
    switch (mQuality) {
    case 0:
        if (hasLetterSteps(mLetterSteps))
            text += isImperfect(mLetterSteps) ? QLatin1String("M") : QLatin1String("p");
        break;
    case 1:
        text += QLatin1String("aug");
        break;
    case -2:
        text += QLatin1String("dim");
        break;
    case -1:
        if (hasLetterSteps(mLetterSteps))
            text += isImperfect(mLetterSteps) ? QLatin1String("m") : QLatin1String("dim");
        break;
    default:
        break;
    }
    // No number (-1 letter steps) prints as "0".
    text += QString::number(mLetterSteps + 1);
    return text;
}
