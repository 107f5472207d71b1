// The note card's sound-grape notation: the prime steps that lead to the
// card's ratio, drawn right of the note head.
#include "views/CardWidget.h"

#include <QLabel>
#include <QPainter>
#include <QSvgWidget>

void CardWidget::clearSoundGrape()
{
    for (QWidget* item : std::as_const(mSoundGrapeItems))
        delete item;
    mSoundGrapeItems.clear();
    mSoundGrapeDownLabel = nullptr;
    mSoundGrapeUpLabel = nullptr;
    mHasDownLine = false;
    mHasUpLine = false;
}

void CardWidget::buildSoundGrape(const QRect&)
{
    // The sound-grape modes keep their room on the card (longer staff, letter
    // moved right); the arrows and labels are not drawn yet.
}

void CardWidget::drawSoundGrapeBW(QPainter& painter) const
{
    painter.save();
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    if (mHasDownLine)
        painter.drawLine(mDownLine);
    if (mHasUpLine)
        painter.drawLine(mUpLine);
    painter.restore();
}
