#include "views/ArborLeavesWidget.h"

#include "model/ArborConstants.h"
#include "views/ArborBallWidget.h"
#include "views/LayoutConstants.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

QMap<int, QPointF> ArborLeavesWidget::sGrapePositions;
QMap<int, QPointF> ArborLeavesWidget::sCirclePositions;

namespace {

// Grapes: X puts a leaf left (-0.5) or right (0.5) of its ball's vertical; Y
// is its distance below the ball in twelfths of GRAPE_LEAVES_HEIGHT. For 5 to
// 23 that is the prime's octave-reduced interval in hundreds of cents, so the
// leaves hang at their pitch distances; 29 and 31 are moved apart a little.
struct GrapeEntry
{
    int prime;
    float x;
    float y;
};
constexpr GrapeEntry GRAPE_TABLE[] = {
    {5, -0.5f, 3.86f},   {7, -0.5f, 9.69f},  {11, 0.5f, 5.51f},
    {13, 0.5f, 8.41f},   {17, -0.5f, 1.05f}, {19, 0.5f, 2.98f},
    {23, -0.5f, 6.28f},  {29, 0.5f, 10.37f}, {31, -0.5f, 11.5f},
};
// One entry for every prime from 5 on (all but 1, 2 and 3).
static_assert(std::size(GRAPE_TABLE) == ArborConstants::NUMBER_OF_PRIMES - 3);

// Circles: the ring positions in order, starting at LEAVES_START_ANGLE and
// going clockwise in eighths of a turn; 23 sits at the ring's centre.
constexpr int RING_ORDER[] = {19, 11, 7, 31, 29, 13, 5, 17};

} // namespace

ArborLeavesWidget::ArborLeavesWidget(View view, int sign, QGraphicsItem* parent)
    : QGraphicsItemGroup(parent)
    , mSign(sign)
    , mView(view)
{
    setHandlesChildEvents(false);
    if (mView == Grapes) {
        if (sGrapePositions.isEmpty())
            fillGrapePositions();
    } else if (sCirclePositions.isEmpty()) {
        fillCirclePositions();
    }
}

ArborLeavesWidget::~ArborLeavesWidget() = default;

void ArborLeavesWidget::fillGrapePositions()
{
    for (const GrapeEntry& entry : GRAPE_TABLE) {
        const float x = float(GRAPE_LEAVES_WIDTH) * 0.5f * entry.x;
        const float y = float(GRAPE_LEAVES_HEIGHT) * (entry.y / 12.0f);
        sGrapePositions.insert(entry.prime, QPointF(x, y));
    }
}

void ArborLeavesWidget::fillCirclePositions()
{
    sCirclePositions.insert(23, QPointF(0.0, 0.0));
    const double r = CIRCLE_NODE_DISTANCE_FACTOR * LEAVES_RADIUS;
    double a = LEAVES_START_ANGLE / (180.0 / PI);
    for (int p : RING_ORDER) {
        sCirclePositions.insert(p, QPointF(r * std::cos(a), -r * std::sin(a)));
        a -= 2.0 * PI * 0.125;
        if (a < 0.0)
            a += 2.0 * PI;
    }
}

void ArborLeavesWidget::clearLeafPositions()
{
    sGrapePositions.clear();
    sCirclePositions.clear();
}

void ArborLeavesWidget::addPrime(int step, ArborBallWidget* leaf)
{
    const QMap<int, QPointF>& positions = mView == Grapes ? sGrapePositions : sCirclePositions;
    const QPointF q = positions.value(std::abs(step), QPointF(0.0, 0.0));
    leaf->setPos(mSign < 0 ? q : -q);
    addToGroup(leaf);
}

bool ArborLeavesWidget::sceneEventFilter(QGraphicsItem*, QEvent*)
{
    return false;
}
