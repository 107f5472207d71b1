#pragma once

#include "views/ArborLeavesWidget.h"

#include <QGraphicsView>
#include <QPointF>

class Arbor;
class ArborWidget;
class CardStackTwoWidget;
class CardStackWidget;
class NodeStackWidget;

// Shows the drawing of the arbor (an ArborWidget in the view's own scene)
// scaled to fit the view, lets the user drag it with the mouse and zoom it
// with a two-finger pinch, and tells the layer's stacks when to re-place
// their items: card and free-ball heights follow positions in this view.
//
// Zoom: mFitScale is the scale at which the whole scene fits; mZoom is the
// scale reached by the last completed pinch and mCurrentScale the scale last
// set. A resize keeps both relative to the fit. A pinch applies one step per
// mZoomStepThreshold touch updates and never zooms out below the fit.
// mStackUpdateMode (from the option "arborZoomMode") says which stacks follow
// drags and pinch steps.
//
// Threads: GUI thread only.
class ArborView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit ArborView(QWidget* parent = nullptr);
    ~ArborView() override;

    // Stores the arbor and the stacks, then builds the scene in the layout.
    void init(ArborLeavesWidget::View view, Arbor* arbor, CardStackWidget* cardStack,
              CardStackTwoWidget* cardStackTwo, NodeStackWidget* nodeStack);
    // Replaces the whole drawing by a new one in the layout. Cards shown for
    // the old ball widgets are dropped first and shown again for the new
    // widgets of the balls that sound.
    void buildScene(ArborLeavesWidget::View view);
    // Recolours every ball and leaf.
    void updateArborBalls();
    // Builds every card and free ball anew (after display changes).
    void updateCardStack();
    // Re-places the stacks by the stack-update mode after a pinch step,
    // during a drag (as a step that is not final) and at its end; final
    // marks the end of a gesture.
    void updateStacksWhenZoom(bool final);
    // Applies the zoom option: returns to the fit; v < 0 sets the pinch step
    // threshold to -v, v > 0 the stack-update mode, v = 0 switches pinch
    // zoom off.
    void setTestingVariables(int v);

    Arbor* mArbor = nullptr;
    ArborWidget* mArborWidget = nullptr;
    CardStackWidget* mCardStack = nullptr;
    CardStackTwoWidget* mCardStackTwo = nullptr;
    NodeStackWidget* mNodeStack = nullptr;
    double mZoom = 1.0;
    double mFitScale = 1.0;
    double mCurrentScale = 1.0;
    QPointF mCentre{1.0, 1.0};
    bool mZoomEnabled = true;
    int mStackUpdateMode = 6;
    int mZoomStepCounter = 0;
    int mZoomStepThreshold = 5;

signals:
    // Emitted at the end of every resize.
    void resized();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    // The scene point under the viewport's centre.
    QPointF viewportCentreInScene() const;
    void applyScale(double scale);
};
