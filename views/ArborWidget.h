#pragma once

#include "model/ArborPath.h"
#include "views/ArborLeavesWidget.h"

#include <QGraphicsItemGroup>
#include <QHash>
#include <QList>

class Arbor;
class ArborBall;
class ArborBallWidget;
class ArborView;
class CardStackWidget;

// The whole drawing of the arbor in one layout, built from the model at
// construction: the balls reached by steps of 2 and 3 form the skeleton,
// each drawn as a full-size ball at a fixed angle and distance from its
// parent and joined to it by a strut; every other child is a leaf in one of
// its parent's two leaves groups; cross links are thin struts between tree
// balls. The root lies at the scene origin.
//
// Owns every ball, leaf and strut item as a graphics child; it is never
// rebuilt in part (the view replaces it as a whole).
//
// Threads: GUI thread only.
class ArborWidget : public QGraphicsItemGroup
{
public:
    ArborWidget(ArborLeavesWidget::View view, const ArborView* arborView, CardStackWidget* cardStack);
    ~ArborWidget() override;

    // The union of everything drawn.
    QRectF boundingRect() const override;

    void buildArbor();
    // Draws the ball with its leaves and its whole skeleton subtree at p and
    // records every tree-ball widget in the table by path.
    ArborBallWidget* buildArborFrom(const ArborBall& ball, const QPointF& p,
                                    QHash<ArborPath, ArborBallWidget*>& table);
    // Recolours every ball and leaf (children before their parents).
    void updateBalls();

    ArborLeavesWidget::View mView;
    Arbor* mArbor = nullptr;
    const ArborView* mArborView = nullptr;
    CardStackWidget* mCardStack = nullptr;
    // Every ball and leaf widget in build order: depth first, a ball after
    // all its children, the root last.
    QList<ArborBallWidget*> mBallWidgets;
};
