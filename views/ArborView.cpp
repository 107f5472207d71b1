/*
 * Shows the arbor drawing in a scene owned by the view, fitted to the view, panned by mouse drag
 * and zoomed by a two-finger pinch. Rebuilding drops the card stack's cards before the drawing is
 * replaced and restores them afterwards. resizeEvent derives the fit scale from the scene
 * rectangle, and viewportEvent turns touch updates into scale steps. Drags and pinch steps record
 * mCentre, the scene point a resize centres on again, and re-place the stacks by mStackUpdateMode.
 */
#include "views/ArborView.h"

#include "model/ArborBall.h"
#include "views/ArborBallWidget.h"
#include "views/ArborWidget.h"
#include "views/CardStackTwoWidget.h"
#include "views/CardStackWidget.h"
#include "views/NodeStackWidget.h"

#include <QDebug>
#include <QGraphicsScene>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTouchEvent>

#include <climits>
#include <cmath>

namespace {

// A scale that can be applied: positive and finite.
bool usableScale(double scale)
{
    // isfinite rejects the infinity or NaN that a division by a zero height or width produces.
    return std::isfinite(scale) && scale > 0.0;
}

} // namespace

ArborView::ArborView(QWidget* parent)
    : QGraphicsView(parent)
{
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setScene(new QGraphicsScene(this));
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    setDragMode(QGraphicsView::ScrollHandDrag);
    viewport()->setCursor(Qt::ArrowCursor);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
}

ArborView::~ArborView() = default;

void ArborView::init(ArborLeavesWidget::View view, Arbor* arbor, CardStackWidget* cardStack,
                     CardStackTwoWidget* cardStackTwo, NodeStackWidget* nodeStack)
{
    mArbor = arbor;
    mCardStack = cardStack;
    mCardStackTwo = cardStackTwo;
    mNodeStack = nodeStack;
    buildScene(view);
}

void ArborView::buildScene(ArborLeavesWidget::View view)
{
    // The card stack keys its cards by ball widget: drop them all before the
    // widgets go, so that nothing is left pointing at a destroyed widget.
    if (mCardStack)
        mCardStack->hideAllCards();

    // Cleared before the scene deletes the widget, so the member never points at a destroyed item.
    mArborWidget = nullptr;
    scene()->clear();

    mArborWidget = new ArborWidget(view, this, mCardStack);
    scene()->addItem(mArborWidget);
    mArborWidget->setPos(0.0, 0.0);
    // The fit scale follows from this rectangle only at the next resize.
    scene()->setSceneRect(mArborWidget->sceneBoundingRect());

    // The balls that still sound get their cards back, now keyed by the new
    // widgets.
    if (mCardStack) {
        for (ArborBallWidget* widget : std::as_const(mArborWidget->mBallWidgets)) {
            if (widget->mBall->mPlaying && widget->mBall->mEnabled)
                mCardStack->showCardForBall(widget);
        }
    }
}

void ArborView::updateArborBalls()
{
    if (mArborWidget)
        mArborWidget->updateBalls();
}

void ArborView::updateCardStack()
{
    if (mCardStack)
        mCardStack->updateCards();
    if (mNodeStack)
        mNodeStack->updateNodes();
    if (mCardStackTwo)
        mCardStackTwo->updateCards();
}

void ArborView::updateStacksWhenZoom(bool final)
{
    // Cards follow every step in modes 4, 5 and 6, and only the final step in modes 2 and 3. The
    // other two stacks follow every step in mode 6 and only the final step in modes 3 and 5. Mode
    // 1 or any other value moves no stack.
    const bool cards = mStackUpdateMode == 6 || mStackUpdateMode == 4 || mStackUpdateMode == 5
                       || (final && (mStackUpdateMode == 2 || mStackUpdateMode == 3));
    const bool others = mStackUpdateMode == 6 || (final && (mStackUpdateMode == 3 || mStackUpdateMode == 5));
    if (cards && mCardStack)
        mCardStack->updatePositions();
    if (others) {
        if (mCardStackTwo)
            mCardStackTwo->updatePositions();
        if (mNodeStack)
            mNodeStack->updatePositions();
    }
}

void ArborView::setTestingVariables(int v)
{
    // Any pinch zoom is dropped: the view goes back to the fitted scale and the stacks are
    // re-placed for it.
    mZoom = mCurrentScale = mFitScale;
    applyScale(mFitScale);

    if (mCardStack)
        mCardStack->updatePositions();
    if (mNodeStack)
        mNodeStack->updatePositions();
    if (mCardStackTwo)
        mCardStackTwo->updatePositions();

    if (v < 0) {
        // -INT_MIN does not exist as an int.
        mZoomStepThreshold = v == INT_MIN ? INT_MAX : -v;
        mZoomEnabled = true;
    } else if (v > 0) {
        mZoomEnabled = true;
        mStackUpdateMode = v;
    } else {
        mZoomEnabled = false;
    }
}

