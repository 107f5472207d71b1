/*
 * Builds one note card that shows a pitch as staff notation, note name, cents deviation, ratio and
 * frequency, and turns clicks on the card into player events. One constructor takes a tree ball
 * and derives the absolute ratio through the arbor's transposition. The other takes a free ratio
 * and derives the relative ratio and an unlimited path back from it. Both end in init, which
 * spells the note from the path, fills the labels, and picks and recolours SVG graphics from the
 * stack's loader. Settings and the arbor instance are read through helpers that fall back to
 * defaults when either is absent.
 */
#include "views/CardWidget.h"

#include "core/Settings.h"
#include "model/Arbor.h"
#include "model/ArborBall.h"
#include "model/ArborConstants.h"
#include "model/ArborEvent.h"
#include "sound/PdPlayer.h"
#include "views/CardStackTwoWidget.h"
#include "views/CardStackWidget.h"
#include "views/SvgLoader.h"

#include <QDebug>
#include <QLabel>
#include <QMouseEvent>
#include <QSvgWidget>

#include <cmath>
#include <cstdlib>

namespace {

// 0 relative, else absolute.
int colourMode()
{
    const Settings* settings = Settings::instance();
    // With no settings, the card shows absolute ratios.
    return settings ? settings->absRelView : 1;
}

int soundGrapeMode()
{
    const Settings* settings = Settings::instance();
    // With no settings, the notation is 0: the plain staff with prime colouring.
    return settings ? settings->soundGrapeNotation : 0;
}

ArborRatio::Fraction arborTranspose()
{
    const Arbor* arbor = Arbor::instance();
    // Without an arbor, the transposition is 1/1, meaning none.
    return arbor ? arbor->mTranspose.mFraction : ArborRatio::Fraction(1, 1);
}

float arborBaseFrequency()
{
    const Arbor* arbor = Arbor::instance();
    return arbor ? arbor->mBaseFrequency : 440.0f;
}

QList<int> arborTransposeSteps()
{
    const Arbor* arbor = Arbor::instance();
    return arbor ? arbor->mTransposeSteps : QList<int>();
}

float quotient(const ArborRatio::Fraction& f)
{
    // Both terms become float before dividing, so 3/2 gives 1.5 rather than integer 1.
    return float(f.numerator()) / float(f.denominator());
}

} // namespace

CardWidget::CardWidget(const ArborBall* ball, CardStackWidget* stack)
    : QFrame(stack)
    , mBall(ball)
    , mPath(&ball->mPath)
    , mRelativeRatio(ball->mPath.toRatio())
    , mSvgLoader(stack ? stack->mSvgLoader : nullptr)
{
    const ArborRatio::Fraction transpose = arborTranspose();
    bool fits = true;
    mAbsoluteRatio = mRelativeRatio.getAbsRatio(transpose, &fits);
    // The frequency needs no exact product: when the transposed ratio does not
    // fit into 64 bits, the two quotients still give the pitch.
    const float n_d = fits ? quotient(mAbsoluteRatio.mFraction)
                           : quotient(transpose) * quotient(mRelativeRatio.mFraction);
    // For example, base 440 and absolute ratio 3/2 give 660 Hz.
    mFrequency = arborBaseFrequency() * n_d;
    mIsFreeRatioCard = false;
    init();
}

CardWidget::CardWidget(const ArborRatio* ratio, CardStackTwoWidget* stack)
    : QFrame(stack)
    , mSvgLoader(stack ? stack->mSvgLoader : nullptr)
{
    // Named before its labels exist: the style sheet's rules for the labels
    // of a free-ratio card (the octave-shift number's paper) match by this
    // name when the labels are first polished, which happens while they are
    // built.
    setObjectName(QString::fromLatin1(CardStackTwoWidget::CARD_NAME));
    const ArborRatio given = ratio ? *ratio : ArborRatio();
    // A zero ratio gives 0 Hz without taking its quotient.
    mFrequency = (given.isZero() ? 0.0f : quotient(given.mFraction)) * arborBaseFrequency();
    mIsFreeRatioCard = true;
    mAbsoluteRatio = given;
    // The relative ratio and the path come from the absolute ratio by undoing the transposition,
    // the reverse of the ball constructor.
    mRelativeRatio = given.getRelativeFromAbsoluteRatio(arborTranspose());
    mPath = mRelativeRatio.getUnlimitedPathFromRatio();
    init();
}

