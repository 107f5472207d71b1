#include "views/FreeConnectorOverlay.h"

#include "views/ArborView.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

FreeConnectorOverlay::FreeConnectorOverlay(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

FreeConnectorOverlay::~FreeConnectorOverlay() = default;

void FreeConnectorOverlay::init(const ArborView* arborView, const CardStackTwoWidget* cardStackTwo,
                                const NodeStackWidget* nodeStack)
{
    mArborView = arborView;
    mCardStackTwo = cardStackTwo;
    mNodeStack = nodeStack;
    if (mArborView)
        connect(mArborView, &ArborView::resized, this, qOverload<>(&QWidget::update), Qt::DirectConnection);
}

void FreeConnectorOverlay::addConnector(const FreeBallWidget* ball)
{
    if (mConnectors.contains(ball))
        return;
    mConnectors.append(ball);
    update();
}

void FreeConnectorOverlay::removeConnector(const FreeBallWidget* ball)
{
    if (mConnectors.removeAll(ball) > 0)
        update();
}

void FreeConnectorOverlay::paintEvent(QPaintEvent*)
{
    // The style sheet may give the overlay a background; the lines run from
    // free balls, which are not drawn yet.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
