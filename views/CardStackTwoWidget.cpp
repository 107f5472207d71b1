#include "views/CardStackTwoWidget.h"

#include "views/ArborView.h"

#include <QResizeEvent>

CardStackTwoWidget::CardStackTwoWidget(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFocusPolicy(Qt::NoFocus);
}

CardStackTwoWidget::~CardStackTwoWidget() = default;

void CardStackTwoWidget::init(const ArborView* arborView, SvgLoader* svgLoader)
{
    mArborView = arborView;
    mSvgLoader = svgLoader;
    if (mArborView)
        connect(mArborView, &ArborView::resized, this, &CardStackTwoWidget::updatePositions, Qt::DirectConnection);
}

void CardStackTwoWidget::showCardForRatio(ArborRatio)
{
}

void CardStackTwoWidget::showCardForRatio(ArborRatio, int)
{
}

void CardStackTwoWidget::hideCardForRatio(ArborRatio)
{
}

void CardStackTwoWidget::raiseCardForRatio(ArborRatio)
{
}

void CardStackTwoWidget::updateCards()
{
}

void CardStackTwoWidget::updatePositions()
{
    for (auto it = mCards.cbegin(); it != mCards.cend(); ++it)
        updatePosition(it.key(), it.value());
}

void CardStackTwoWidget::updatePosition(ArborRatio, CardWidget*)
{
}

void CardStackTwoWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updatePositions();
}
