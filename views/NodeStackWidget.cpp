#include "views/NodeStackWidget.h"

#include "views/ArborView.h"
#include "views/FreeBallWidget.h"
#include "views/FreeConnectorOverlay.h"
#include "views/LayoutConstants.h"
#include "views/PitchAxis.h"

#include <QDebug>
#include <QGraphicsScene>
#include <QMap>
#include <QPainter>
#include <QResizeEvent>

NodeStackWidget::NodeStackWidget(QWidget* parent)
    : QGraphicsView(parent)
{
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setMinimumWidth(DEFAULT_WIDTH);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Scene coordinates are the viewport's pixels from its top-left corner.
    auto* scene = new QGraphicsScene(this);
    scene->setSceneRect(0, 0, 1, 1);
    setScene(scene);
    setFocusPolicy(Qt::NoFocus);
}

NodeStackWidget::~NodeStackWidget() = default;

void NodeStackWidget::init(FreeConnectorOverlay* freeConnectorOverlay, const ArborView* arborView,
                           CardStackTwoWidget* cardStackTwo)
{
    mFreeConnectorOverlay = freeConnectorOverlay;
    mArborView = arborView;
    mCardStackTwo = cardStackTwo;
    if (mArborView)
        connect(mArborView, &ArborView::resized, this, &NodeStackWidget::updatePositions, Qt::DirectConnection);
}

void NodeStackWidget::addNodeForRatio(ArborRatio ratio)
{
    if (mBalls.contains(ratio))
        return;
    // Unplaced until the next placement pass: at the top-left corner.
    auto* ball = new FreeBallWidget(this, &ratio, LEAF_DIAMETER, nullptr);
    scene()->addItem(ball);
    mBalls.insert(ratio, ball);
}

void NodeStackWidget::removeNodeForRatio(ArborRatio ratio)
{
    FreeBallWidget* ball = mBalls.value(ratio, nullptr);
    if (!ball)
        return;
    ball->hide();
    scene()->removeItem(ball);
    if (mFreeConnectorOverlay)
        mFreeConnectorOverlay->removeConnector(ball);
    mBalls.remove(ratio);
    delete ball;
}

void NodeStackWidget::toggleNodeForRatio(ArborRatio ratio, bool on)
{
    FreeBallWidget* ball = mBalls.value(ratio, nullptr);
    if (!ball)
        return;
    ball->setPlayingState(on);
    if (!mFreeConnectorOverlay)
        return;
    if (on)
        mFreeConnectorOverlay->addConnector(ball);
    else
        mFreeConnectorOverlay->removeConnector(ball);
}

void NodeStackWidget::selectNodeForRatio(ArborRatio ratio, bool on)
{
    if (FreeBallWidget* ball = mBalls.value(ratio, nullptr))
        ball->setSelected(on);
}

void NodeStackWidget::setHoldNodeForRatio(ArborRatio ratio, bool on)
{
    if (FreeBallWidget* ball = mBalls.value(ratio, nullptr))
        ball->setHold(on);
}

void NodeStackWidget::setAlteredNodeForRatio(ArborRatio ratio, bool on)
{
    if (FreeBallWidget* ball = mBalls.value(ratio, nullptr))
        ball->setAltered(on);
}

void NodeStackWidget::reset()
{
    if (mFreeConnectorOverlay) {
        for (FreeBallWidget* ball : std::as_const(mBalls))
            mFreeConnectorOverlay->removeConnector(ball);
    }
    scene()->clear();
    mBalls.clear();
    mPlaced.clear();
}

void NodeStackWidget::showNodes()
{
    updatePositions();
}

void NodeStackWidget::updateNodes()
{
    mPlaced.clear();
    // New balls with the events and colours of the current transposition and
    // colour mode, and the old flags.
    const QHash<ArborRatio, FreeBallWidget*> balls = mBalls;
    for (auto it = balls.cbegin(); it != balls.cend(); ++it) {
        const ArborRatio ratio = it.key();
        const bool playing = it.value()->mPlaying;
        const bool selected = it.value()->mSelected;
        const bool hold = it.value()->mHold;
        const bool altered = it.value()->mAltered;
        removeNodeForRatio(ratio);
        addNodeForRatio(ratio);
        toggleNodeForRatio(ratio, playing);
        selectNodeForRatio(ratio, selected);
        setHoldNodeForRatio(ratio, hold);
        setAlteredNodeForRatio(ratio, altered);
    }
    updatePositions();
}

