// The window each application told last, by its events, that it became active: for a window whose
// states never say it (GTK 4.8's second window of an application), that is where its keys go.

#include "platform/accessibility/WindowActivations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmo {
namespace {

// A window of an application, active or not: as an event tells it, or as it should be read.
struct Window {
    const char* application;
    const char* window;
    bool active;
};

TEST(AccessibleWindowActivationsTest, TheWindowThatToldLastItBecameActiveIsActiveUntilItTellsItLostIt)
{
    struct Case {
        const char* what;
        std::vector<Window> events;
        std::vector<Window> expected;
    };
    const std::vector<Case> cases = {
        {"nothing told", {}, {{":1.5", "/second", false}}},
        {"activated", {{":1.5", "/second", true}}, {{":1.5", "/second", true}, {":1.5", "/first", false}}},
        {"activated, then deactivated",
         {{":1.5", "/second", true}, {":1.5", "/second", false}},
         {{":1.5", "/second", false}}},
        // Swapping windows of one application: the old one's loss may come before or after the new
        // one's gain, and a late loss does not take the activation from the new one.
        {"lost, then the other gained",
         {{":1.5", "/first", true}, {":1.5", "/first", false}, {":1.5", "/second", true}},
         {{":1.5", "/first", false}, {":1.5", "/second", true}}},
        {"the other gained, then the old one lost",
         {{":1.5", "/first", true}, {":1.5", "/second", true}, {":1.5", "/first", false}},
         {{":1.5", "/first", false}, {":1.5", "/second", true}}},
        // An application that never told its first window lost the activation when it opened a
        // second: one window of an application is active at a time.
        {"a second window gained without the first telling it lost",
         {{":1.5", "/first", true}, {":1.5", "/second", true}},
         {{":1.5", "/first", false}, {":1.5", "/second", true}}},
        // Two applications: each keeps what it told; the same path in another application is
        // another window.
        {"two applications",
         {{":1.5", "/a11y/1", true}, {":1.9", "/a11y/2", true}, {":1.9", "/a11y/2", false}},
         {{":1.5", "/a11y/1", true}, {":1.9", "/a11y/2", false}, {":1.9", "/a11y/1", false}}},
        {"a loss told by a window never told active",
         {{":1.5", "/first", true}, {":1.5", "/other", false}},
         {{":1.5", "/first", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowActivations activations;
        for (const Window& told : c.events)
            activations.told(told.application, told.window, told.active);
        for (const Window& asked : c.expected) {
            SCOPED_TRACE(std::string(asked.application) + asked.window);
            EXPECT_EQ(activations.active(asked.application, asked.window), asked.active);
        }
    }
}

}  // namespace
}  // namespace murmo