QPointF ArborView::viewportCentreInScene() const
{
    return mapToScene(viewport()->rect().center());
}

void ArborView::applyScale(double scale)
{
    setTransform(QTransform::fromScale(scale, scale));
}

void ArborView::mousePressEvent(QMouseEvent* event)
{
    QGraphicsView::mousePressEvent(event);
}

void ArborView::mouseMoveEvent(QMouseEvent* event)
{
    QGraphicsView::mouseMoveEvent(event);
    if (event->buttons() & Qt::LeftButton) {
        // Read after the base class has scrolled, so the recorded centre is the dragged one.
        mCentre = viewportCentreInScene();
        // The stacks follow a drag as they follow a pinch step that is not
        // the last.
        updateStacksWhenZoom(false);
    }
}

void ArborView::mouseReleaseEvent(QMouseEvent* event)
{
    // The arrow cursor is set again after the base release, because the hand drag mode leaves its
    // own cursor on the viewport.
    mCentre = viewportCentreInScene();
    updateStacksWhenZoom(true);
    QGraphicsView::mouseReleaseEvent(event);
    viewport()->setCursor(Qt::ArrowCursor);
}

void ArborView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    const QRectF rect = sceneRect();
    // The smaller ratio fits the whole scene. An 800 by 600 view on a 400 by 400 scene gives
    // min(1.5, 2.0) = 1.5.
    const double f = std::min(double(height()) / rect.height(), double(width()) / rect.width());
    // An empty view (a size of zero) or an empty scene gives no usable fit:
    // keep the last one.
    if (usableScale(f)) {
        // Both scales keep their ratio to the fit. A scale of 3 with a fit of 1.5 becomes 3 * 3 /
        // 1.5 = 6 when the fit grows to 3.
        mCurrentScale = mCurrentScale * f / mFitScale;
        mZoom = mZoom * f / mFitScale;
        mFitScale = f;
        applyScale(mCurrentScale);
        centerOn(mCentre);
    }
    emit resized();
}

bool ArborView::viewportEvent(QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool touch = type == QEvent::TouchBegin || type == QEvent::TouchUpdate || type == QEvent::TouchEnd;
    if (!mZoomEnabled || !touch)
        return QGraphicsView::viewportEvent(event);

    const auto* touchEvent = static_cast<QTouchEvent*>(event);
    const QList<QEventPoint>& points = touchEvent->points();
    // A single finger is left unhandled here and the base view is not called. Three or more
    // fingers are swallowed.
    if (points.size() == 1)
        return false;
    if (points.size() != 2)
        return true;

    // Two fingers that start on the same spot give no reference distance.
    const double startDistance = QLineF(points[0].pressPosition(), points[1].pressPosition()).length();
    if (!(startDistance >= 1.0))
        return true;
    // The pinch scales the last committed zoom. Fingers pressed 100 apart and now 150 apart, with
    // mZoom 2, give 150 / 100 * 2 = 3.
    double s = QLineF(points[0].position(), points[1].position()).length() / startDistance * mZoom;
    if (!usableScale(s)) {
        // Fingers moved onto one spot give 0, and such updates are skipped until the fingers lift.
        if (!(touchEvent->touchPointStates() & QEventPoint::State::Released))
            return true;
        // Fingers lifted on one spot: as far out as the drawing goes.
        s = mFitScale;
    }
    mCurrentScale = s;
    ++mZoomStepCounter;

    bool final = false;
    // A release commits the scale and forces the counter to the threshold, so the last step is
    // applied however few updates came before it.
    if (touchEvent->touchPointStates() & QEventPoint::State::Released) {
        mZoom = mCurrentScale = s;
        mZoomStepCounter = mZoomStepThreshold;
        final = true;
    }
    // mZoom moves only on release, so this catches a pinch that ended below the fit. With a fit of
    // 1.5 and a release at 1.2, the fit is applied instead.
    if (mZoom < mFitScale)
        mZoom = mCurrentScale = s = mFitScale;
    if (mZoomStepCounter >= mZoomStepThreshold) {
        // During a pinch, a step below the fit is not applied.
        if (s >= mFitScale) {
            applyScale(s);
            mCentre = viewportCentreInScene();
            updateStacksWhenZoom(final);
        }
        // With the default threshold of 5, every fifth update of a pinch applies a step.
        mZoomStepCounter = 0;
        qDebug() << "Zoom etc. - step executed. ";
    }
    return true;
}

void ArborView::drawForeground(QPainter* painter, const QRectF& rect)
{
    QGraphicsView::drawForeground(painter, rect);
}
