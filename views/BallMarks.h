#pragma once

#include <QColor>

class QGraphicsEllipseItem;
class QGraphicsItemGroup;

// The five ellipses that draw a ball and its states, centred on the owning
// group's origin: the ball itself, a grey halo while selected, a thin ring
// in the ball's colour while altered, a grey dot while held and a white glow
// while playing. Tree balls, leaves and free balls all look this way; the
// widgets differ only in the halo's and ring's sizes and the halo's depth.
//
// Threads: GUI thread only.
class BallMarks
{
public:
    // The ground of the arbor drawing, the background that data/style.qss
    // gives QGraphicsView.
    static inline const QColor ARBOR_GROUND{0x14, 0x16, 0x1a};
    // The outline of a special ball whose own colour would vanish on that
    // ground (the default colour of 1/1 is nearly black): light grey while
    // idle, the light text colour while playing, RING_WIDTH pixels wide.
    static inline const QColor RING_IDLE{0xa9, 0xa5, 0x9c};
    static inline const QColor RING_PLAYING{0xe4, 0xe1, 0xda};
    static constexpr int RING_WIDTH = 2;

    // The outer edge of a playing ball's outline, where card connectors start.
    double playingRadius() const;
    // The radius of the white glow around a playing ball.
    double glowRadius() const;

    QGraphicsEllipseItem* mEllipse = nullptr;
    QGraphicsEllipseItem* mHalo = nullptr;
    QGraphicsEllipseItem* mAlteredRing = nullptr;
    QGraphicsEllipseItem* mHoldDot = nullptr;
    QGraphicsEllipseItem* mGlow = nullptr;

protected:
    // Sizes of the halo and the altered ring as multiples of the diameter,
    // and the halo's depth among the marks.
    struct Proportions
    {
        double halo;
        double ring;
        double haloZ;
    };

    // Makes the marks as children of the group first, so that joining it
    // keeps them on its origin wherever the group already lies; all but the
    // ball start hidden.
    void makeMarks(QGraphicsItemGroup* group, int diameter, Proportions proportions);
    // A playing ball is lit with an outline a tenth of its width and shows
    // its glow; special colours (the root's) light up less and outline
    // brighter. Otherwise the ball is dimmed with a faint dark outline. A
    // special ball whose fill hardly stands out from the ground is outlined
    // with a light ring instead. The caller makes room first: the outline's
    // width is part of its bounds.
    void colourMarks(QColor color, bool special, bool playing);
};
