#pragma once

#include "model/ArborEvent.h"

#include "views/BallMarks.h"

#include <QColor>
#include <QGraphicsItemGroup>
#include <QList>
#include <QObject>

class ArborBall;
class ArborStrutWidget;
class ArborWidget;
class QTimer;

// One ball of the drawn arbor: a tree ball (diameter BALL_DIAMETER) or a leaf
// (LEAF_DIAMETER), drawn with the ball marks (BallMarks). The colour follows
// the colour mode of the settings ("absRelView") and, in the absolute modes,
// the arbor's transposition.
//
// Mouse presses become player events (prebuilt once from the ball's path and
// queued as copies through the player's GUI ring): a plain left click plays
// or releases the note, Shift transposes to the ball, Alt selects it, Ctrl
// resets it and Alt with Ctrl resets and deselects it. The ball's state
// reaches the widget through the ball's signals, and with it the ball's note
// card in the layer's card stack is shown, hidden and raised.
//
// Threads: GUI thread only (the ball's signals are emitted there and
// connected directly).
class ArborBallWidget : public QObject, public QGraphicsItemGroup, public BallMarks
{
    Q_OBJECT

public:
    ArborBallWidget(const ArborBall* ball, ArborWidget* arborWidget, int diameter, QGraphicsItem* parent);
    ~ArborBallWidget() override;

    // The main ellipse's bounding rectangle (and so the widget's shape).
    QRectF boundingRect() const override;

    // Recolours by the colour mode and shows the three state marks.
    void updateBall();
    // Applies a colour; special colours (the root's) light up differently
    // while playing.
    void updateColor(QColor color, bool special);
    // Thins or widens this ball's struts that run along the down-right
    // diagonal, by the ball's last step.
    void updateStruts(bool absolute);

    const ArborBall* mBall;
    ArborWidget* mArborWidget;
    QList<ArborStrutWidget*> mStruts;
    int mDiameter = 0;

    ArborNoteEvent mNoteEvent;
    ArborTransposeEvent mTransposeEvent;
    ArborNodeSelectToggleEvent mSelectEvent;
    ArborNodeResetEvent mResetEvent;
    ArborNodeResetEvent mResetDeselectEvent;


    // How long the pointer rests on a playing tree ball before its card comes
    // to the front.
    static constexpr int HOVER_DWELL_MS = 100;

public slots:
    void onPlayingChanged();
    void onEnabledChanged(bool on);
    void onSelectedChanged(bool on);
    void onHoldChanged(bool on);
    void onAlteredChanged(bool on);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    bool sceneEventFilter(QGraphicsItem* watched, QEvent* event) override;

private:
    void queue(const ArborEvent& event) const;
    void showCard(bool show);
    void raiseCard();
    void onHoverDwellEnded();

    // The pointer is over this widget (between hover enter and leave).
    bool mPointerInside = false;
    // Single shot: the hover dwell of tree balls.
    QTimer* mHoverTimer = nullptr;
};
