#include "views/NodeStackWidget.h"

#include "views/ArborView.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QResizeEvent>

NodeStackWidget::NodeStackWidget(QWidget* parent)
    : QGraphicsView(parent)
{
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Scene coordinates are the viewport's pixels from its top-left corner.
    auto* scene = new QGraphicsScene(this);
    scene->setSceneRect(0, 0, 1, 1);
    setScene(scene);
    setFocusPolicy(Qt::NoFocus);
}

NodeStackWidget::~NodeStackWidget() = default;

void NodeStackWidget::init(FreeConnectorOverlay* freeConnectorOverlay, const ArborView* arborView,
                           CardStackTwoWidget* cardStackTwo)
{
    mFreeConnectorOverlay = freeConnectorOverlay;
    mArborView = arborView;
    mCardStackTwo = cardStackTwo;
    if (mArborView)
        connect(mArborView, &ArborView::resized, this, &NodeStackWidget::updatePositions, Qt::DirectConnection);
}

void NodeStackWidget::addNodeForRatio(ArborRatio)
{
}

void NodeStackWidget::removeNodeForRatio(ArborRatio)
{
}

void NodeStackWidget::toggleNodeForRatio(ArborRatio, bool)
{
}

void NodeStackWidget::selectNodeForRatio(ArborRatio, bool)
{
}

void NodeStackWidget::setHoldNodeForRatio(ArborRatio, bool)
{
}

void NodeStackWidget::setAlteredNodeForRatio(ArborRatio, bool)
{
}

void NodeStackWidget::reset()
{
    scene()->clear();
    mBalls.clear();
    mPlaced.clear();
}

void NodeStackWidget::showNodes()
{
    updatePositions();
}

void NodeStackWidget::updateNodes()
{
    mPlaced.clear();
    updatePositions();
}

void NodeStackWidget::updatePositions()
{
    mPlaced.clear();
    mTopRowsHeight = 0;
    mHeight = height();
}

void NodeStackWidget::updatePosition(ArborRatio, FreeBallWidget*, QList<double>*)
{
}

void NodeStackWidget::raiseNodeForRatio(ArborRatio)
{
}

void NodeStackWidget::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    updatePositions();
    emit resized();
}
