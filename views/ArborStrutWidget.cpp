/*
 * The constructor fixes the line between the two ends' positions, sets the pen and registers the
 * strut with both ends. The destructor unregisters the strut from whichever ends forgetBall() has
 * not cleared.
 */
#include "views/ArborStrutWidget.h"

#include "model/ArborBall.h"
#include "views/ArborBallWidget.h"
#include "views/LayoutConstants.h"

ArborStrutWidget::ArborStrutWidget(ArborBallWidget* from, ArborBallWidget* to, int width, const QColor* color,
                                   QGraphicsItem* parent)
    : QGraphicsLineItem(parent)
    , mFrom(from)
    , mTo(to)
{
    setHandlesChildEvents(false);
    mLine = QLineF(from->pos(), to->pos());
    setLine(mLine);
    const QColor base = color ? *color : to->mBall->mColor;
    mPen = QPen(base.darker(BALL_DIM_FACTOR));
    mPen.setStyle(Qt::SolidLine);
    mPen.setWidth(width);
    setPen(mPen);
    from->mStruts.append(this);
    to->mStruts.append(this);
}

ArborStrutWidget::~ArborStrutWidget()
{
    if (mFrom)
        mFrom->mStruts.removeAll(this);
    if (mTo)
        mTo->mStruts.removeAll(this);
}

void ArborStrutWidget::setWidth(int width)
{
    // The stored pen keeps its colour and style, so only the width changes.
    mPen.setWidth(width);
    setPen(mPen);
}

void ArborStrutWidget::forgetBall(const ArborBallWidget* ball)
{
    if (mFrom == ball)
        mFrom = nullptr;
    if (mTo == ball)
        mTo = nullptr;
}
