// Where a window kept at another scale, or on a screen that is gone, comes
// back: within the available area of a screen that is there.

#include "uWindowPlacement.h"

#include <gtest/gtest.h>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect &r, std::ostream *os)
{
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}
QT_END_NAMESPACE

namespace {

TEST(FitOnScreens, MovesAndShrinksTheFrameOntoAScreen)
{
    const QRect wide(0, 0, 1600, 1000);
    // A panel along the top takes 30 pixels.
    const QRect paneled(0, 30, 1600, 970);
    // At a scale of 2 the same screen is half as large.
    const QRect halved(0, 0, 800, 500);
    // Two screens side by side, the second one smaller and lower.
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 100, 1280, 1024);
    // A screen to the left of the primary one.
    const QRect west(-1280, 0, 1280, 1024);
    struct Case {
        const char *name;
        QRect frame;
        QList<QRect> areas;
        QRect fitted;
    } cases[] = {
        {"within the screen: left as it is", {120, 90, 520, 640}, {wide}, {120, 90, 520, 640}},
        {"touching every edge: left as it is", {0, 0, 1600, 1000}, {wide}, {0, 0, 1600, 1000}},
        {"off to the right", {1500, 100, 443, 600}, {wide}, {1157, 100, 443, 600}},
        {"off the bottom", {100, 900, 443, 600}, {wide}, {100, 400, 443, 600}},
        {"off the right and the bottom", {1400, 950, 443, 600}, {wide}, {1157, 400, 443, 600}},
        {"negative position", {-1500, -40, 600, 500}, {wide}, {0, 0, 600, 500}},
        {"larger than the screen", {100, 100, 2000, 1200}, {wide}, {0, 0, 1600, 1000}},
        {"taller than the screen only", {300, 200, 443, 1400}, {wide}, {300, 0, 443, 1000}},
        {"under a panel", {10, 0, 400, 300}, {paneled}, {10, 30, 400, 300}},
        {"taller than the room below a panel", {10, 5, 400, 990}, {paneled}, {10, 30, 400, 970}},
        {"kept at a scale of 1 near the corner, shown at 2", {1100, 380, 443, 600}, {halved}, {357, 0, 443, 500}},
        {"a second screen gone", {2000, 200, 500, 400}, {left}, {1420, 200, 500, 400}},
        {"a second screen gone, the window above and right of the first", {2500, -900, 500, 400}, {left},
         {1420, 0, 500, 400}},
        {"across two screens: the one holding more of it", {1800, 300, 500, 400}, {left, right},
         {1920, 300, 500, 400}},
        {"across two screens: the first when it holds more", {1600, 300, 500, 400}, {left, right},
         {1420, 300, 500, 400}},
        {"on the second screen: moved up onto it", {2000, 0, 500, 400}, {left, right}, {2000, 100, 500, 400}},
        {"on no screen: the nearest", {-3000, 100, 600, 400}, {left, west}, {-1280, 100, 600, 400}},
        {"on no screen, below the second: the nearest", {2200, 1500, 600, 400}, {left, right},
         {2200, 724, 600, 400}},
        {"an empty area is no screen", {-3000, 100, 600, 400}, {QRect(), left}, {0, 100, 600, 400}},
        {"no screen at all: left as it is", {-3000, 100, 600, 400}, {}, {-3000, 100, 600, 400}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FitOnScreens(c.frame, c.areas), c.fitted);
    }
}

} // namespace
