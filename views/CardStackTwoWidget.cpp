/*
 * Keeps one note card per free ratio, keyed by the ratio, in a fixed-width column. Cards are
 * created and deleted here. They are re-placed whenever the arbor view or this widget resizes,
 * because their height comes from the view's pitch axis. updateCards rebuilds every card, carrying
 * over each card's hierarchy value.
 */
#include "views/CardStackTwoWidget.h"

#include "views/ArborView.h"
#include "views/CardWidget.h"
#include "views/PitchAxis.h"

#include <QResizeEvent>

CardStackTwoWidget::CardStackTwoWidget(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFocusPolicy(Qt::NoFocus);
    // As wide as a card; the style sheet may set its own width.
    setMinimumWidth(CardWidget::DEFAULT_SIZE.width());
}

CardStackTwoWidget::~CardStackTwoWidget() = default;

void CardStackTwoWidget::init(const ArborView* arborView, SvgLoader* svgLoader)
{
    mArborView = arborView;
    mSvgLoader = svgLoader;
    if (mArborView)
        connect(mArborView, &ArborView::resized, this, &CardStackTwoWidget::updatePositions, Qt::DirectConnection);
}

void CardStackTwoWidget::showCardForRatio(ArborRatio ratio)
{
    // An existing card keeps its place and hierarchy; a new card starts at hierarchy 0.
    if (mCards.contains(ratio))
        return;
    showCardForRatio(ratio, 0);
}

void CardStackTwoWidget::showCardForRatio(ArborRatio ratio, int hierarchy)
{
    // A card it may still have is replaced, never leaked.
    hideCardForRatio(ratio);
    // The card carries CARD_NAME from its construction on.
    auto* card = new CardWidget(&ratio, this);
    card->adjustSize();
    updatePosition(ratio, card);
    card->show();
    card->setCardHirarchy(hierarchy);
    mCards.insert(ratio, card);
}

void CardStackTwoWidget::hideCardForRatio(ArborRatio ratio)
{
    // take removes the entry before the card is deleted, so the hash never holds a deleted card.
    CardWidget* card = mCards.take(ratio);
    if (!card)
        return;
    card->hide();
    delete card;
}

void CardStackTwoWidget::raiseCardForRatio(ArborRatio ratio)
{
    CardWidget* card = mCards.value(ratio, nullptr);
    if (!card)
        return;
    card->raise();
    // After raising, the card's hierarchy is 0, like a freshly shown card's.
    card->setCardHirarchy(0);
}

void CardStackTwoWidget::updateCards()
{
    // Iterates a copy, because hiding and showing remove and reinsert entries of mCards.
    const QHash<ArborRatio, CardWidget*> cards = mCards;
    for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
        const int hierarchy = it.value() ? it.value()->mCardHirarchy : 0;
        hideCardForRatio(it.key());
        showCardForRatio(it.key(), hierarchy);
    }
}

void CardStackTwoWidget::updatePositions()
{
    for (auto it = mCards.cbegin(); it != mCards.cend(); ++it)
        updatePosition(it.key(), it.value());
}

void CardStackTwoWidget::updatePosition(ArborRatio ratio, CardWidget* card)
{
    if (!card)
        return;
    const int h = card->height();
    // Centres the card on the ratio's pitch height, then clamps it. For a 60-pixel card, a pitch
    // height of 20 gives -10, raised to 0; in a 400-pixel stack, a pitch height of 390 gives 360,
    // lowered to 340 so the card ends at the bottom.
    int y = pitchAxisHeight(mArborView, ratio) - h / 2;
    y = std::max(y, 0);
    if (y + h > height())
        y = height() - h;
    card->move(0, y);
}

void CardStackTwoWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The widget's own height bounds the clamping, so a resize re-places every card.
    updatePositions();
}
