/*
 * Draws one ball of an arbor as a graphics item group and keeps it in step with its ArborBall
 * through direct signal connections: colour, playing and enabled state, and the selection, hold
 * and altered marks. Clicks queue one of five events built at construction, chosen by the keyboard
 * modifiers, to the PdPlayer. While the ball plays, hovering brings its card to the front of the
 * arbor's card stack, after a dwell for standard-size balls and at once for others. The ball also
 * sets the width and visibility of the struts listed in mStruts, and detaches them when it goes.
 */
#include "views/ArborBallWidget.h"

#include "core/Settings.h"
#include "model/Arbor.h"
#include "model/ArborBall.h"
#include "model/PlayerConstants.h"
#include "sound/PdPlayer.h"
#include "views/ArborStrutWidget.h"
#include "views/ArborWidget.h"
#include "views/CardStackWidget.h"
#include "views/LayoutConstants.h"

#include <QDebug>
#include <QGraphicsEllipseItem>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QTimer>

#include <cstdlib>

namespace {

// The diameter of a tree ball at the default layout. Fixed on purpose: the
// halo and ring sizes and the hover dwell belong to balls of exactly this
// size, so with another BALL_DIAMETER tree balls are treated like leaves.
constexpr int STANDARD_BALL_DIAMETER = 28;

// 0 relative, 1 absolute, 2 (or more) absolute B.
int colourMode()
{
    // Without a settings object the absolute mode is used.
    const Settings* settings = Settings::instance();
    return settings ? settings->absRelView : 1;
}

bool greyRootWhileTransposed()
{
    // Without a settings object the root is greyed.
    const Settings* settings = Settings::instance();
    return settings ? settings->centralNodeColourRelativeMode : true;
}

} // namespace

ArborBallWidget::ArborBallWidget(const ArborBall* ball, ArborWidget* arborWidget, int diameter, QGraphicsItem* parent)
    : QObject()
    , QGraphicsItemGroup(parent)
    , mBall(ball)
    , mArborWidget(arborWidget)
    , mNoteEvent(ball->mPath)
    , mTransposeEvent(ArborRatio(ball->mPath))
    , mSelectEvent(ball->mPath.toRatio())
    , mResetEvent(ball->mPath.toRatio(), PlayerConstants::RESET_NODE_RESELECTS)
    , mResetDeselectEvent(ball->mPath.toRatio(), PlayerConstants::RESET_NODE_DESELECTS)
{
    setAcceptHoverEvents(true);
    // The parent also stops handling child events, so hover and press events reach this ball
    // rather than the group above it.
    setHandlesChildEvents(false);
    if (parent)
        parent->setHandlesChildEvents(false);

    mDiameter = diameter;
    // Balls of STANDARD_BALL_DIAMETER use scale 1.25 for their marks, others 1.6.
    const double k = diameter == STANDARD_BALL_DIAMETER ? 1.25 : 1.6;
    makeMarks(this, diameter, {k, k, 10});

    // Single-shot: hoverEnterEvent restarts it, and onHoverDwellEnded acts only if the pointer is
    // still inside.
    mHoverTimer = new QTimer(this);
    mHoverTimer->setSingleShot(true);
    mHoverTimer->setInterval(HOVER_DWELL_MS);
    connect(mHoverTimer, &QTimer::timeout, this, &ArborBallWidget::onHoverDwellEnded);

    // Runs after makeMarks, since it shows or hides the halo, hold dot and altered ring.
    updateBall();
    setFlag(QGraphicsItem::ItemClipsToShape);

    // Direct connections run these handlers inside the ball's emit, in whatever thread emits.
    connect(mBall, &ArborBall::playingChanged, this, &ArborBallWidget::onPlayingChanged, Qt::DirectConnection);
    connect(mBall, &ArborBall::enabledChanged, this, &ArborBallWidget::onEnabledChanged, Qt::DirectConnection);
    connect(mBall, &ArborBall::selectedChanged, this, &ArborBallWidget::onSelectedChanged, Qt::DirectConnection);
    connect(mBall, &ArborBall::holdChanged, this, &ArborBallWidget::onHoldChanged, Qt::DirectConnection);
    connect(mBall, &ArborBall::alteredChanged, this, &ArborBallWidget::onAlteredChanged, Qt::DirectConnection);

    // Lets sceneEventFilter see the events of child items.
    setFiltersChildEvents(true);
}

