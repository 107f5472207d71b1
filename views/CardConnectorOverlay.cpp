#include "views/CardConnectorOverlay.h"

#include "views/ArborView.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

CardConnectorOverlay::CardConnectorOverlay(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

CardConnectorOverlay::~CardConnectorOverlay() = default;

void CardConnectorOverlay::init(const ArborView* arborView)
{
    mArborView = arborView;
    if (mArborView)
        connect(mArborView, &ArborView::resized, this, qOverload<>(&QWidget::update), Qt::DirectConnection);
}

void CardConnectorOverlay::addConnector(const ArborBallWidget* ball, const CardWidget* card)
{
    mConnectors.insert(ball, card);
    update();
}

void CardConnectorOverlay::removeConnector(const ArborBallWidget* ball)
{
    mConnectors.remove(ball);
    update();
}

void CardConnectorOverlay::paintEvent(QPaintEvent*)
{
    // The style sheet may give the overlay a background; the lines run to
    // cards, which are not drawn yet.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
