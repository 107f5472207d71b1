#pragma once

#include "model/ArborEvent.h"
#include "model/ArborRatio.h"

#include "views/BallMarks.h"

#include <QColor>
#include <QGraphicsItemGroup>
#include <QObject>

class NodeStackWidget;

// A ball in the node stack for a ratio that sounds, or is selected, held or
// altered, without a ball in the drawn tree. It looks and reacts like a leaf
// of the tree, with the same ball marks (BallMarks); its colour is that of
// the highest prime of the ratio's path.
//
// Mouse presses become player events: a plain left click plays or stops the
// ratio (a held note too), Alt selects, Ctrl resets, Alt with Ctrl resets
// and deselects, Shift transposes to the ratio and the right button removes
// the node. The node stack sets the flags through the slots.
//
// Threads: GUI thread only.
class FreeBallWidget : public QObject, public QGraphicsItemGroup, public BallMarks
{
    Q_OBJECT

public:
    FreeBallWidget(NodeStackWidget* nodeStack, const ArborRatio* ratio, int diameter, QGraphicsItem* parent);
    ~FreeBallWidget() override;

    // The main ellipse's bounding rectangle.
    QRectF boundingRect() const override;

    // Colours by the ratio's highest prime and shows the three state marks.
    void updateBall();
    void updateColor(QColor color, bool special);
    // The ratio divided by the arbor's current transposition.
    ArborRatio relativeRatio() const;

    NodeStackWidget* mNodeStack;
    ArborRatio mRatio;
    ArborNoteEvent mNoteEvent;
    ArborNodeRemoveEvent mRemoveEvent;
    ArborNodeSelectToggleEvent mSelectEvent;
    ArborNodeResetEvent mResetEvent;
    ArborNodeResetEvent mResetDeselectEvent;
    bool mPlaying = false;
    bool mSelected = false;
    bool mHold = false;
    bool mAltered = false;
    // The last placement put the ball at its pitch height (not into the top
    // rows or the bottom grid).
    bool mAtPitch = true;
    int mDiameter = 0;


public slots:
    void setPlayingState(bool playing);
    void togglePlayingState();
    void setSelected(bool selected);
    void setHold(bool hold);
    void setAltered(bool altered);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    bool sceneEventFilter(QGraphicsItem* watched, QEvent* event) override;

private:
    void queue(const ArborEvent& event) const;
};
