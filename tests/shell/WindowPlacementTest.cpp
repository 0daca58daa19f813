#include "shell/HostedWindow.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

// A window opens whole on its screen's free area, title bar within reach, however large it asks
// to be (a window of 960 × 700 at twice the scale on a small screen opened at -159,-180).
TEST(WindowPlacement, AWindowOpensWholeOnTheScreenItOpensOn)
{
    struct Case {
        const char* what;
        QSize wanted;
        QRect available;
    };
    const Case cases[] = {
        {"fits: centred", QSize(960, 700), QRect(0, 0, 1600, 1000)},
        {"larger than the screen", QSize(1920, 1400), QRect(0, 0, 1600, 1000)},
        {"taller only", QSize(800, 1400), QRect(0, 0, 1600, 1000)},
        {"second screen, panel on top", QSize(1920, 1400), QRect(1600, 30, 1280, 770)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect place = placeOnScreen(c.wanted, c.available);
        EXPECT_TRUE(c.available.contains(place)) << place.x() << "," << place.y() << " " << place.width() << "x"
                                                 << place.height();
        // The title bar above the window stays on the screen too.
        EXPECT_GE(place.top() - 30, c.available.top());
        EXPECT_EQ(place.size(), c.wanted.boundedTo(place.size()));
        if (c.available.size().width() > c.wanted.width() + 100 && c.available.size().height() > c.wanted.height() + 100) {
            EXPECT_EQ(place.size(), c.wanted);
            EXPECT_LE(std::abs(place.center().x() - c.available.center().x()), 1);
        }
    }
}

}  // namespace
}  // namespace murmo
