#pragma once

#include "model/ArborRatio.h"
#include "views/ArborLeavesWidget.h"

#include <QWidget>

class Arbor;
class ArborView;
class CardConnectorOverlay;
class CardStackTwoWidget;
class CardStackWidget;
class FreeConnectorOverlay;
class NodeStackWidget;
class SvgLoader;

// One page of the main window's central stack: the drawing of the arbor in
// one layout on the left and, on the right, the card stack of the sounding
// tree balls, the node stack of free balls and the second card stack of the
// sounding free ratios. Two transparent overlays over the whole layer draw
// the dotted connector lines: the card connectors above everything, the
// free connectors below both frames. The layer forwards the arbor's card and
// stack signals to its stacks.
//
// Threads: GUI thread only.
class ArborLayer : public QWidget
{
    Q_OBJECT

public:
    explicit ArborLayer(QWidget* parent = nullptr);
    ~ArborLayer() override;

    // Wires the parts together, builds the drawing in the layout and
    // connects the arbor's signals. Once.
    void init(ArborLeavesWidget::View view, Arbor* arbor);
    // Shows or hides the three stacks (the main window's expand button).
    void showStacks(bool show);

    ArborView* mView = nullptr;
    CardStackWidget* mCardStack = nullptr;
    NodeStackWidget* mNodeStack = nullptr;
    CardStackTwoWidget* mCardStackTwo = nullptr;
    CardConnectorOverlay* mCardConnectorOverlay = nullptr;
    FreeConnectorOverlay* mFreeConnectorOverlay = nullptr;
    // Owned by the layer.
    SvgLoader* mSvgLoader = nullptr;

public slots:
    void cardStackTwoShow(ArborRatio ratio);
    void cardStackTwoHide(ArborRatio ratio);
    void nodeStackAdd(ArborRatio ratio);
    void nodeStackToggle(ArborRatio ratio, bool on);
    void nodeStackSelect(ArborRatio ratio, bool on);
    void nodeStackHold(ArborRatio ratio, bool on);
    void nodeStackAltered(ArborRatio ratio, bool on);
    void nodeStackRemove(ArborRatio ratio);
    void nodeStackShow();
    void nodeStackReset();

protected:
    void resizeEvent(QResizeEvent* event) override;
};
