#pragma once

#include "model/ArborRatio.h"

#include <QHash>
#include <QWidget>

class ArborView;
class CardWidget;
class SvgLoader;

// The rightmost column of an arbor layer: a note card for every sounding
// ratio that has no ball in the drawn tree, at the height of its pitch.
// The free-ratio cards are not drawn yet; the stack stays empty.
//
// Threads: GUI thread only.
class CardStackTwoWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CardStackTwoWidget(QWidget* parent = nullptr);
    ~CardStackTwoWidget() override;

    // Stores both and follows the view's resizes.
    void init(const ArborView* arborView, SvgLoader* svgLoader);

    void showCardForRatio(ArborRatio ratio);
    void showCardForRatio(ArborRatio ratio, int hierarchy);
    void hideCardForRatio(ArborRatio ratio);
    void raiseCardForRatio(ArborRatio ratio);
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