ArborBallWidget::~ArborBallWidget()
{
    // The struts may outlive this widget for a moment while the drawing is
    // torn down; they must not reach back into it.
    const QList<ArborStrutWidget*> struts = mStruts;
    // Iterates a copy, so the loop is unaffected if forgetBall changes mStruts.
    for (ArborStrutWidget* strut : struts)
        strut->forgetBall(this);
    mStruts.clear();
}

QRectF ArborBallWidget::boundingRect() const
{
    // Empty until the ellipse exists.
    return mEllipse ? mEllipse->boundingRect() : QRectF();
}

void ArborBallWidget::updateBall()
{
    const Arbor* arbor = mArborWidget ? mArborWidget->mArbor : nullptr;
    const QList<int> transposeSteps = arbor ? arbor->mTransposeSteps : QList<int>();
    // Without an arbor there is no transposition and every prime looks up white.
    const auto lookup = [arbor](int prime) { return arbor ? arbor->lookupColor(prime) : Arbor::WHITE; };
    // The root is the ball whose path equals a default-constructed ArborPath.
    const bool isRoot = mBall->mPath == ArborPath();
    const int mode = colourMode();

    // Relative mode: the root is grey while the arbor is transposed (if the setting asks for it),
    // otherwise the colour of prime 1; other balls keep their own colour, and struts are reweighed
    // only for balls whose last step is at most 3.
    if (mode <= 0) {
        if (isRoot && !transposeSteps.isEmpty() && greyRootWhileTransposed())
            updateColor(QColor(158, 158, 158), true);
        else if (isRoot)
            updateColor(lookup(1), true);
        else
            updateColor(mBall->mColor, false);
        if (mBall->lastStep() <= 3)
            updateStruts(false);
    } else if (mode == 1) {
        // Absolute mode: with two or more transpose steps above 3 in size, for example steps 5 and
        // -7, every ball whose absolute step is above 3 takes the colour of 0.
        int largeSteps = 0;
        for (int step : transposeSteps) {
            if (std::abs(step) > 3)
                ++largeSteps;
        }
        const bool many = largeSteps >= 2;
        const int b = mBall->lastAbsStep(transposeSteps);
        // An absolute step of 32 keeps the ball's own colour and leaves the struts alone.
        if (b == 32) {
            updateColor(mBall->mColor, false);
        } else if (many && b > 3) {
            updateColor(lookup(0), false);
        } else {
            // Only a step of 1 is drawn as special.
            updateColor(lookup(b), b == 1);
            if (b <= 3)
                updateStruts(true);
        }
    } else {
        // Mode 2 and above use the highest absolute step instead of the last one, with the same
        // colour rules but no count of large steps.
        const int b = mBall->highestAbsStep(transposeSteps);
        if (b == 32) {
            updateColor(mBall->mColor, false);
        } else {
            updateColor(lookup(b), b == 1);
            if (b <= 3)
                updateStruts(true);
        }
    }

    // The marks are reapplied here as well as in their own handlers, so a full redraw never loses
    // them.
    mHalo->setVisible(mBall->mSelected);
    mHoldDot->setVisible(mBall->mHold);
    mAlteredRing->setVisible(mBall->mAltered);
}

void ArborBallWidget::updateColor(QColor color, bool special)
{
    // The outline's width is part of the bounding rectangle.
    prepareGeometryChange();
    colourMarks(color, special, mBall->mPlaying);
}

void ArborBallWidget::updateStruts(bool absolute)
{
    // The relative step by default; the absolute step uses the arbor's transpose steps.
    int a = mBall->lastStep();
    if (absolute) {
        const Arbor* arbor = mArborWidget ? mArborWidget->mArbor : nullptr;
        a = mBall->lastAbsStep(arbor ? arbor->mTransposeSteps : QList<int>());
    }
    for (ArborStrutWidget* strut : std::as_const(mStruts)) {
        const double dx = strut->mLine.dx();
        const double dy = strut->mLine.dy();
        // Only struts whose dx and dy are both nonzero and of the same sign change width: a step
        // of 3 or more gives LINK_WIDTH, less gives STRUT_WIDTH, so a line with dx 10 and dy 5 at
        // step 2 gets STRUT_WIDTH, while a horizontal line keeps its width.
        if (float(dx * dy) > 0.0f)
            strut->setWidth(a >= 3 ? LINK_WIDTH : STRUT_WIDTH);
    }
}

