// The note card's sound-grape notation: the prime steps that lead to the
// card's ratio, drawn right of the note head, down for steps that divide by
// a prime and up for steps that multiply by one.
#include "views/CardWidget.h"

#include "core/Settings.h"
#include "model/Arbor.h"

#include <QDebug>
#include <QLabel>
#include <QPainter>
#include <QSvgWidget>

#include <algorithm>
#include <cmath>

namespace {

// Rounds half away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int roundAway(double value)
{
    return int(std::lround(value));
}

// The card's copies of the loader's graphics 7 to 12, by loader index.
constexpr int ARROW_UP = 9 - 7;
// Indexes into mSoundGrapeSvgData, which holds the loader's graphics 7 to 12 from slot 0, hence
// the subtraction of 7.
constexpr int ARROWHEAD_UP = 10 - 7;
constexpr int ARROW_DOWN = 11 - 7;
constexpr int ARROWHEAD_DOWN = 12 - 7;

// The primes that the black-and-white label lists, in this order.
constexpr int LABEL_PRIMES[] = {3, 5, 7, 11, 13, 17, 19, 23, 29, 31};
// A count shown as a superscript (2 to this).
constexpr int MAX_SUPERSCRIPT = 20;

} // namespace

CardWidget::SoundGrapeSteps CardWidget::soundGrapeSteps(const QList<int>& pathSteps,
                                                        const QList<int>& transposeSteps, bool absolute)
{
    // Relative mode uses the path's steps alone; absolute mode appends the transposition's steps
    // after them.
    QList<int> steps = pathSteps;
    if (absolute)
        steps += transposeSteps;

    // Each step cancels the nearest earlier step in the other direction;
    // after a pair goes, the walk goes on with the step that followed.
    qsizetype i = 0;
    while (i < steps.size()) {
        const int v = steps[i];
        qsizetype j = i - 1;
        // Searches backwards, so the nearest earlier opposite step is found first.
        while (j >= 0 && steps[j] != -v)
            --j;
        // A zero step is never cancelled, even when an earlier zero matches -0.
        if (j >= 0 && v != 0) {
            // Removes the later index first, so j still points at the right element. For {3, 5,
            // -3}, the -3 at index 2 and the 3 at index 0 go, leaving {5}.
            steps.removeAt(i);
            steps.removeAt(j);
            // Both removed elements lay at or before i, so the step that followed now sits at i -
            // 1.
            i -= 1;
        } else {
            ++i;
        }
    }

    // Octaves (steps of 2) are left out.
    SoundGrapeSteps result;
    for (int v : std::as_const(steps)) {
        // Values from -2 to 2 (octaves, and any 0 or ±1) fall into neither list.
        if (v <= -3)
            result.down << -v;
        else if (v >= 3)
            result.up << v;
    }
    std::sort(result.down.begin(), result.down.end());
    std::sort(result.up.begin(), result.up.end());
    return result;
}

QString CardWidget::soundGrapeLabelText(const QList<int>& primes)
{
    QString text;
    // Only primes in LABEL_PRIMES are listed, in that order, whatever the input order. For {5, 3,
    // 3}: "3" with superscript 2, then ",5".
    for (int p : LABEL_PRIMES) {
        const qsizetype count = primes.count(p);
        if (count == 0)
            continue;
        if (!text.isEmpty())
            text += QLatin1Char(',');
        text += QString::number(p);
        // A single occurrence has no superscript; counts above MAX_SUPERSCRIPT are shown as the
        // bare prime.
        if (count >= 2 && count <= MAX_SUPERSCRIPT)
            text += QStringLiteral("<sup style=\"font-size:16pt\">%1</sup>").arg(count);
    }
    return text;
}

void CardWidget::clearSoundGrape()
{
    // The two label pointers point into these items, so they are nulled below. Resetting the line
    // flags stops paintEvent drawing stale lines.
    for (QWidget* item : std::as_const(mSoundGrapeItems))
        delete item;
    mSoundGrapeItems.clear();
    mSoundGrapeDownLabel = nullptr;
    mSoundGrapeUpLabel = nullptr;
    mHasDownLine = false;
    mHasUpLine = false;
}

void CardWidget::buildSoundGrape(const QRect& head)
{
    const Settings* settings = Settings::instance();
    // Without settings the view counts as absolute; a nonzero absRelView also means absolute.
    const bool absolute = settings ? settings->absRelView != 0 : true;
    const Arbor* arbor = Arbor::instance();
    // An invalid path contributes no steps, leaving only the transposition in absolute mode.
    const QList<int> pathSteps = mPath.isValid() ? mPath.toList() : QList<int>();
    const SoundGrapeSteps steps =
        soundGrapeSteps(pathSteps, arbor ? arbor->mTransposeSteps : QList<int>(), absolute);

    if (mNotation == 1) {
        buildSoundGrapeColour(head, steps);
    } else if (mNotation == 2) {
        buildSoundGrapeBW(head, steps);
    } else {
        qDebug() << "Not a viable int value for soundgrape (0,1 or 2)";
    }
}

