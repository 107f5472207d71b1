#include "views/CardStackWidget.h"

#include "views/ArborView.h"
#include "views/CardConnectorOverlay.h"

CardStackWidget::CardStackWidget(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFocusPolicy(Qt::NoFocus);
}

CardStackWidget::~CardStackWidget() = default;

void CardStackWidget::init(CardConnectorOverlay* connectorOverlay, const ArborView* arborView, SvgLoader* svgLoader)
{
    mConnectorOverlay = connectorOverlay;
    mArborView = arborView;
    mSvgLoader = svgLoader;
    if (mArborView)
        connect(mArborView, &ArborView::resized, this, &CardStackWidget::updatePositions, Qt::DirectConnection);
}

void CardStackWidget::showCardForBall(const ArborBallWidget* ball)
{
    showCardForBall(ball, 0);
}

void CardStackWidget::showCardForBall(const ArborBallWidget* ball, int)
{
    if (!ball)
        return;
    // One entry per ball: a second show replaces the first.
    dropEntry(ball);
    CardWidget* card = nullptr;
    if (mConnectorOverlay)
        mConnectorOverlay->addConnector(ball, card);
    mCards.insert(ball, card);
}

void CardStackWidget::hideCardForBall(const ArborBallWidget* ball)
{
    dropEntry(ball);
}

void CardStackWidget::dropEntry(const ArborBallWidget* ball)
{
    if (!mCards.contains(ball))
        return;
    if (mConnectorOverlay)
        mConnectorOverlay->removeConnector(ball);
    mCards.remove(ball);
}

void CardStackWidget::raiseCardForBall(const ArborBallWidget*)
{
}

void CardStackWidget::updateCards()
{
    const QList<const ArborBallWidget*> balls = mCards.keys();
    for (const ArborBallWidget* ball : balls) {
        hideCardForBall(ball);
        showCardForBall(ball, 0);
    }
}

void CardStackWidget::hideAllCards()
{
    const QList<const ArborBallWidget*> balls = mCards.keys();
    for (const ArborBallWidget* ball : balls)
        dropEntry(ball);
}

void CardStackWidget::updatePositions()
{
    for (auto it = mCards.cbegin(); it != mCards.cend(); ++it)
        updatePosition(it.key(), it.value());
}

void CardStackWidget::updatePosition(const ArborBallWidget*, CardWidget*)
{
}
