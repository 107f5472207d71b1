#pragma once

#include "model/ArborRatio.h"

#include <QGraphicsView>
#include <QHash>
#include <QList>
#include <QPoint>

class ArborView;
class CardStackTwoWidget;
class FreeBallWidget;
class FreeConnectorOverlay;

// The node stack: a narrow graphics view right of the card stack that holds
// one free ball for every ratio that sounds (or is selected, held or
// altered) without a ball in the drawn tree, at the height of its pitch on
// the pitch axis that the second card stack shares, so that a line runs
// straight from the ball to its card. Balls whose pitches crowd the top move
// into rows of mColumns from the top, balls crowding the bottom into a grid
// of mColumns at the bottom, and balls close below another move right.
// Scene coordinates are the viewport's pixels. The scene owns the balls.
//
// Threads: GUI thread only.
class NodeStackWidget : public QGraphicsView
{
    Q_OBJECT

public:
    // The stack's width: five columns of free balls with their glows.
    static constexpr int DEFAULT_WIDTH = 92;

    explicit NodeStackWidget(QWidget* parent = nullptr);
    ~NodeStackWidget() override;

    // Stores the three and follows the view's resizes.
    void init(FreeConnectorOverlay* freeConnectorOverlay, const ArborView* arborView,
              CardStackTwoWidget* cardStackTwo);

    void addNodeForRatio(ArborRatio ratio);
    void removeNodeForRatio(ArborRatio ratio);
    void toggleNodeForRatio(ArborRatio ratio, bool on);
    void selectNodeForRatio(ArborRatio ratio, bool on);
    void setHoldNodeForRatio(ArborRatio ratio, bool on);
    void setAlteredNodeForRatio(ArborRatio ratio, bool on);
    void reset();
    void showNodes();
    void updateNodes();
    // Places one ball; remaining holds the sort keys of the balls not yet
    // placed in this pass.
    void updatePosition(ArborRatio ratio, FreeBallWidget* ball, QList<double>* remaining);
    void raiseNodeForRatio(ArborRatio ratio);

    QHash<ArborRatio, FreeBallWidget*> mBalls;
    CardStackTwoWidget* mCardStackTwo = nullptr;
    FreeConnectorOverlay* mFreeConnectorOverlay = nullptr;
    const ArborView* mArborView = nullptr;
    QList<QPoint> mPlaced;
    QPoint mLastFirstColumn{0, -100};
    int mTopRowsHeight = 0;
    int mHeight = 0;
    int mColumns = 5;

signals:
    void resized();

public slots:
    // Virtual, so that a test can watch the calls.
    virtual void updatePositions();

protected:
    void resizeEvent(QResizeEvent* event) override;
};
