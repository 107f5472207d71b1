#pragma once

#include <QColor>
#include <QGraphicsLineItem>
#include <QLineF>
#include <QPen>

class ArborBallWidget;

// A straight line between two ball widgets of the drawing: a tree strut from
// a ball to a +-2 or +-3 child, or a cross link. The line runs from the first
// ball's position to the second's as they were at construction and never
// moves. The strut registers itself with both ends, which adjust its width
// (and show or hide it) later.
//
// Either end may be destroyed first when the drawing goes: a dying ball
// widget calls forgetBall() on its struts, so a strut never touches an end
// that is gone.
//
// Threads: GUI thread only.
class ArborStrutWidget : public QGraphicsLineItem
{
public:
    // The colour is that of the link; without one (null) the strut takes the
    // colour of the second ball's ball. Either way it is drawn darkened by
    // BALL_DIM_FACTOR.
    ArborStrutWidget(ArborBallWidget* from, ArborBallWidget* to, int width, const QColor* color,
                     QGraphicsItem* parent);
    ~ArborStrutWidget() override;

    // Sets the pen's width and applies the pen.
    void setWidth(int width);
    // Called by an end that is being destroyed.
    void forgetBall(const ArborBallWidget* ball);

    ArborBallWidget* mFrom;
    ArborBallWidget* mTo;
    QLineF mLine;
    QPen mPen;
};
