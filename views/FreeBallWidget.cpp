/*
 * Turns one ratio into a clickable scene item. The constructor keeps the ratio, builds one
 * prepared event per click action and draws the marks. Mouse presses pick an event by button and
 * modifiers and pass it to the player singleton. Hovering asks the owning node stack to bring the
 * ball to the front, and also the matching card while the ball plays. The play-state slots
 * recolour through updateBall; the other slots only show or hide their own mark.
 */
#include "views/FreeBallWidget.h"

#include "core/Settings.h"
#include "model/Arbor.h"
#include "model/PlayerConstants.h"
#include "sound/PdPlayer.h"
#include "views/CardStackTwoWidget.h"
#include "views/NodeStackWidget.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsSceneMouseEvent>

namespace {

ArborRatio relativeOf(const ArborRatio& ratio)
{
    return ratio.getRelativeFromAbsoluteRatio();
}

} // namespace

FreeBallWidget::FreeBallWidget(NodeStackWidget* nodeStack, const ArborRatio* ratio, int diameter,
                               QGraphicsItem* parent)
    : QObject()
    , QGraphicsItemGroup(parent)
    , mNodeStack(nodeStack)
    , mRatio(ratio ? *ratio : ArborRatio())
    , mNoteEvent(mRatio, PlayerConstants::TOGGLE_RELEASES_HELD) // a plain click stops a held note too
    , mRemoveEvent(mRatio)
    , mSelectEvent(relativeOf(mRatio))
    , mResetEvent(relativeOf(mRatio), PlayerConstants::RESET_NODE_RESELECTS)
    , mResetDeselectEvent(relativeOf(mRatio), PlayerConstants::RESET_NODE_DESELECTS)
{
    setAcceptHoverEvents(true);
    mDiameter = diameter;
    makeMarks(this, diameter, {1.6, 1.4, 5});
    // Presses on the glow reach what lies below it.
    mGlow->setAcceptHoverEvents(false);
    mGlow->setAcceptedMouseButtons(Qt::NoButton);

    setFlag(QGraphicsItem::ItemClipsToShape);
    updateBall();
}

FreeBallWidget::~FreeBallWidget() = default;

QRectF FreeBallWidget::boundingRect() const
{
    // This is an empty rectangle until the main ellipse exists.
    return mEllipse ? mEllipse->boundingRect() : QRectF();
}

ArborRatio FreeBallWidget::relativeRatio() const
{
    return relativeOf(mRatio);
}

void FreeBallWidget::updateBall()
{
    const Settings* settings = Settings::instance();
    // With no Settings instance, the mode falls back to 1, which colours by the absolute ratio.
    const int mode = settings ? settings->absRelView : 1;
    // A mode of zero or below colours by the ratio relative to the transposition; any positive
    // mode colours by the stored absolute ratio.
    const ArborRatio coloured = mode <= 0 ? relativeRatio() : mRatio;
    const int prime = coloured.getUnlimitedPathFromRatio().getHighestPrime();
    const Arbor* arbor = Arbor::instance();
    // With no Arbor instance, the ball is drawn white.
    updateColor(arbor ? arbor->lookupColor(prime) : Arbor::WHITE, false);
    // These three lines bring the marks back in line with the flags after each recolour.
    mHalo->setVisible(mSelected);
    mHoldDot->setVisible(mHold);
    mAlteredRing->setVisible(mAltered);
}

void FreeBallWidget::updateColor(QColor color, bool special)
{
    prepareGeometryChange();
    colourMarks(color, special, mPlaying);
}

void FreeBallWidget::setPlayingState(bool playing)
{
    mPlaying = playing;
    updateBall();
}

void FreeBallWidget::togglePlayingState()
{
    mPlaying = !mPlaying;
    updateBall();
}

void FreeBallWidget::setSelected(bool selected)
{
    mSelected = selected;
    mHalo->setVisible(selected);
}

void FreeBallWidget::setHold(bool hold)
{
    mHold = hold;
    mHoldDot->setVisible(hold);
}

void FreeBallWidget::setAltered(bool altered)
{
    mAltered = altered;
    mAlteredRing->setVisible(altered);
}

void FreeBallWidget::queue(const ArborEvent& event) const
{
    // With no player, the press is dropped without any event.
    if (PdPlayer* player = PdPlayer::instance())
        player->queueEventGui(&event);
}

void FreeBallWidget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Even ignored buttons are accepted, so the press never reaches items under the ball.
    event->accept();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // The right button removes the node whatever modifiers are held.
    if (event->button() == Qt::RightButton) {
        queue(mRemoveEvent);
    } else if (event->button() != Qt::LeftButton) {
        return;
    } else if (modifiers.testFlag(Qt::AltModifier) && modifiers.testFlag(Qt::ControlModifier)) {
        queue(mResetDeselectEvent);
    } else if (modifiers == Qt::ShiftModifier) {
        // The transposition may have changed since the ball was made.
        queue(ArborTransposeEvent(relativeRatio()));
    } else if (modifiers == Qt::ControlModifier) {
        queue(mResetEvent);
    } else if (modifiers == Qt::AltModifier) {
        queue(mSelectEvent);
    } else if (modifiers == Qt::NoModifier) {
        queue(mNoteEvent);
    }
}

// Qt's default double-click handler calls mousePressEvent. Overriding it keeps the second click
// from queuing a second event, such as toggling the note straight back.
void FreeBallWidget::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    // Nothing beyond the first press.
    event->accept();
}

void FreeBallWidget::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    QGraphicsItemGroup::hoverEnterEvent(event);
    if (!mNodeStack)
        return;
    // The stack's map is keyed by the absolute ratio, so mRatio is passed unchanged.
    mNodeStack->raiseNodeForRatio(mRatio);
    if (mPlaying && mNodeStack->mCardStackTwo)
        mNodeStack->mCardStackTwo->raiseCardForRatio(mRatio);
}

bool FreeBallWidget::sceneEventFilter(QGraphicsItem*, QEvent*)
{
    // Events of watched items pass through unfiltered.
    return false;
}
