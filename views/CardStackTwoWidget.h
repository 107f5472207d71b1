#pragma once

#include "model/ArborRatio.h"

#include <QHash>
#include <QWidget>

class ArborView;
class CardWidget;
class SvgLoader;

// The rightmost column of an arbor layer: a note card for every sounding
// ratio that has no ball in the drawn tree, its middle at the height of its
// pitch on the pitch axis that the node stack shares, clamped to the stack.
// Cards are named "CardAtStack2" and owned as child widgets.
//
// Threads: GUI thread only.
class CardStackTwoWidget : public QWidget
{
    Q_OBJECT

public:
    // The object name of the cards of this stack, by which the style sheets
    // give them and their labels their own paper.
    static constexpr const char* CARD_NAME = "CardAtStack2";

    explicit CardStackTwoWidget(QWidget* parent = nullptr);
    ~CardStackTwoWidget() override;

    // Stores both and follows the view's resizes.
    void init(const ArborView* arborView, SvgLoader* svgLoader);

    // Shows a card for the ratio unless it has one.
    void showCardForRatio(ArborRatio ratio);
    // Shows a new card with the hierarchy value, replacing one it may have.
    void showCardForRatio(ArborRatio ratio, int hierarchy);
    // Hides and deletes the ratio's card, if any.
    void hideCardForRatio(ArborRatio ratio);
    // Raises the ratio's card above the others and resets its hierarchy.
    void raiseCardForRatio(ArborRatio ratio);
    // Builds every card anew (after display changes), keeping the hierarchy.
    void updateCards();
    void updatePosition(ArborRatio ratio, CardWidget* card);

    QHash<ArborRatio, CardWidget*> mCards;
    const ArborView* mArborView = nullptr;
    SvgLoader* mSvgLoader = nullptr;

public slots:
    // Virtual, so that a test can watch the calls.
    virtual void updatePositions();

protected:
    void resizeEvent(QResizeEvent* event) override;
};