CardWidget::~CardWidget() = default;

QLabel* CardWidget::makeLabel(const char* name)
{
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setFocusPolicy(Qt::NoFocus);
    // Labels ignore the mouse, so the card gets clicks and hovering over its whole face.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QSvgWidget* CardWidget::makeSvg(const QByteArray& data)
{
    auto* svg = new QSvgWidget(this);
    svg->setAttribute(Qt::WA_TransparentForMouseEvents);
    svg->setFocusPolicy(Qt::NoFocus);
    // An empty graphic leaves the widget blank, though it is still sized and placed.
    if (!data.isEmpty())
        svg->load(data);
    svg->adjustSize();
    return svg;
}

QByteArray CardWidget::graphic(int index) const
{
    // An out-of-range index or a missing loader yields an empty array, which makeSvg draws as
    // nothing.
    if (!mSvgLoader || index < 0 || index >= SvgLoader::GraphicCount)
        return QByteArray();
    return mSvgLoader->mSvgData[size_t(index)];
}

void CardWidget::init()
{
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(DEFAULT_SIZE);

    const int notation = soundGrapeMode();
    // Any notation above 0 counts as sound-grape notation, which trims one decimal from the
    // frequency.
    const bool soundGrape = notation > 0;
    mNotation = notation;

    mNoteLabel = makeLabel("noteLabel");
    mOctaveLabel = makeLabel("octaveLabel");
    mCentsLabel = makeLabel("centsLabel");
    mRatioLabel = makeLabel("ratioLabel");
    mFreqLabel = makeLabel("freqLabel");
    mOctaveShiftLabel = makeLabel("octaveShiftLabel");
    mEnharmonicLabel = makeLabel("enharmonicLabel");

    // The spelled note and the texts.
    mNote = getNoteForPath(&mPath, mFrequency);
    mNoteLabel->setText(QString(mNote.noteLetter()));
    mOctaveLabel->setText(QString::number(mNote.mOctave));
    const float cents = float(std::round(double(mNote.mCents) * 100.0) / 100.0);
    qDebug() << "Cents for cent deviation display: " << cents;
    mCentsLabel->setText(centsText(mNote.mCents, centsDecimals()));
    // Relative mode shows the ratio before transposition, and absolute mode shows it after.
    mRatioText = colourMode() == 0 ? mRelativeRatio.toString() : mAbsoluteRatio.toString();
    mRatioLabel->setText(mRatioText);
    mFreqLabel->setText(frequencyText(mFrequency, soundGrape));
    mEnharmonicLabel->setText(QStringLiteral("enh"));
    mEnharmonicLabel->setVisible(mNote.mEnharmonic);

    // The clef by the octave, the note head and the accidental recoloured.
    const bool bassClef = mNote.mOctave <= 3;
    mClefSvg = makeSvg(graphic(bassClef ? SvgLoader::BassClef : SvgLoader::TrebleClef));
    QByteArray head = graphic(SvgLoader::NoteHead);
    // Only notation 0 colours the head and accidental by the highest prime; other notations pass
    // 1.
    const int colourPrime = notation == 0 ? findHighestPrime(&mPath) : 1;
    changeSvgColor(&head, colourPrime);
    mNoteSvg = makeSvg(head);

    int accidentalIndex = -1;
    // Accidentals -2, -1, 1 and 2 have graphics; any other value shows none.
    switch (mNote.mAccidental) {
    case -2: accidentalIndex = SvgLoader::DoubleFlat; break;
    case -1: accidentalIndex = SvgLoader::Flat; break;
    case 1: accidentalIndex = SvgLoader::Sharp; break;
    case 2: accidentalIndex = SvgLoader::DoubleSharp; break;
    default: break;
    }
    mHasAccidental = accidentalIndex >= 0;
    const QByteArray accidental = mHasAccidental ? graphic(accidentalIndex) : QByteArray();
    QByteArray coloured = accidental;
    // An uncoloured and a coloured accidental are both made and shown together when there is an
    // accidental; with none, both get empty data and stay hidden.
    changeSvgColor(&coloured, colourPrime);
    mAccidentalPlainSvg = makeSvg(accidental);
    mAccidentalSvg = makeSvg(coloured);
    mAccidentalPlainSvg->setVisible(mHasAccidental);
    mAccidentalSvg->setVisible(mHasAccidental);

    // Fills the sound-grape graphics from consecutive loader indices starting at SoundGrapeArrow;
    // indices past the loader's count stay empty.
    for (size_t i = 0; i < mSoundGrapeSvgData.size(); ++i)
        mSoundGrapeSvgData[i] = graphic(SvgLoader::SoundGrapeArrow + int(i));

    // Where the head sits, moved by octaves onto the staff.
    const StaffPlace place = staffPlace(bassClef, mNote);
    mStaffPosition = place.position;
    mOctaveShift = place.octaveShift;
    mOctaveShiftLabel->setText(octaveShiftText(mOctaveShift));
    // Without a shift there is no number, and no patch of its paper either.
    mOctaveShiftLabel->setVisible(mOctaveShift != 0);

    for (QLabel* label : {mNoteLabel, mOctaveLabel, mCentsLabel, mRatioLabel, mFreqLabel, mOctaveShiftLabel,
                          mEnharmonicLabel})
        label->adjustSize();
    // The octave-shift number stands over the clef's top or beside its foot.
    mOctaveShiftLabel->raise();
}

Note CardWidget::getNoteForPath(const ArborPathUnlimited* path, float freq)
{
    const Settings* settings = Settings::instance();
    const float base = settings ? float(settings->baseFrequency) : 440.0f;
    // The note is spelled from the settings' base frequency, while mFrequency comes from the
    // arbor's base frequency.
    Note note(base);
    QList<int> steps = arborTransposeSteps();
    if (path && path->isValid())
        steps += path->toList();
    for (int step : std::as_const(steps))
        note.addInterval(step);
    const Note sounding(freq);
    // The spelled pitch can differ from the sounding one, so the difference in semitones, times
    // 100, is added as cents and the card shows the real deviation.
    note.addCents((sounding.toSemitonePitch() - note.toSemitonePitch()) * 100.0f);
    return note;
}

CardWidget::StaffPlace CardWidget::staffPlace(bool bassClef, const Note& note)
{
    StaffPlace place;
    // Positions are half-line steps: each octave spans 3.5 positions and each letter half a
    // position. Treble octave 4 with letter 0 gives 1 * 3.5 + 1.5 = 5.0, which is still on the
    // staff.
    float pos = bassClef ? float(3 - note.mOctave) * 3.5f - 0.5f * float(note.mLetter) + 2.5f
                         : float(5 - note.mOctave) * 3.5f - 0.5f * float(note.mLetter) + 1.5f;
    // Whole octaves (3.5 positions) at once: the result equals stepping one
    // octave at a time, without a loop as long as the octave number.
    if (pos < -1.0f) {
        // Treble octave 6 with letter 0 gives pos -2.0; the shift is ceil(1 / 3.5) = 1, so pos
        // becomes 1.5 and octaveShift is 1.
        const int shift = int(std::ceil((-1.0f - pos) / 3.5f));
        pos += 3.5f * float(shift);
        place.octaveShift = shift;
    } else if (pos > 5.0f) {
        const int shift = int(std::ceil((pos - 5.0f) / 3.5f));
        pos -= 3.5f * float(shift);
        // A note below the staff gets a negative shift.
        place.octaveShift = -shift;
    }
    place.position = pos;
    return place;
}

int CardWidget::centsDecimals()
{
    const Settings* settings = Settings::instance();
    // Without settings, no decimals are shown.
    const int decimals = settings ? settings->centsShowDecimals : 0;
    // The option is read from a file: only 0 to 2 places make sense on a card.
    return std::clamp(decimals, 0, 2);
}

QString CardWidget::centsText(float cents, int decimals)
{
    decimals = std::clamp(decimals, 0, 2);
    // Rounded to hundredths first, then to the places shown, half away from
    // zero both times; the sign is that of what is shown, so a value that
    // shows as zero is "+0" and never "-0".
    const double hundredths = std::round(double(cents) * 100.0) / 100.0;
    const double scale = std::pow(10.0, decimals);
    // For example, -3.456 with one decimal gives hundredths -3.46; times 10 that is -34.6, rounded
    // to -35 and shown as "-3.5". Likewise -0.004 rounds to -0, which compares equal to 0 and so
    // gets "+".
    const double shown = std::round(hundredths * scale);
    if (!std::isfinite(shown))
        return QStringLiteral("+?");
    const QString magnitude = QString::number(std::fabs(shown) / scale, 'f', decimals);
    return (shown >= 0.0 ? QStringLiteral("+") : QStringLiteral("-")) + magnitude;
}

QString CardWidget::frequencyText(float frequency, bool soundGrape)
{
    // The decimals shrink as the value grows, keeping six significant digits: 440 Hz shows as
    // "440.000 Hz", or as "440.00 Hz" in sound-grape notation.
    int decimals = 5;
    if (frequency >= 10000.0f)
        decimals = 1;
    else if (frequency >= 1000.0f)
        decimals = 2;
    else if (frequency >= 100.0f)
        decimals = 3;
    else if (frequency >= 10.0f)
        decimals = 4;
    if (soundGrape)
        --decimals;
    return QString::number(double(frequency), 'f', decimals) + QStringLiteral(" Hz");
}

QString CardWidget::octaveShiftText(int shift)
{
    // The interval number of the shift, with the sign dropped: 1 octave gives "8" and 2 octaves
    // give "15".
    return shift == 0 ? QString() : QString::number(7 * std::abs(shift) + 1);
}

int CardWidget::findHighestPrime(const ArborPathUnlimited* path) const
{
    // Transposition steps and path steps count alike; steps that are not valid primes are ignored,
    // and 1 is the floor.
    const QList<int> transposeSteps = arborTransposeSteps();
    int highest = 1;
    for (int step : transposeSteps) {
        if (ArborConstants::isValidPrime(std::abs(step)))
            highest = std::max(highest, std::abs(step));
    }
    if (path && path->isValid()) {
        for (int step : path->toList()) {
            if (ArborConstants::isValidPrime(std::abs(step)))
                highest = std::max(highest, std::abs(step));
        }
        if (colourMode() > 0) {
            bool fits = true;
            const ArborRatio::Fraction absolute = ArborRatio(*path).getAbsRatio(arborTranspose(), &fits);
            // In absolute mode, a pitch that lands on 1/1 after transposition takes colour 1,
            // whatever primes led there.
            if (fits && absolute == ArborRatio::Fraction(1, 1))
                highest = 1;
        }
    }
    return highest;
}

void CardWidget::recolourSvg(QByteArray* data, const QColor& colour)
{
    if (!data)
        return;
    // Lower-case hex from the colour's channels; red 255, green 0, blue 0 gives "#ff0000".
    const QByteArray hex = QStringLiteral("#%1%2%3")
                               .arg(colour.red(), 2, 16, QLatin1Char('0'))
                               .arg(colour.green(), 2, 16, QLatin1Char('0'))
                               .arg(colour.blue(), 2, 16, QLatin1Char('0'))
                               .toLatin1();
    // Only the exact texts fill:#000000 and stroke:#000000 are replaced; other colours in the
    // graphic stay as they are.
    data->replace("fill:#000000", "fill:" + hex);
    data->replace("stroke:#000000", "stroke:" + hex);
}

void CardWidget::changeSvgColor(QByteArray* data, int prime) const
{
    const Arbor* arbor = Arbor::instance();
    // Without an arbor, the graphics turn white.
    recolourSvg(data, arbor ? arbor->lookupColor(prime) : Arbor::WHITE);
}

void CardWidget::queue(const ArborEvent& event) const
{
    // Without a player, the event is dropped.
    if (PdPlayer* player = PdPlayer::instance())
        player->queueEventGui(&event);
}

void CardWidget::toggleRatioForCard()
{
    // Sends the absolute ratio, so the note sounds at its transposed pitch.
    queue(ArborNoteEvent(mAbsoluteRatio, 1.0f));
}

void CardWidget::mousePressEvent(QMouseEvent* event)
{
    // Every press is accepted, so none reaches the stack behind the card.
    event->accept();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Modifiers must match exactly, so Ctrl+Shift with the left button does neither action.
    if (event->button() == Qt::RightButton
        || (event->button() == Qt::LeftButton && modifiers == Qt::ControlModifier)) {
        toggleRatioForCard();
    } else if (event->button() == Qt::LeftButton && modifiers == Qt::ShiftModifier) {
        // Shift with the left button transposes to the card's relative ratio.
        queue(ArborTransposeEvent(mRelativeRatio));
    }
}

void CardWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    // A double-click with any button or modifier queues the note event.
    toggleRatioForCard();
}

void CardWidget::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Hovering brings the card in front of any overlapping cards in its stack.
    raise();
}