void CardWidget::buildSoundGrapeColour(const QRect& head, const SoundGrapeSteps& steps)
{
    const int nh = head.height();
    const int hx = head.x() + head.width();
    const int hy = head.y() + roundAway(nh / 2.0);
    // Sizes scale with the head height: for nh = 10, the arrow is 15 high, the arrowheads 10 (b),
    // and each step 6 (c).
    const int aH = roundAway(1.5 * nh);
    const int b = roundAway(0.684931506849315 * aH);
    const int c = roundAway(0.64 * b);
    const QRect contents = contentsRect();
    // The right end of the lengthened staff; items must not pass it.
    const int right = contents.left() + STAFF_LENGTH + mSoundGrapeOffsets[0];
    // The card's outer top and bottom, beyond the contents margins.
    const int upper = contents.top() - contentsMargins().top();
    const int lower = contents.bottom() + contentsMargins().bottom();

    // One graphic in a colour, first at its own size, then resized.
    const auto place = [this](QByteArray bytes, int prime, const QRect& geometry, bool overflow) {
        // The overflow marker only turns its fills light grey; strokes stay black.
        if (overflow)
            bytes.replace("fill:#000000", "fill:#DDDDDD");
        else
            changeSvgColor(&bytes, prime);
        QSvgWidget* svg = makeSvg(bytes);
        svg->setGeometry(geometry);
        svg->show();
        mSoundGrapeItems << svg;
        return svg;
    };

    // down: +1 for the primes that divide (towards the card's bottom), -1 for
    // those that multiply.
    const auto diagonal = [&](const QList<int>& primes, int direction) {
        if (primes.isEmpty())
            return;
        const bool down = direction > 0;
        // The first prime colours the long arrow; each further prime becomes an arrowhead stepping
        // diagonally by c from the arrow's tip.
        place(mSoundGrapeSvgData[down ? ARROW_DOWN : ARROW_UP], primes.first(),
              QRect(hx, down ? hy : hy - aH - 1, aH, aH), false);
        const QByteArray& headBytes = mSoundGrapeSvgData[down ? ARROWHEAD_DOWN : ARROWHEAD_UP];
        QPoint pos(hx + aH - b + c, down ? hy + aH - b + c : hy - aH - 1 - c);
        int columnX = hx + b + 1;
        bool overflow = false;
        for (qsizetype k = 1; k < primes.size(); ++k) {
            if (overflow) {
                // More primes than fit: one grey, larger arrowhead, and no more.
                const QRect marker(pos.x(), pos.y() - (down ? 2 : 3), b + 4, b + 4);
                place(headBytes, 0, marker, true)->setObjectName(QStringLiteral("lastArrow"));
                break;
            }
            place(headBytes, primes[k], QRect(pos.x(), pos.y(), b, b), false)
                ->setObjectName(QStringLiteral("lastArrow"));
            QPoint next(pos.x() + c, pos.y() + direction * c);
            const bool offCard = down ? next.y() + b >= lower : next.y() <= upper;
            // If the next arrowhead would leave the card or pass the staff's end, a new column
            // starts b further right, near the head's top (down) or bottom (up).
            if (offCard || next.x() + b > right) {
                next = QPoint(columnX, down ? head.y() + 4 : head.y() + nh - b - 4);
                columnX += b;
            }
            // Decided here but acted on in the next iteration: if even a fresh arrowhead cannot
            // fit and primes remain, one grey marker ends the run.
            if (next.x() + roundAway(1.25 * b) > right && k + 1 < primes.size())
                overflow = true;
            pos = next;
        }
    };
    // Each direction keeps its own column counter.
    diagonal(steps.down, 1);
    diagonal(steps.up, -1);
}

void CardWidget::buildSoundGrapeBW(const QRect& head, const SoundGrapeSteps& steps)
{
    const int nh = head.height();
    const int hx = head.x() + head.width();
    const int hy = head.y() + roundAway(nh / 2.0);
    // Each line runs diagonally for 0.7 of the head height, both across and down or up.
    const int k = roundAway(0.7 * nh);

    const auto label = [this](const QString& text, const QPoint& lineEnd, int raise, int raiseWithSuperscript) {
        auto* l = new QLabel(this);
        l->setObjectName(QStringLiteral("SGBWLabel"));
        // Clicks over the label pass through to the card's own mouse handling.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->setTextFormat(Qt::RichText);
        l->setText(text);
        l->adjustSize();
        const bool superscript = text.contains(QLatin1String("<sup"));
        // Labels with superscripts are raised further; the up label sits higher to clear its line.
        l->move(lineEnd.x() + 2, lineEnd.y() - (superscript ? raiseWithSuperscript : raise));
        l->show();
        mSoundGrapeItems << l;
        return l;
    };

    if (!steps.down.isEmpty()) {
        mDownLine = QLine(hx + 1, hy, hx + 1 + k, hy + k);
        mHasDownLine = true;
        mSoundGrapeDownLabel = label(soundGrapeLabelText(steps.down), mDownLine.p2(), 2, 4);
    }
    if (!steps.up.isEmpty()) {
        mUpLine = QLine(hx + 1, hy - 1, hx + 1 + k, hy - 1 - k);
        mHasUpLine = true;
        mSoundGrapeUpLabel = label(soundGrapeLabelText(steps.up), mUpLine.p2(), 8, 11);
    }
    // The lines are not widgets but are painted in paintEvent, so a repaint is requested.
    update();
}

void CardWidget::drawSoundGrapeBW(QPainter& painter) const
{
    painter.save();
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    // Both flags stay false in colour mode and after clearSoundGrape, so then nothing is drawn.
    if (mHasDownLine)
        painter.drawLine(mDownLine);
    if (mHasUpLine)
        painter.drawLine(mUpLine);
    painter.restore();
}
