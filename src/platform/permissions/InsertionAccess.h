#pragma once

#include <QString>

namespace murmo {

class AccessibilityService;
class Clipboard;
class InputInjector;

// What this session lets Murmo do to put text into other applications, read when asked.
struct InsertionAccess {
    bool waylandSession = false;
    bool accessibilityBus = false;  // AT-SPI is on: applications with accessibility take text directly
    bool keys = false;              // keys can be synthesized
    QString keysRoute;              // through which injector ("virtual-keyboard"...), when it has a name
    QString keysMissing;            // why no keys can be synthesized, when none can
    QString clipboardRoute;         // "data-control" or "qt"

    static InsertionAccess read(AccessibilityService& accessibility, const InputInjector& input, const Clipboard* clipboard);

    // Whether insertion counts as granted. On X11 it needs the accessibility bus and XTest, as it
    // always has. On Wayland the bus alone reaches GTK and Qt applications (keys add the others),
    // and a missing keys route is nothing the user could grant, so the bus decides.
    bool trusted() const;
    // What the setup and the Permissions pane say about it: the routes in use and what is
    // missing, in the user's words. Empty on X11, where the long-standing texts stay true.
    QString summary() const;
};

}  // namespace murmo
