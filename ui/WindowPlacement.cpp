#include "ui/WindowPlacement.h"

#include <algorithm>

namespace windowplacement {

namespace {

const QSize NOT_SET(-1, -1);
const QPoint NOT_SET_POSITION(-1, -1);

// Whether enough of the window's top edge lies on the area to grab it (a
// window is never narrower than MIN_VISIBLE_WIDTH for this). In 64 bits:
// stored positions may be near the ends of the int range.
bool topEdgeOn(const QRect& area, qint64 x, qint64 y, qint64 width)
{
    const qint64 left = std::max<qint64>(x, area.left());
    const qint64 right = std::min<qint64>(x + std::max<qint64>(width, MIN_VISIBLE_WIDTH), qint64(area.right()) + 1);
    return right - left >= MIN_VISIBLE_WIDTH / 2 && y >= area.top()
        && y + TITLE_BAR_HEIGHT <= qint64(area.bottom()) + 1;
}

} // namespace

Placement place(const QSize& storedSize, const QPoint& storedPosition, const QSize& currentSize,
                const QList<QRect>& screens)
{
    Placement placement;
    const bool sizeSet = storedSize != NOT_SET;
    const bool positionSet = storedPosition != NOT_SET_POSITION;
    if (screens.isEmpty()) {
        if (sizeSet)
            placement.size = storedSize;
        if (positionSet)
            placement.position = storedPosition;
        return placement;
    }

    // The screen the window goes to: the one its stored position lies on,
    // else the primary one.
    QRect area = screens.first();
    if (positionSet) {
        for (const QRect& screen : screens) {
            if (screen.contains(storedPosition)) {
                area = screen;
                break;
            }
        }
    }
    QSize size = currentSize;
    if (sizeSet) {
        size = QSize(std::min(storedSize.width(), area.width()), std::min(storedSize.height(), area.height()));
        placement.size = size;
    }
    if (!positionSet)
        return placement;

    for (const QRect& screen : screens) {
        if (topEdgeOn(screen, storedPosition.x(), storedPosition.y(), size.width())) {
            placement.position = storedPosition;
            return placement;
        }
    }
    // Off every screen: in the middle of the primary one, never above or
    // left of it.
    const QRect primary = screens.first();
    if (sizeSet) {
        size = QSize(std::min(size.width(), primary.width()), std::min(size.height(), primary.height()));
        placement.size = size;
    }
    const int x = primary.left() + std::max(0, (primary.width() - size.width()) / 2);
    const int y = primary.top() + std::max(0, (primary.height() - size.height()) / 2);
    placement.position = QPoint(x, y);
    return placement;
}

} // namespace windowplacement
