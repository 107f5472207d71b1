// The note card's layout pass and painting: where the clef, note head,
// accidentals and labels go in the contents rectangle, and the staff with its
// ledger lines.
#include "views/CardWidget.h"

#include <QDebug>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QSvgWidget>

#include <algorithm>
#include <cmath>

namespace {

// Rounding half away from zero.
int roundAway(double value)
{
    return int(std::lround(value));
}

// Width over height of a graphic as drawn by default; 0 for an empty one.
double aspectOf(const QSvgWidget* svg)
{
    if (!svg || !svg->renderer()->isValid())
        return 0.0;
    const QSize size = svg->renderer()->defaultSize();
    return size.height() > 0 ? double(size.width()) / double(size.height()) : 0.0;
}

// The card inside its frame: its rectangle less the border that the style
// sheet draws (a style without one leaves the whole rectangle).
QRect insideFrame(const QFrame* card)
{
    const int border = card->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, card);
    const QMargins margins = card->contentsMargins();
    return card->rect().adjusted(std::min(border, margins.left()), std::min(border, margins.top()),
                                 -std::min(border, margins.right()), -std::min(border, margins.bottom()));
}

void placeAtHint(QWidget* widget, int x, int y)
{
    widget->setGeometry(x, y, widget->sizeHint().width(), widget->sizeHint().height());
}

// The grey of the staff: lighter on ball cards, darker on free-ratio cards.
const QColor BALL_STAFF_GREY(170, 170, 170);
const QColor FREE_STAFF_GREY(124, 124, 124);

} // namespace

void CardWidget::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    layoutCard();
}

void CardWidget::layoutCard()
{
    const QRect contents = contentsRect();
    const int left = contents.left();
    const int top = contents.top();
    const int h = contents.height();
    const float s = float(h) * 0.125f;
    mStaffSpacing = s;
    const bool soundGrape = mNotation > 0;

    // Clef over the whole height; note head one spacing high; accidental
    // three.
    const int clefWidth = roundAway(aspectOf(mClefSvg) * h);
    mClefSvg->setGeometry(left, top, clefWidth, h);
    const int nh = int(s + 1.0f);
    const int nw = roundAway(aspectOf(mNoteSvg) * nh);
    int ah = 0;
    int aw = 0;
    if (mHasAccidental) {
        ah = roundAway(3.0 * s);
        aw = roundAway(aspectOf(mAccidentalSvg) * ah);
        mAccidentalPlainSvg->resize(int(0.9 * aw), int(0.9 * ah));
    }

    // Accidental and head centred in the room right of the clef, the head's
    // middle on its line or space.
    const int x0 = left + clefWidth + 3 + roundAway((58 - clefWidth - nw - aw) / 2.0);
    const int ny = roundAway(top + (mStaffPosition + 2.0f) * s - nh * 0.5);
    int headX = x0;
    if (mHasAccidental) {
        const int ax = x0 + (soundGrape ? mSoundGrapeOffsets[1] : 0);
        mAccidentalSvg->setGeometry(ax, int(ny - s), aw, ah);
        headX = ax + aw + 2;
    }
    mNoteSvg->setGeometry(headX, ny, nw, nh);
    mHeadRect = QRect(headX, ny, nw, nh);

    // Cents above the staff when positive (higher still over a high head),
    // below it otherwise, and always inside the card's frame. When the head
    // stands so near the frame that the label, kept inside, would touch it (a
    // head on the first ledger line above or below the staff), the label goes
    // to the other side of the staff, where there is room, rather than cover
    // the head.
    const QRect inside = insideFrame(this);
    const QSize centsHint = mCentsLabel->sizeHint();
    const int highest = inside.top();
    const int lowest = inside.bottom() + 1 - centsHint.height();
    const int above = std::max(highest, std::min(top - 3, ny - centsHint.height() - 3));
    const int below = std::max(highest, std::min(lowest, std::max(contents.bottom() - centsHint.height() + 3,
                                                                  mHeadRect.bottom() + 3)));
    int centsY = below;
    if (mCentsLabel->text().startsWith(QLatin1Char('+')))
        centsY = above + centsHint.height() <= ny ? above : below;
    else if (below <= mHeadRect.bottom())
        centsY = above;
    const int centsX = std::max(inside.left(), std::min(roundAway(headX + (nw - centsHint.width()) / 2.0),
                                                        inside.right() + 1 - centsHint.width()));
    mCentsLabel->setGeometry(centsX, centsY, centsHint.width(), centsHint.height());

    // The letter right of the staff, then its accidental and the octave.
    const int letterX = left + LETTER_X + (soundGrape ? mSoundGrapeOffsets[0] + mSoundGrapeOffsets[2] : 0);
    const int letterY = top + 3 + (soundGrape ? mSoundGrapeOffsets[3] : 0);
    const QSize letterHint = mNoteLabel->sizeHint();
    placeAtHint(mNoteLabel, letterX, letterY);
    if (mHasAccidental) {
        const int plainX = letterX + letterHint.width() + 1;
        mAccidentalPlainSvg->move(plainX, top);
        placeAtHint(mOctaveLabel, plainX + mAccidentalPlainSvg->width() + 1, letterY);
    } else {
        placeAtHint(mOctaveLabel, letterX + letterHint.width(), letterY);
    }

    const int right = contents.x() + contents.width();
    placeAtHint(mEnharmonicLabel, right - mEnharmonicLabel->sizeHint().width(),
                top + (soundGrape ? mSoundGrapeOffsets[4] : 0));

    // Ratio and frequency under the letter.
    const int dy = fitRatioText(letterX);
    const int ratioY =
        letterY + letterHint.height() + dy + 20 - (soundGrape ? mSoundGrapeOffsets[3] : 0);
    placeAtHint(mRatioLabel, letterX, ratioY);
    placeAtHint(mFreqLabel, letterX, ratioY + mRatioLabel->sizeHint().height());

    // The octave-shift number over the clef's top, or left of its foot. Over
    // the top it stands at the contents' top edge, so that its patch of
    // paper hides the clef's tip rather than leaving it to show above the
    // digits. Either way it stays inside the contents rectangle, clear of the
    // card's frame.
    if (!mOctaveShiftLabel->text().isEmpty()) {
        const QSize hint = mOctaveShiftLabel->sizeHint();
        int x = left + roundAway((clefWidth - hint.width()) / 2.0);
        int y = top;
        if (mOctaveShift < 0) {
            x -= 9;
            y = 52;
        }
        x = std::max(left, std::min(x, right - hint.width()));
        y = std::max(top, std::min(y, contents.y() + contents.height() - hint.height()));
        placeAtHint(mOctaveShiftLabel, x, y);
    }

    clearSoundGrape();
    if (soundGrape)
        buildSoundGrape(mHeadRect);
}

