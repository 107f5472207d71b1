/*
 * Paints dotted connectors for the free balls that the node stack registers. Each ball's scene
 * position goes through the node stack's view to global coordinates and then into overlay
 * coordinates. Adding or removing a ball, and each resize of the arbor view once init has run,
 * triggers a repaint. The widget lets mouse input and focus go to the widgets beneath it.
 */
#include "views/FreeConnectorOverlay.h"

#include "views/ArborView.h"
#include "views/ArborWidget.h"
#include "views/CardStackTwoWidget.h"
#include "views/FreeBallWidget.h"
#include "views/NodeStackWidget.h"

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
    // Duplicates are ignored, so each ball's lines are drawn once.
    if (mConnectors.contains(ball))
        return;
    mConnectors.append(ball);
    update();
}

void FreeConnectorOverlay::removeConnector(const FreeBallWidget* ball)
{
    // A repaint happens only when something was actually removed.
    if (mConnectors.removeAll(ball) > 0)
        update();
}

void FreeConnectorOverlay::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // The style's widget background is drawn first, so style sheets still apply to this QWidget
    // subclass.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // Until init supplies both stacks, only the background is painted.
    if (!mNodeStack || !mCardStackTwo)
        return;

    painter.setPen(QPen(QColor(142, 142, 142, 64), 1, Qt::DotLine));
    const bool grapes = mArborView && mArborView->mArborWidget
                        && mArborView->mArborWidget->mView == ArborLeavesWidget::Grapes;
    const int cardStackX = mapFromGlobal(mCardStackTwo->mapToGlobal(pos())).x();
    const auto toOverlay = [this](QPointF scene) {
        return mapFromGlobal(mNodeStack->mapToGlobal(mNodeStack->mapFromScene(scene)));
    };
    // From each sounding free ball to the second card stack; in the grapes
    // layout also from the layer's left edge to a ball at its pitch height.
    for (const FreeBallWidget* ball : std::as_const(mConnectors)) {
        const double r = ball->playingRadius();
        const QPointF s = ball->scenePos();
        // The line starts at the ball's right edge, one scene unit down. For example, a ball at
        // (20, 100) with radius 6 starts from the overlay point of (26, 101) and runs level to
        // cardStackX.
        const QPoint a = toOverlay(QPointF(s.x() + r, s.y() + 1.0));
        painter.drawLine(a, QPoint(cardStackX, a.y()));
        if (grapes && ball->mAtPitch) {
            // The grapes line runs from x = 0 to the ball's left edge at s.x − r.
            const QPoint b = toOverlay(QPointF(s.x() - r, s.y() + 1.0));
            painter.drawLine(QPoint(0, a.y()), b);
        }
    }
}
