#pragma once

#include <QGraphicsItemGroup>
#include <QMap>
#include <QPointF>

class ArborBallWidget;

// One of the two groups of leaf balls that every tree ball carries: the group
// of minus steps (sign -1) and the group of plus steps (sign +1). A leaf is
// a child ball reached by a step of 5 to 31; it sits at an offset that
// depends on its prime and on the layout. The plus group mirrors the offsets
// through its origin.
//
// The offsets of each layout are computed once from the layout constants by
// the first group that finds its table empty and shared by all later groups;
// clearLeafPositions() makes the next groups compute them again.
//
// Threads: GUI thread only.
class ArborLeavesWidget : public QGraphicsItemGroup
{
public:
    // The two layouts of the arbor. Circles is shown to the user as
    // "Flowers".
    enum View {
        Circles = 0,
        Grapes = 1,
    };

    ArborLeavesWidget(View view, int sign, QGraphicsItem* parent);
    ~ArborLeavesWidget() override;

    // Places the leaf of the signed step at its offset and adds it to the
    // group.
    void addPrime(int step, ArborBallWidget* leaf);

    // Empties both offset tables, so that they follow edited layout
    // constants at the next build.
    static void clearLeafPositions();

    int mSign;
    View mView;

    // Prime (5 to 31) -> offset of its leaf in the minus group.
    static QMap<int, QPointF> sGrapePositions;
    static QMap<int, QPointF> sCirclePositions;

protected:
    // Lets every event through.
    bool sceneEventFilter(QGraphicsItem* watched, QEvent* event) override;

private:
    static void fillGrapePositions();
    static void fillCirclePositions();
};
