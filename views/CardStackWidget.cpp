/*
 * Manages the note cards of playing tree balls, one per ball widget, and keeps the connector
 * overlay in step: every card added or removed here is entered into or dropped from the overlay as
 * well. Each card is positioned from its ball's scene position mapped into the arbor view, and
 * re-placed on every view resize. Showing a card for a ball always destroys the previous one
 * first. updateCards and hideAllCards go through the same removal path.
 */
#include "views/CardStackWidget.h"

#include "views/ArborBallWidget.h"
#include "views/ArborView.h"
#include "views/CardConnectorOverlay.h"
#include "views/CardWidget.h"

#include <algorithm>

CardStackWidget::CardStackWidget(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFocusPolicy(Qt::NoFocus);
    // As wide as a card; the style sheet may set its own width.
    setMinimumWidth(CardWidget::DEFAULT_SIZE.width());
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

void CardStackWidget::showCardForBall(const ArborBallWidget* ball, int hierarchy)
{
    // A null ball gets no card and leaves the stack unchanged.
    if (!ball)
        return;
    // One card per ball: a second show replaces the first.
    removeCard(ball);
    auto* card = new CardWidget(ball->mBall, this);
    card->adjustSize();
    updatePosition(ball, card);
    card->show();
    card->setCardHirarchy(hierarchy);
    if (mConnectorOverlay)
        mConnectorOverlay->addConnector(ball, card);
    mCards.insert(ball, card);
}

void CardStackWidget::hideCardForBall(const ArborBallWidget* ball)
{
    removeCard(ball);
}

void CardStackWidget::removeCard(const ArborBallWidget* ball)
{
    if (!mCards.contains(ball))
        return;
    CardWidget* card = mCards.take(ball);
    if (card)
        card->hide();
    if (mConnectorOverlay)
        mConnectorOverlay->removeConnector(ball);
    // The card is deleted only after the overlay has dropped its pair, so the overlay never paints
    // a deleted card.
    delete card;
}

void CardStackWidget::raiseCardForBall(const ArborBallWidget* ball)
{
    CardWidget* card = mCards.value(ball, nullptr);
    if (!card)
        return;
    card->raise();
    card->setCardHirarchy(0);
}

void CardStackWidget::updateCards()
{
    // Over a snapshot: every card is built anew with its hierarchy value.
    const QHash<const ArborBallWidget*, CardWidget*> cards = mCards;
    // Iterates a copy, because each step removes and reinserts its own entry.
    for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
        const int hierarchy = it.value() ? it.value()->mCardHirarchy : 0;
        hideCardForBall(it.key());
        showCardForBall(it.key(), hierarchy);
    }
}

void CardStackWidget::hideAllCards()
{
    // The keys are copied first, because removeCard erases entries from mCards.
    const QList<const ArborBallWidget*> balls = mCards.keys();
    for (const ArborBallWidget* ball : balls)
        removeCard(ball);
}

void CardStackWidget::updatePositions()
{
    for (auto it = mCards.cbegin(); it != mCards.cend(); ++it)
        updatePosition(it.key(), it.value());
}

void CardStackWidget::updatePosition(const ArborBallWidget* ball, CardWidget* card)
{
    if (!ball || !card || !mArborView)
        return;
    const QPoint p = mArborView->mapFromScene(ball->scenePos());
    const int h = card->height();
    // For a 60-pixel card whose ball is at y 370 in a 400-pixel view with margin 20: y0 is 340 and
    // the limit is 380, and since 340 + 60 > 380 the card moves up to 320.
    const int y0 = p.y() - h / 2;
    const int limit = mArborView->height() - mBottomMargin;
    int y = std::max(y0, 0);
    // The bottom wins: a card taller than the view has its top cut off.
    if (y + h > limit)
        y = limit - h;
    card->move(0, y);
}
