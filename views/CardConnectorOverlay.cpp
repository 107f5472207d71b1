/*
 * Paints dotted connector lines over the arbor layer, from playing tree balls to their cards. A
 * card stack enters and removes ball-card pairs, and each change repaints. The arbor view's resize
 * signal also repaints, because ball positions in widget space move with it. Every point is
 * carried from the scene to the view, then to global coordinates, then into this widget.
 */
#include "views/CardConnectorOverlay.h"

#include "views/ArborBallWidget.h"
#include "views/ArborView.h"
#include "views/CardWidget.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

CardConnectorOverlay::CardConnectorOverlay(QWidget* parent)
    : QWidget(parent)
{
    // Clicks pass through to the view and the cards beneath.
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
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // Lets a style sheet paint this widget's background, which a plain QWidget subclass would
    // otherwise skip.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (!mArborView)
        return;

    painter.setPen(QPen(QColor(255, 255, 255, 64), 1, Qt::DotLine));
    // One dotted line at the ball's height from the layer's left edge to the
    // card, leaving out the ball itself.
    for (auto it = mConnectors.cbegin(); it != mConnectors.cend(); ++it) {
        const ArborBallWidget* ball = it.key();
        const CardWidget* card = it.value();
        if (!ball || !card)
            continue;
        const double r = ball->playingRadius();
        const QPointF s = ball->scenePos();
        const QPoint right =
            mapFromGlobal(mArborView->mapToGlobal(mArborView->mapFromScene(QPointF(s.x() + r, s.y()))));
        const QPoint cardCorner = mapFromGlobal(card->parentWidget()->mapToGlobal(card->pos()));
        // A horizontal line ending at the card's left edge, at the ball's height.
        painter.drawLine(right, QPoint(cardCorner.x(), right.y()));
        const QPoint left =
            mapFromGlobal(mArborView->mapToGlobal(mArborView->mapFromScene(QPointF(s.x() - r, s.y()))));
        // A second segment, from this widget's left edge to the ball's left outline edge.
        painter.drawLine(QPoint(0, right.y()), left);
    }
}
