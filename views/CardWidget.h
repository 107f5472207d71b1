#pragma once

#include "model/ArborPath.h"
#include "model/ArborRatio.h"
#include "model/Note.h"

#include <QByteArray>
#include <QFrame>
#include <QLine>
#include <QList>
#include <QSize>

#include <array>

class Arbor;
class ArborBall;
class CardStackTwoWidget;
class CardStackWidget;
class QLabel;
class QSvgWidget;
class SvgLoader;

// A note card: spells one sounding ratio as a note letter with accidental and
// octave, the cent deviation from the tempered note, the ratio and the
// frequency, marks enharmonic spellings, and draws the note head on a
// five-line staff with clef, accidental, ledger lines and an octave-shift
// number. In the sound-grape modes ("soundGrapeNotation" 1 and 2) it also
// shows the prime steps that lead to the ratio: coloured arrows, or black
// lines with the primes written beside them.
//
// Two kinds: a ball card (built by the card stack for a tree ball) and a
// free-ratio card (built by the second card stack for a ratio without a tree
// ball). A card is built complete from the settings and the arbor of the
// moment and never updates its texts; the stacks build cards anew when
// display options change. The layout pass runs in resizeEvent, so the card
// lays itself out when it is first shown.
//
// Clicks reach the player as copied events: a right click, or Ctrl with the
// left button, plays or stops the absolute ratio, Shift with the left button
// transposes to the relative ratio, a double click plays or stops.
//
// The card's size comes from the style sheet's rules for CardWidget; without
// a style sheet it is at least DEFAULT_SIZE. Fonts and colours of the labels
// come from the style sheet, by the labels' object names.
//
// Threads: GUI thread only.
class CardWidget : public QFrame
{
    Q_OBJECT

public:
    // The card's size when no style sheet gives one; the stacks are at least
    // this wide.
    static constexpr QSize DEFAULT_SIZE{160, 80};
    // Length of the staff lines from the contents' left edge, and the note
    // letter's distance from it.
    static constexpr int STAFF_LENGTH = 64;
    static constexpr int LETTER_X = 70;

    // A ball card: the ball's path, its ratio under the arbor's transposition.
    CardWidget(const ArborBall* ball, CardStackWidget* stack);
    // A free-ratio card: the ratio as the arbor sends it (transposition times
    // path ratio). It is named CardStackTwoWidget::CARD_NAME.
    CardWidget(const ArborRatio* ratio, CardStackTwoWidget* stack);
    ~CardWidget() override;

    // Builds the labels and graphics and computes the note, the texts and the
    // staff position.
    void init();

    void setCardHirarchy(int value) { mCardHirarchy = value; }
    // Adds 1 (the hierarchy grows as a card sinks).
    void decreaseCardHirarchy() { ++mCardHirarchy; }
    // Plays or stops the card's absolute ratio.
    void toggleRatioForCard();

    // The spelled note: the base frequency's note moved by the arbor's
    // transposition steps and then by the path's steps, with the cents that
    // make its pitch that of freq.
    static Note getNoteForPath(const ArborPathUnlimited* path, float freq);

    // Where a note head sits: 0 the top line, 4 the bottom line, 0.5 per
    // diatonic step downwards, after moving it by whole octaves into the range
    // from the first ledger line above (-1) to the first below (5); the shift
    // is positive when the head is drawn lower than it sounds.
    struct StaffPlace
    {
        float position = 0.0f;
        int octaveShift = 0;
    };
    static StaffPlace staffPlace(bool bassClef, const Note& note);
    float getStaffLineForNote(bool bassClef, const Note& note) const { return staffPlace(bassClef, note).position; }

    // The texts of the labels.
    // "+" for zero and above, then the cents rounded to decimals (0 to 2)
    // places; a value that rounds to zero is "+0" whatever its sign.
    static QString centsText(float cents, int decimals);
    // The frequency with fewer decimals as it grows, one fewer in the
    // sound-grape modes, and " Hz".
    static QString frequencyText(float frequency, bool soundGrape);
    // "" without a shift, else 7 * |shift| + 1 (8, 15, 22).
    static QString octaveShiftText(int shift);
    // The option "centsShowDecimals", clamped to 0..2.
    static int centsDecimals();