int CardWidget::fitRatioText(int letterX)
{
    // Split at the slash, empty parts kept.
    const QStringList parts = mRatioText.split(QLatin1Char('/'));
    mRatioLabel->setText(mRatioText);
    if (parts.size() != 2) {
        qDebug() << "CardWidget: Ratio or ratio label out of boundaries: conversion failed!";
        mRatioLabel->adjustSize();
        return 0;
    }
    bool numeratorOk = false;
    bool denominatorOk = false;
    const int numerator = parts[0].toInt(&numeratorOk, 10);
    const int denominator = parts[1].toInt(&denominatorOk, 10);
    if (!numeratorOk || !denominatorOk || numerator <= 0 || denominator <= 0) {
        mRatioLabel->setText(QStringLiteral("out of\nbounds"));
        qDebug() << "CardWidget: Ratio out of boundaries";
        mRatioLabel->adjustSize();
        return 5 - roundAway(mRatioLabel->sizeHint().height() / 2.0);
    }
    const QRect contents = contentsRect();
    const int room = contents.x() + contents.width() - letterX;
    if (mRatioLabel->sizeHint().width() <= room) {
        mRatioLabel->adjustSize();
        return 0;
    }
    // Too wide: the denominator goes onto a second line, indented by a blank.
    mRatioLabel->setText(parts[0] + QStringLiteral("/\n ") + parts[1]);
    mRatioLabel->adjustSize();
    return 5 - roundAway(mRatioLabel->sizeHint().height() / 2.0);
}

void CardWidget::paintEvent(QPaintEvent* event)
{
    // The style sheet's card background instead of QFrame's frame.
    QWidget::paintEvent(event);
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    drawLines(painter);
    drawSoundGrapeBW(painter);
}

void CardWidget::drawLines(QPainter& painter) const
{
    const QRect contents = contentsRect();
    const int left = contents.left();
    const int top = contents.top();
    const float s = mStaffSpacing;
    const int length = STAFF_LENGTH + (mNotation > 0 ? mSoundGrapeOffsets[0] : 0);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(mIsFreeRatioCard ? FREE_STAFF_GREY : BALL_STAFF_GREY, 1, Qt::SolidLine));
    for (int k = 2; k <= 6; ++k) {
        const int y = roundAway(top + k * s);
        painter.drawLine(left, y, left + length, y);
    }

    // Ledger lines from the staff out to the head: above from -1 up, below
    // from 5 down; positions within -0.5 to 4.5 need none.
    QList<int> ledgers;
    if (mStaffPosition <= -1.0f) {
        for (int p = -1; float(p) >= mStaffPosition; --p)
            ledgers << p;
    } else if (mStaffPosition >= 5.0f) {
        for (int p = 5; float(p) <= mStaffPosition; ++p)
            ledgers << p;
    }
    for (int p : std::as_const(ledgers)) {
        const int y = roundAway(top + roundAway(p + 2.0) * s);
        painter.drawLine(mHeadRect.x() - 4, y, mHeadRect.x() + mHeadRect.width() + 3, y);
    }
    painter.restore();
}
