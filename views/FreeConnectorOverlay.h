#pragma once

#include <QList>
#include <QWidget>

class ArborView;
class CardStackTwoWidget;
class FreeBallWidget;
class NodeStackWidget;

// A transparent widget under the frames of the arbor layer that draws a
// dotted line from every sounding free ball to the second card stack and, in
// the grapes layout, from the layer's left edge to a ball that sits at its
// pitch height, so that the line crosses the drawing at that pitch.
//
// Threads: GUI thread only.
class FreeConnectorOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit FreeConnectorOverlay(QWidget* parent = nullptr);
    ~FreeConnectorOverlay() override;

    // Stores the three and repaints on the view's resizes.
    void init(const ArborView* arborView, const CardStackTwoWidget* cardStackTwo, const NodeStackWidget* nodeStack);
    // Appends the ball unless it is there already, and repaints.
    void addConnector(const FreeBallWidget* ball);
    // Removes the ball if it is there, and repaints.
    void removeConnector(const FreeBallWidget* ball);

    QList<const FreeBallWidget*> mConnectors;
    const ArborView* mArborView = nullptr;
    const CardStackTwoWidget* mCardStackTwo = nullptr;
    const NodeStackWidget* mNodeStack = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
};
