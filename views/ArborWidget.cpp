/*
 * Builds the graphics drawing of an arbor from its model, depth first, starting with the root at
 * the origin. buildArborFrom places each skeleton child (steps ±2 and ±3) at a fixed angle and
 * strut length from its parent, recurses into it, then joins the two with a strut; every other
 * child becomes a leaf widget inside one of the parent's two leaves groups. A path-to-widget table
 * filled during the recursion lets buildArbor add cross links afterwards, only between tree balls.
 * mBallWidgets collects every ball and leaf in build order for later recolouring.
 */
#include "views/ArborWidget.h"

#include "model/Arbor.h"
#include "model/ArborBall.h"
#include "views/ArborBallWidget.h"
#include "views/ArborStrutWidget.h"
#include "views/ArborView.h"
#include "views/LayoutConstants.h"

#include <cmath>

namespace {

// The direction in degrees of the strut to the child under a skeleton step;
// false for the steps that make leaves.
bool directionOf(int step, int& degrees)
{
    // Steps 2 and 3 point along their angle constants, and their negatives point the opposite way,
    // 180 degrees further on; any other step, including ±1 and higher primes, goes to a leaves
    // group.
    switch (step) {
    case 2:
        degrees = ANGLE_2_PLUS;
        return true;
    case 3:
        degrees = ANGLE_3_PLUS;
        return true;
    case -2:
        degrees = ANGLE_2_PLUS + 180;
        return true;
    case -3:
        degrees = ANGLE_3_PLUS + 180;
        return true;
    default:
        return false;
    }
}

} // namespace

ArborWidget::ArborWidget(ArborLeavesWidget::View view, const ArborView* arborView, CardStackWidget* cardStack)
    : mView(view)
    , mArbor(arborView ? arborView->mArbor : nullptr)
    , mArborView(arborView)
    , mCardStack(cardStack)
{
    // Lets each ball, leaf and strut item receive its own mouse events instead of the group taking
    // them.
    setHandlesChildEvents(false);
    buildArbor();
}

ArborWidget::~ArborWidget()
{
    // The widgets go with their graphics parents, after this.
    mBallWidgets.clear();
}

QRectF ArborWidget::boundingRect() const
{
    return childrenBoundingRect();
}

void ArborWidget::buildArbor()
{
    mBallWidgets.clear();
    // A missing model, or one without a root, draws nothing and leaves the group empty.
    if (!mArbor || !mArbor->mRoot)
        return;
    QHash<ArborPath, ArborBallWidget*> table;
    buildArborFrom(*mArbor->mRoot, QPointF(0.0, 0.0), table);

    // Cross links, between tree balls only. Visited in build order, so the
    // drawing comes out the same every time.
    const QList<ArborBallWidget*> widgets = mBallWidgets;
    for (ArborBallWidget* from : widgets) {
        // The table holds only tree balls, each under its own path, so this skips every leaf
        // widget.
        if (table.value(from->mBall->mPath) != from)
            continue;
        for (auto it = from->mBall->mLinks.cbegin(); it != from->mBall->mLinks.cend(); ++it) {
            // A link to a path with no tree ball, such as one drawn only as a leaf, is skipped.
            ArborBallWidget* to = table.value(it.value().path, nullptr);
            if (!to)
                continue;
            auto* link = new ArborStrutWidget(from, to, LINK_WIDTH, &it.value().color, this);
            // Links share the struts' depth, below the balls at 20 and the leaves groups at 30.
            link->setZValue(10);
        }
    }

    // A ball switched off before this build stays hidden, with its struts.
    for (ArborBallWidget* widget : widgets) {
        // Runs only after every strut and link exists, so that hiding a disabled ball can reach
        // all of them.
        if (!widget->mBall->mEnabled)
            widget->onEnabledChanged(false);
    }
}

ArborBallWidget* ArborWidget::buildArborFrom(const ArborBall& ball, const QPointF& p,
                                             QHash<ArborPath, ArborBallWidget*>& table)
{
    auto* widget = new ArborBallWidget(&ball, this, BALL_DIAMETER, this);
    widget->setPos(p);
    widget->setZValue(20);

    // Leaves of negative steps gather in the minus group and the rest in the plus group; both
    // groups draw above balls and struts.
    auto* minus = new ArborLeavesWidget(mView, -1, widget);
    minus->setZValue(30);
    auto* plus = new ArborLeavesWidget(mView, 1, widget);
    plus->setZValue(30);
    // In the circles view the two groups sit on opposite diagonals of the ball; in any other view
    // both lie on its centre.
    if (mView == ArborLeavesWidget::Circles) {
        minus->setPos(-LEAVES_PLUS_OFFSET_X, -LEAVES_PLUS_OFFSET_Y);
        plus->setPos(LEAVES_PLUS_OFFSET_X, LEAVES_PLUS_OFFSET_Y);
    } else {
        minus->setPos(0.0, 0.0);
        plus->setPos(0.0, 0.0);
    }

    for (auto it = ball.mChildren.cbegin(); it != ball.mChildren.cend(); ++it) {
        const int step = it.key();
        const ArborBall* child = it.value();
        if (!child)
            continue;
        int degrees = 0;
        if (directionOf(step, degrees) && degrees != -1) {
            const int length = (step == 2 || step == -2) ? STRUT_2_LENGTH : STRUT_3_LENGTH;
            const double r = degrees / (180.0 / PI);
            // Scene y grows downward, so the sine is subtracted: at 90 degrees and length L the
            // child lands L above its parent, at (x, y - L).
            const QPointF c(p.x() + length * std::cos(r), p.y() - length * std::sin(r));
            // Recursing before the strut is made gives the strut both of its end widgets, and it
            // also puts the child's whole subtree ahead of this ball in mBallWidgets.
            ArborBallWidget* childWidget = buildArborFrom(*child, c, table);
            auto* strut = new ArborStrutWidget(widget, childWidget, STRUT_WIDTH, nullptr, this);
            strut->setZValue(10);
        } else {
            ArborLeavesWidget* group = step < 0 ? minus : plus;
            auto* leaf = new ArborBallWidget(child, this, LEAF_DIAMETER, group);
            // The leaf is a graphics child of its group rather than of this item, so it moves with
            // the group's offset.
            group->addPrime(step, leaf);
            mBallWidgets.append(leaf);
        }
    }

    // A tree ball enters the table and the list only after all of its children, which is why a
    // parent follows its subtree in the build order.
    table.insert(ball.mPath, widget);
    mBallWidgets.append(widget);
    return widget;
}

void ArborWidget::updateBalls()
{
    // Because of the build order, leaves and skeleton children are refreshed before the ball they
    // hang from.
    for (ArborBallWidget* widget : std::as_const(mBallWidgets))
        widget->updateBall();
}
