#include "platform/permissions/InsertionAccess.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

InsertionAccess access(bool wayland, bool bus, const char* keys, const char* clipboard = "data-control")
{
    InsertionAccess a;
    a.waylandSession = wayland;
    a.accessibilityBus = bus;
    a.keysRoute = QString::fromLatin1(keys);
    a.keys = !a.keysRoute.isEmpty();
    if (!a.keys)
        a.keysMissing = QStringLiteral("This compositor offers no virtual keyboard.");
    a.clipboardRoute = QString::fromLatin1(clipboard);
    return a;
}

TEST(InsertionAccessTest, X11NeedsTheBusAndKeysWaylandTheBusAlone)
{
    struct Case {
        InsertionAccess access;
        bool trusted;
    };
    const Case cases[] = {
        {access(false, true, "xtest"), true},
        {access(false, true, ""), false},
        {access(false, false, "xtest"), false},
        // AT-SPI alone reaches GTK and Qt applications; no keys route is nothing to grant.
        {access(true, true, ""), true},
        {access(true, true, "virtual-keyboard"), true},
        {access(true, false, "virtual-keyboard"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.access.keysRoute.toStdString() + (c.access.waylandSession ? " wayland" : " x11"));
        EXPECT_EQ(c.access.trusted(), c.trusted);
    }
}

TEST(InsertionAccessTest, TheWaylandSummaryNamesTheRoutesInUseAndWhatIsMissing)
{
    EXPECT_TRUE(access(false, true, "xtest").summary().isEmpty());
    EXPECT_EQ(access(true, true, "virtual-keyboard").summary(),
              "Murmo inserts text directly into applications with accessibility support (GTK and Qt). Other "
              "applications receive it through the compositor's virtual keyboard.");
    EXPECT_EQ(access(true, false, "", "data-control").summary(),
              "Assistive technologies are off, so Murmo cannot insert text directly into applications yet. Other "
              "applications receive it on the clipboard, to paste with Ctrl+V: This compositor offers no virtual "
              "keyboard.");
    // GNOME: no clipboard while another application is in front, so none is promised.
    EXPECT_EQ(access(true, true, "", "qt").summary(),
              "Murmo inserts text directly into applications with accessibility support (GTK and Qt). Other "
              "applications do not receive it: This compositor offers no virtual keyboard. This desktop lets Murmo "
              "set the clipboard only while a Murmo window is in front, so the text stays in your notes.");
    EXPECT_EQ(access(true, true, "remote-desktop", "qt").summary(),
              "Murmo inserts text directly into applications with accessibility support (GTK and Qt). Other "
              "applications receive it through the keyboard control you allowed in your desktop's remote desktop "
              "portal. This compositor lets Murmo set the clipboard only while a Murmo window is in front; otherwise "
              "the text stays in your notes.");
    EXPECT_TRUE(access(true, true, "uinput").summary().endsWith("through a uinput keyboard."));
}

}  // namespace
}  // namespace murmo