    // The colour of the highest prime among the transposition steps and the
    // path's steps (at least 1; 1 for a ratio of 1/1 in the absolute modes).
    int findHighestPrime(const ArborPathUnlimited* path) const;
    // Replaces every "fill:#000000" and "stroke:#000000" by the prime's colour.
    void changeSvgColor(QByteArray* data, int prime) const;
    // The same with a colour instead of a prime.
    static void recolourSvg(QByteArray* data, const QColor& colour);

    // Sound-grape notation: the steps that lead to the ratio (the path's and,
    // in the absolute modes, the transposition's), with inverse pairs
    // cancelled and octaves left out, as the primes of the down and the up
    // direction, each sorted ascending.
    struct SoundGrapeSteps
    {
        QList<int> down;
        QList<int> up;
    };
    static SoundGrapeSteps soundGrapeSteps(const QList<int>& pathSteps, const QList<int>& transposeSteps,
                                           bool absolute);
    // The black-and-white label: the primes with their counts as
    // superscripts ("3<sup ...>2</sup>,5").
    static QString soundGrapeLabelText(const QList<int>& primes);

    QSvgWidget* mClefSvg = nullptr;
    QSvgWidget* mNoteSvg = nullptr;
    QSvgWidget* mAccidentalSvg = nullptr;
    QSvgWidget* mAccidentalPlainSvg = nullptr;
    // The card's copies of the loader's sound-grape graphics 7 to 12.
    std::array<QByteArray, 6> mSoundGrapeSvgData;
    QLabel* mNoteLabel = nullptr;
    QLabel* mOctaveLabel = nullptr;
    QLabel* mCentsLabel = nullptr;
    QLabel* mRatioLabel = nullptr;
    QLabel* mFreqLabel = nullptr;
    QLabel* mOctaveShiftLabel = nullptr;
    QLabel* mEnharmonicLabel = nullptr;
    QLabel* mSoundGrapeDownLabel = nullptr;
    QLabel* mSoundGrapeUpLabel = nullptr;
    bool mHasDownLine = false;
    bool mHasUpLine = false;
    QLine mDownLine;
    QLine mUpLine;
    float mStaffSpacing = 0.0f;
    float mStaffPosition = 0.0f;
    int mOctaveShift = 0;
    int mCardHirarchy = 0;
    // Shifts in the sound-grape modes: staff lines longer, note letter right
    // (with the second entry's 3 more), staff accidental left, note letter
    // down and ratio up, enharmonic mark up.
    const std::array<int, 5> mSoundGrapeOffsets{30, -3, 3, 3, -5};
    const ArborBall* mBall = nullptr;
    ArborPathUnlimited mPath;
    ArborRatio mRelativeRatio;
    ArborRatio mAbsoluteRatio;
    float mFrequency = 0.0f;
    bool mIsFreeRatioCard = false;
    SvgLoader* mSvgLoader = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawLines(QPainter& painter) const;
    void drawSoundGrapeBW(QPainter& painter) const;
    // The layout pass: places every label and graphic in the contents
    // rectangle.
    void layoutCard();
    // The ratio label's text fitted to the room right of the note letter;
    // returns the vertical correction of the ratio label.
    int fitRatioText(int letterX);
    // The sound-grape items of the current mode, from the note head's place.
    void buildSoundGrape(const QRect& head);
    void buildSoundGrapeColour(const QRect& head, const SoundGrapeSteps& steps);
    void buildSoundGrapeBW(const QRect& head, const SoundGrapeSteps& steps);
    void clearSoundGrape();
    QSvgWidget* makeSvg(const QByteArray& data);
    QLabel* makeLabel(const char* name);
    void queue(const class ArborEvent& event) const;

    // The graphics' bytes by loader index (empty without a loader).
    QByteArray graphic(int index) const;

    Note mNote{0, 0};
    bool mHasAccidental = false;
    // The notation mode and the ratio text the card was built with.
    int mNotation = 0;
    QString mRatioText;
    // The note head's place from the last layout pass, for the ledger lines.
    QRect mHeadRect;
    // The arrows and labels of the last layout pass, replaced by the next.
    QList<QWidget*> mSoundGrapeItems;
};
