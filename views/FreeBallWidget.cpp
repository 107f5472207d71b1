#include "views/FreeBallWidget.h"

#include "core/Settings.h"
#include "model/Arbor.h"
#include "sound/PdPlayer.h"
#include "views/CardStackTwoWidget.h"
#include "views/LayoutConstants.h"
#include "views/NodeStackWidget.h"

#include <QBrush>
#include <QGraphicsEllipseItem>
#include <QGraphicsSceneMouseEvent>
#include <QPen>
#include <QRadialGradient>

namespace {

QRectF centred(double diameter)
{
    return QRectF(-diameter / 2.0, -diameter / 2.0, diameter, diameter);
}

ArborRatio relativeOf(const ArborRatio& ratio)
{
    return ratio.getRelativeFromAbsoluteRatio();
}

// A held note is switched off by a plain click too.
constexpr float TOGGLE_INCLUDING_HELD = 2.0f;

} // namespace

FreeBallWidget::FreeBallWidget(NodeStackWidget* nodeStack, const ArborRatio* ratio, int diameter,
                               QGraphicsItem* parent)
    : QObject()
    , QGraphicsItemGroup(parent)
    , mNodeStack(nodeStack)
    , mRatio(ratio ? *ratio : ArborRatio())
    , mNoteEvent(mRatio, TOGGLE_INCLUDING_HELD)
    , mRemoveEvent(mRatio)
    , mSelectEvent(relativeOf(mRatio))
    , mResetEvent(relativeOf(mRatio), 0.0f)
    , mResetDeselectEvent(relativeOf(mRatio), 1.0f)
{
    setAcceptHoverEvents(true);
    mDiameter = diameter;
    const float d = float(diameter);

    mEllipse = new QGraphicsEllipseItem(centred(d), this);
    mEllipse->setZValue(20);
    addToGroup(mEllipse);

    mHalo = new QGraphicsEllipseItem(centred(1.6f * d), this);
    mHalo->setBrush(QBrush(Qt::gray, Qt::SolidPattern));
    mHalo->setZValue(5);
    mHalo->hide();
    addToGroup(mHalo);

    mAlteredRing = new QGraphicsEllipseItem(centred(1.4f * d), this);
    mAlteredRing->setBrush(Qt::transparent);
    mAlteredRing->setPen(QPen(QBrush(Qt::black), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    mAlteredRing->setZValue(-10);
    mAlteredRing->hide();
    addToGroup(mAlteredRing);

    mHoldDot = new QGraphicsEllipseItem(centred(0.3f * d), this);
    mHoldDot->setBrush(QBrush(Qt::gray, Qt::SolidPattern));
    mHoldDot->setZValue(100);
    mHoldDot->hide();
    addToGroup(mHoldDot);

    const double g = BALL_GLOW_SIZE_FACTOR / 100.0 * diameter;
    QRadialGradient glow(QPointF(0.0, 0.0), g / 2.0);
    glow.setColorAt(0.0, QColor(255, 255, 255, GLOW_ALPHA_START));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    mGlow = new QGraphicsEllipseItem(centred(g), this);
    mGlow->setBrush(QBrush(glow));
    mGlow->setPen(Qt::NoPen);
    mGlow->setZValue(10);
    // Presses on the glow reach what lies below it.
    mGlow->setAcceptHoverEvents(false);
    mGlow->setAcceptedMouseButtons(Qt::NoButton);
    mGlow->hide();
    addToGroup(mGlow);

    setFlag(QGraphicsItem::ItemClipsToShape);
    updateBall();
}

FreeBallWidget::~FreeBallWidget() = default;

QRectF FreeBallWidget::boundingRect() const
{
    return mEllipse ? mEllipse->boundingRect() : QRectF();
}

ArborRatio FreeBallWidget::relativeRatio() const
{
    return relativeOf(mRatio);
}

void FreeBallWidget::updateBall()
{
    const Settings* settings = Settings::instance();
    const int mode = settings ? settings->absRelView : 1;
    const ArborRatio coloured = mode <= 0 ? relativeRatio() : mRatio;
    const int prime = coloured.getUnlimitedPathFromRatio().getHighestPrime();
    const Arbor* arbor = Arbor::instance();
    updateColor(arbor ? arbor->lookupColor(prime) : Arbor::WHITE, false);
    mHalo->setVisible(mSelected);
    mHoldDot->setVisible(mHold);
    mAlteredRing->setVisible(mAltered);
}

void FreeBallWidget::updateColor(QColor color, bool special)
{
    QColor fill;
    QColor outline;
    int width = 0;
    if (mPlaying) {
        width = int(mEllipse->rect().width() / 10.0);
        fill = special ? color.lighter(100) : color.lighter(BALL_BRIGHTEN_FACTOR);
        outline = special ? color.lighter(200) : color.lighter(OUTLINE_BRIGHTEN_FACTOR);
        mGlow->show();
    } else {
        fill = color.darker(BALL_DIM_FACTOR);
        outline = QColor(0, 0, 0, 128);
        mGlow->hide();
    }
    prepareGeometryChange();
    mEllipse->setPen(QPen(QBrush(outline), width, Qt::SolidLine));
    mEllipse->setBrush(QBrush(fill, Qt::SolidPattern));
    mAlteredRing->setPen(QPen(QBrush(color), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
}

double FreeBallWidget::playingRadius() const
{
    const double width = mEllipse->rect().width();
    return width / 2.0 + width / 10.0;
}

double FreeBallWidget::glowRadius() const
{
    return mGlow->rect().width() / 2.0;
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
    if (PdPlayer* player = PdPlayer::instance())
        player->queueEventGui(&event);
}

void FreeBallWidget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    event->accept();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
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
    mNodeStack->raiseNodeForRatio(mRatio);
    if (mPlaying && mNodeStack->mCardStackTwo)
        mNodeStack->mCardStackTwo->raiseCardForRatio(mRatio);
}

bool FreeBallWidget::sceneEventFilter(QGraphicsItem*, QEvent*)
{
    return false;
}
