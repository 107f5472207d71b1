#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where a window stored in the options goes when it is shown again. The
// stored values may be anything (a hand edit, a screen that is gone): the
// size is limited to the available area of the screen the window goes to,
// and a window that would lie off every screen (or with too little of its
// top on one to be grabbed) moves to the middle of the primary screen.
//
// Threads: any; no state.
namespace windowplacement {

// A window is reachable when half of this width of its top edge (at least
// this width counted for a narrower one) and the height of a title bar lie
// on a screen.
constexpr int MIN_VISIBLE_WIDTH = 100;
constexpr int TITLE_BAR_HEIGHT = 30;

struct Placement
{
    // What to resize and move the window to; empty: leave it as it is.
    std::optional<QSize> size;
    std::optional<QPoint> position;
};

// The stored size and position, (-1, -1) each when not set (a pair with one
// value -1 is set); the size the window has now; the available areas of the
// screens, the primary one first.
Placement place(const QSize& storedSize, const QPoint& storedPosition, const QSize& currentSize,
                const QList<QRect>& screens);

} // namespace windowplacement
