/*
 * Checks windowplacement::place, which takes a stored size and position, the size the window was
 * built with and the screen rectangles, and returns the size and position to apply, each optional.
 * Stored values stay while the window keeps its top on a screen. Sizes shrink to the screen they
 * fall on. Otherwise the window is centred on the first screen.
 */
#include "tests/support/TestSupport.h"
#include "ui/WindowPlacement.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using windowplacement::place;

// The first screen, on which the fallback centres the window: an 800 x 600 window goes to (1600 -
// 800) / 2 = 400 and (1000 - 600) / 2 = 200.
const QRect PRIMARY(0, 0, 1600, 1000);
// A second screen to the right of the primary one, with a panel on top.
const QRect SECOND(1600, 40, 1280, 984);
const QList<QRect> SCREENS = {PRIMARY, SECOND};
// Used for centring when no size is stored: (1600 - 1316) / 2 = 142 and (1000 - 409) / 2 = 295,
// rounded down, as the "far away" case expects.
const QSize BUILT(1316, 409);
const QSize NOT_SET(-1, -1);
const QPoint NOWHERE(-1, -1);

struct Case
{
    const char* name;
    QSize storedSize;
    QPoint storedPosition;
    // Empty means place leaves that value alone.
    std::optional<QSize> size;
    std::optional<QPoint> position;
};

TEST(WindowPlacement, StoredGeometryStaysOnTheScreens)
{
    const Case cases[] = {
        {"nothing stored", NOT_SET, NOWHERE, {}, {}},
        {"fits where it was", QSize(1400, 650), QPoint(100, 80), QSize(1400, 650), QPoint(100, 80)},
        {"on the second screen", QSize(1000, 600), QPoint(1700, 100), QSize(1000, 600), QPoint(1700, 100)},
        {"larger than the screen it is on", QSize(3000, 2000), QPoint(1700, 100), QSize(1280, 984),
         QPoint(1700, 100)},
        {"the largest numbers", QSize(INT_MAX, INT_MAX), NOWHERE, QSize(1600, 1000), {}},
        {"only the size set", QSize(5000, 300), NOWHERE, QSize(1600, 300), {}},
        {"one value -1 is still applied", QSize(-1, 500), QPoint(-1, 200), QSize(-1, 500), QPoint(-1, 200)},
        {"partly off the right edge, top reachable", QSize(800, 600), QPoint(2700, 300), QSize(800, 600),
         QPoint(2700, 300)},
        {"a little of its top on the screen", QSize(800, 600), QPoint(2820, 300), QSize(800, 600),
         QPoint(2820, 300)},
        {"beyond the right edge", QSize(800, 600), QPoint(2840, 300), QSize(800, 600), QPoint(400, 200)},
        {"title bar above the top", QSize(800, 600), QPoint(100, -20), QSize(800, 600), QPoint(400, 200)},
        {"title bar below the bottom", QSize(800, 600), QPoint(100, 980), QSize(800, 600), QPoint(400, 200)},
        {"far away", NOT_SET, QPoint(INT_MAX, INT_MAX), {}, QPoint(142, 295)},
        {"far away the other way", QSize(INT_MAX, INT_MAX), QPoint(INT_MIN, INT_MIN), QSize(1600, 1000),
         QPoint(0, 0)},
        {"in the gap above the second screen", QSize(800, 600), QPoint(2000, 0), QSize(800, 600), QPoint(400, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const windowplacement::Placement placement = place(c.storedSize, c.storedPosition, BUILT, SCREENS);
        EXPECT_EQ(placement.size, c.size);
        EXPECT_EQ(placement.position, c.position);
    }
}

// With an empty screen list nothing is checked or shrunk.
TEST(WindowPlacement, WithoutScreensTheStoredValuesAreTaken)
{
    const windowplacement::Placement placement = place(QSize(900, 500), QPoint(30, 40), BUILT, {});
    EXPECT_EQ(placement.size, QSize(900, 500));
    EXPECT_EQ(placement.position, QPoint(30, 40));
}

} // namespace