void ArborBallWidget::onPlayingChanged()
{
    updateBall();
    // A disabled ball shows no card even while it plays.
    if (mBall->mEnabled)
        showCard(mBall->mPlaying);
}

void ArborBallWidget::onEnabledChanged(bool on)
{
    setVisible(on);
    for (ArborStrutWidget* strut : std::as_const(mStruts)) {
        // A strut stays hidden while its other end is switched off (a child
        // whose own prime is still off when its parent comes back).
        const ArborBallWidget* other = strut->mFrom == this ? strut->mTo : strut->mFrom;
        // A strut without another ball, or one leading back to this ball, counts as having its
        // other end on.
        const bool otherOn = !other || other == this || other->mBall->mEnabled;
        strut->setVisible(on && otherOn);
    }
    // The card follows the enabled state only while the ball plays.
    if (mBall->mPlaying)
        showCard(on);
}

void ArborBallWidget::onSelectedChanged(bool on)
{
    mHalo->setVisible(on);
}

void ArborBallWidget::onHoldChanged(bool on)
{
    mHoldDot->setVisible(on);
}

void ArborBallWidget::onAlteredChanged(bool on)
{
    mAlteredRing->setVisible(on);
}

void ArborBallWidget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Every press stays here, so a press on a ball never starts the view's
    // hand drag; only the left button acts.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Alt with Ctrl is tested flag by flag, so extra modifiers still reset and deselect; the other
    // cases need the exact set, so for example Shift with Alt queues nothing.
    if (modifiers.testFlag(Qt::AltModifier) && modifiers.testFlag(Qt::ControlModifier)) {
        qDebug() << "ArborBall: Alt + Ctrl + mouse click.";
        queue(mResetDeselectEvent);
    } else if (modifiers == Qt::ShiftModifier) {
        queue(mTransposeEvent);
    } else if (modifiers == Qt::AltModifier) {
        queue(mSelectEvent);
    } else if (modifiers == Qt::ControlModifier) {
        queue(mResetEvent);
    } else if (modifiers == Qt::NoModifier) {
        queue(mNoteEvent);
    }
}

void ArborBallWidget::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    // The second click of a double click is no press: a double click toggles
    // the note once.
    event->accept();
}

void ArborBallWidget::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    mPointerInside = true;
    QGraphicsItemGroup::hoverEnterEvent(event);
    // The flag is kept even for balls that are not playing or are disabled, which raise no card.
    if (!mBall->mPlaying || !mBall->mEnabled)
        return;
    // Standard balls wait for the dwell before raising their card; balls of other sizes raise it
    // at once.
    if (mDiameter == STANDARD_BALL_DIAMETER)
        mHoverTimer->start();
    else
        raiseCard();
}

void ArborBallWidget::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    // The timer keeps running; onHoverDwellEnded checks this flag instead.
    mPointerInside = false;
    QGraphicsItemGroup::hoverLeaveEvent(event);
}

void ArborBallWidget::onHoverDwellEnded()
{
    if (mPointerInside)
        raiseCard();
}

bool ArborBallWidget::sceneEventFilter(QGraphicsItem* watched, QEvent* event)
{
    // Coming back from a leaf onto this ball brings this ball's card to the
    // front again.
    if (event->type() == QEvent::GraphicsSceneHoverLeave && watched != this && mBall->mPlaying && mBall->mEnabled) {
        const auto* hover = static_cast<QGraphicsSceneHoverEvent*>(event);
        if (mEllipse->contains(mEllipse->mapFromScene(hover->scenePos())))
            raiseCard();
    }
    // Returning false lets the child still receive the event.
    return false;
}

void ArborBallWidget::queue(const ArborEvent& event) const
{
    // Without a player the click is dropped; the event is passed by the address of this widget's
    // member.
    if (PdPlayer* player = PdPlayer::instance())
        player->queueEventGui(&event);
}

void ArborBallWidget::showCard(bool show)
{
    CardStackWidget* stack = mArborWidget ? mArborWidget->mCardStack : nullptr;
    // Without an arbor widget or a card stack nothing is shown or hidden.
    if (!stack)
        return;
    if (show)
        stack->showCardForBall(this);
    else
        stack->hideCardForBall(this);
}

void ArborBallWidget::raiseCard()
{
    if (CardStackWidget* stack = mArborWidget ? mArborWidget->mCardStack : nullptr)
        stack->raiseCardForBall(this);
}
