/*
 * Creates and colours the five ellipse marks that draw one ball. makeMarks must run first: it
 * builds every ellipse centred on the group's origin at a fixed depth, with only the ball itself
 * shown. colourMarks then sets the ball's fill and outline and shows or hides the glow. The two
 * radius queries read back the sizes the ellipses were made with.
 */
#include "views/BallMarks.h"

#include "views/ColourContrast.h"
#include "views/LayoutConstants.h"

#include <QBrush>
#include <QGraphicsEllipseItem>
#include <QGraphicsItemGroup>
#include <QPen>
#include <QRadialGradient>

#include <algorithm>

namespace {

QRectF centred(double diameter)
{
    // A square of side diameter centred on the origin; for example, 30 gives (-15, -15, 30, 30).
    return QRectF(-diameter / 2.0, -diameter / 2.0, diameter, diameter);
}

// Depths of the marks within the ball: the ring behind everything, the glow
// and the halo beneath the ball, the hold dot on top.
constexpr double RING_Z = -10;
constexpr double GLOW_Z = 10;
constexpr double BALL_Z = 20;
constexpr double HOLD_DOT_Z = 100;
// With a 30-pixel ball, the hold dot is 9 pixels across.
constexpr double HOLD_DOT_FACTOR = 0.3;

} // namespace

void BallMarks::makeMarks(QGraphicsItemGroup* group, int diameter, Proportions proportions)
{
    const double d = diameter;

    mEllipse = new QGraphicsEllipseItem(centred(d), group);
    mEllipse->setZValue(BALL_Z);
    group->addToGroup(mEllipse);

    mHalo = new QGraphicsEllipseItem(centred(proportions.halo * d), group);
    mHalo->setBrush(QBrush(Qt::gray, Qt::SolidPattern));
    mHalo->setZValue(proportions.haloZ);
    mHalo->hide();
    group->addToGroup(mHalo);

    mAlteredRing = new QGraphicsEllipseItem(centred(proportions.ring * d), group);
    mAlteredRing->setBrush(Qt::transparent);
    mAlteredRing->setPen(QPen(QBrush(Qt::black), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    mAlteredRing->setZValue(RING_Z);
    mAlteredRing->hide();
    group->addToGroup(mAlteredRing);

    mHoldDot = new QGraphicsEllipseItem(centred(HOLD_DOT_FACTOR * d), group);
    mHoldDot->setBrush(QBrush(Qt::gray, Qt::SolidPattern));
    mHoldDot->setZValue(HOLD_DOT_Z);
    mHoldDot->hide();
    group->addToGroup(mHoldDot);

    // The constant is a percentage of the diameter. The gradient's radius is half of g, so the
    // white fades to fully transparent exactly at the glow's edge.
    const double g = BALL_GLOW_SIZE_FACTOR / 100.0 * diameter;
    QRadialGradient glow(QPointF(0.0, 0.0), g / 2.0);
    glow.setColorAt(0.0, QColor(255, 255, 255, GLOW_ALPHA_START));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    mGlow = new QGraphicsEllipseItem(centred(g), group);
    mGlow->setBrush(QBrush(glow));
    mGlow->setPen(Qt::NoPen);
    mGlow->setZValue(GLOW_Z);
    mGlow->hide();
    group->addToGroup(mGlow);
}

void BallMarks::colourMarks(QColor color, bool special, bool playing)
{
    QColor fill;
    QColor outline;
    int width = 0;
    if (playing) {
        // A tenth of the ball's width, truncated: a 30-pixel ball gets a 3-pixel outline, and a
        // 9-pixel ball gets 0.
        width = int(mEllipse->rect().width() / 10.0);
        // lighter(100) leaves a colour unchanged, so a special ball keeps its own fill while
        // playing.
        fill = special ? color.lighter(100) : color.lighter(BALL_BRIGHTEN_FACTOR);
        outline = special ? color.lighter(200) : color.lighter(OUTLINE_BRIGHTEN_FACTOR);
        mGlow->show();
    } else {
        fill = color.darker(BALL_DIM_FACTOR);
        // Half-transparent black at width 0, which QPen draws as a one-pixel cosmetic line.
        outline = QColor(0, 0, 0, 128);
        mGlow->hide();
    }
    // Compares the fill as drawn, after lightening or dimming, against the ground. The ring then
    // replaces the outline colour and widens it to at least RING_WIDTH, so an idle special ball
    // goes from width 0 to 2.
    if (special && colourcontrast::ratio(fill, ARBOR_GROUND) < colourcontrast::MARK) {
        outline = playing ? RING_PLAYING : RING_IDLE;
        width = std::max(width, RING_WIDTH);
    }
    mEllipse->setPen(QPen(QBrush(outline), width, Qt::SolidLine));
    mEllipse->setBrush(QBrush(fill, Qt::SolidPattern));
    // In every state, the altered ring takes the ball's undimmed colour.
    mAlteredRing->setPen(QPen(QBrush(color), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
}

double BallMarks::playingRadius() const
{
    const double width = mEllipse->rect().width();
    // Half the width plus the playing outline's width: a 30-pixel ball gives 15 + 3 = 18.
    return width / 2.0 + width / 10.0;
}

double BallMarks::glowRadius() const
{
    // Half the diameter that makeMarks gave the glow, so it scales with the ball.
    return mGlow->rect().width() / 2.0;
}
