// Whether this is a Wayland session is one rule: the window tracking follows the same answer as
// the keys, the clipboard and the setup's texts, whatever started the compositor.

#include "platform/wayland/WaylandConnection.h"
#include "platform/windows/WindowTexts.h"
#include "platform/windows/X11WindowSystem.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

TEST(WaylandSessionTest, TheSessionIsWaylandWhereverItsCompositorWasStarted)
{
    struct Case {
        const char* name;
        QByteArray sessionType;
        QByteArray waylandDisplay;
        bool wayland;
    };
    for (const Case& c : {
             Case{"a display manager's Wayland session", "wayland", "wayland-0", true},
             Case{"a compositor started from a text console", "tty", "wayland-1", true},
             Case{"a compositor started where no session type is set", QByteArray(), "wayland-0", true},
             Case{"a Wayland session whose variables are not imported yet", "wayland", QByteArray(), true},
             Case{"an X11 session", "x11", QByteArray(), false},
             Case{"an X server started from a text console", "tty", QByteArray(), false},
         }) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment env;
        env.set("XDG_SESSION_TYPE", c.sessionType);
        env.set("WAYLAND_DISPLAY", c.waylandDisplay);
        // Xwayland or a real X server: the X11 display is there either way.
        env.set("DISPLAY", ":99");
        env.set("MURMO_WINDOWS", QByteArray());
        EXPECT_EQ(wayland::isWaylandSession(), c.wayland);
        if (c.wayland) {
            QString reason;
            EXPECT_EQ(X11WindowSystem::open(&reason), nullptr);
            EXPECT_EQ(reason, window_texts::waylandSession());
        }
    }
}

}  // namespace
}  // namespace murmo