void NodeStackWidget::updatePositions()
{
    mPlaced.clear();
    mTopRowsHeight = 0;
    mHeight = height();

    // Highest pitch first. Two balls of the same value share one entry (the
    // later stays), so only one of them is placed in this pass.
    QMap<double, FreeBallWidget*> order;
    for (auto it = mBalls.cbegin(); it != mBalls.cend(); ++it) {
        const ArborRatio& r = it.key();
        order.insert(-(double(r.numerator()) / double(r.denominator())), it.value());
    }
    QList<double> remaining = order.keys();
    for (auto it = order.cbegin(); it != order.cend(); ++it) {
        remaining.removeOne(it.key());
        updatePosition(it.value()->mRatio, it.value(), &remaining);
    }
}

void NodeStackWidget::updatePosition(ArborRatio ratio, FreeBallWidget* ball, QList<double>* remaining)
{
    if (!ball)
        return;
    const float pr = float(ball->playingRadius());
    const float gr = float(ball->glowRadius());
    const float step = float(double(pr + pr) * 1.35);
    const int cols = std::max(mColumns, 1);
    const int n = remaining ? int(remaining->size()) : 0;
    int y = pitchAxisHeight(mArborView, ratio);
    int x = 0;

    // The connector of a playing ball moves to the end of the overlay's list,
    // which repaints it.
    const auto refreshConnector = [this, ball]() {
        if (ball->mPlaying && mFreeConnectorOverlay) {
            mFreeConnectorOverlay->removeConnector(ball);
            mFreeConnectorOverlay->addConnector(ball);
        }
    };

    bool inBottomGrid = false;
    if (float(mTopRowsHeight) + gr + step > float(y)) {
        // Too near the top: rows of cols from the top.
        if (mPlaced.size() >= cols) {
            mTopRowsHeight += int(step);
            mPlaced.clear();
        }
        y = int(float(mTopRowsHeight) + gr);
        ball->mAtPitch = false;
    } else if (float(y) > (float(mHeight) - gr - step) - float(n / cols) * step) {
        // No room below for the rows the remaining balls need: a grid at the
        // bottom, filled left to right and top to bottom.
        y = int((float(mHeight) - gr) - float(n / cols) * step);
        qDebug() << "Node jumps into grid at bottom: Ratio " << ratio.toString() << "; howManyMore: " << n
                 << "Threshold level for jump: " << n / cols;
        ball->mAtPitch = false;
        refreshConnector();
        x = int(float(int(step) * (cols - (n % cols) - 1)) + gr);
        inBottomGrid = true;
    } else {
        ball->mAtPitch = true;
    }

    if (!inBottomGrid) {
        refreshConnector();
        // The first column; a ball less than a step below the last one there
        // moves right by a step for every ball placed in that band.
        x = int(gr);
        if (float(y) < float(mLastFirstColumn.y()) + step) {
            for (const QPoint& p : std::as_const(mPlaced)) {
                if (float(p.y()) + step >= float(y))
                    x += int(step);
            }
            if (float(x) > step * float(cols)) {
                x = int(gr);
                mPlaced.clear();
            }
        }
    }

    ball->setPos(x, y);
    ball->show();
    mPlaced.append(QPoint(x, y));
    if (float(x) == gr)
        mLastFirstColumn = QPoint(x, y);
}

void NodeStackWidget::raiseNodeForRatio(ArborRatio ratio)
{
    FreeBallWidget* ball = mBalls.value(ratio, nullptr);
    if (!ball)
        return;
    // Other free balls that overlap it go behind it.
    const QList<QGraphicsItem*> colliding = ball->collidingItems();
    for (QGraphicsItem* item : colliding) {
        if (item != ball && item->parentItem() == nullptr)
            item->stackBefore(ball);
    }
    viewport()->repaint();
}

void NodeStackWidget::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    updatePositions();
    emit resized();
}
