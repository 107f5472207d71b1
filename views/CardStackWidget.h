#pragma once

#include <QHash>
#include <QWidget>

class ArborBallWidget;
class ArborView;
class CardConnectorOverlay;
class CardWidget;
class SvgLoader;

// The column of note cards right of the arbor view: one entry for every tree
// ball that is playing and enabled, keyed by its ball widget, each card at
// the height of its ball (clamped to the view's height). The layer's
// card-connector overlay mirrors the entries. Cards are built anew, never
// updated in place; the stack owns them as child widgets.
//
// Entries are keyed by ball widgets, which a rebuild of the drawing destroys:
// hideAllCards() drops every card and connector pair first.
//
// Threads: GUI thread only.
class CardStackWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CardStackWidget(QWidget* parent = nullptr);
    ~CardStackWidget() override;

    // Stores the three and follows the view's resizes.
    void init(CardConnectorOverlay* connectorOverlay, const ArborView* arborView, SvgLoader* svgLoader);

    // The calls of the ball widgets (virtual, so that a test can watch them).
    virtual void showCardForBall(const ArborBallWidget* ball);
    virtual void showCardForBall(const ArborBallWidget* ball, int hierarchy);
    virtual void hideCardForBall(const ArborBallWidget* ball);
    virtual void raiseCardForBall(const ArborBallWidget* ball);
    // Builds every card anew, keeping the set of balls.
    void updateCards();
    // Drops every entry with its connector (before the ball widgets that key
    // them are destroyed).
    void hideAllCards();
    // Puts the card at x 0 with its middle at the ball's height in the view,
    // within the view's height less the bottom margin.
    void updatePosition(const ArborBallWidget* ball, CardWidget* card);

    void setBottomMargin(int margin) { mBottomMargin = margin; }

    QHash<const ArborBallWidget*, CardWidget*> mCards;
    int mBottomMargin = 0;
    CardConnectorOverlay* mConnectorOverlay = nullptr;
    const ArborView* mArborView = nullptr;
    SvgLoader* mSvgLoader = nullptr;

private:
    // Hides, unregisters and deletes the ball's card, if any.
    void removeCard(const ArborBallWidget* ball);

public slots:
    // Re-places every card (virtual, so that a test can watch the calls).
    virtual void updatePositions();
};
