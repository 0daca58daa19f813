#pragma once

#include <QString>
#include <QStringList>

namespace murmo {

// What the setup needs to know of the running desktop to say the true thing: which settings
// program switches assistive technologies on, and whether this is a Wayland session.
struct SetupEnvironment {
    QString currentDesktop;  // XDG_CURRENT_DESKTOP, colon-separated
    bool wayland = false;

    static SetupEnvironment current();

    bool isWayland() const;
    // The four numbered steps of the accessibility page for this desktop.
    QStringList accessibilitySteps() const;
};

}  // namespace murmo
