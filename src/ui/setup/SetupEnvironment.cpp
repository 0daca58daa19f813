#include "ui/setup/SetupEnvironment.h"

#include "platform/wayland/WaylandConnection.h"
#include "ui/setup/SetupTexts.h"

#include <QtGlobal>

namespace murmo {

SetupEnvironment SetupEnvironment::current()
{
    return {qEnvironmentVariable("XDG_CURRENT_DESKTOP"), wayland::isWaylandSession()};
}

bool SetupEnvironment::isWayland() const
{
    return wayland;
}

QStringList SetupEnvironment::accessibilitySteps() const
{
    const QStringList desktops = currentDesktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    auto is = [&](const char* name) { return desktops.contains(QLatin1String(name)); };
    // The same programs the permission manager opens for "accessibility".
    if (is("gnome") || is("unity") || is("budgie") || is("pantheon"))
        return setuptexts::accessibilitySteps(setuptexts::gnomeSettings());
    if (is("kde"))
        return setuptexts::accessibilitySteps(setuptexts::kdeSettings());
    if (is("xfce"))
        return setuptexts::accessibilitySteps(setuptexts::xfceSettings());
    return setuptexts::accessibilityStepsWithoutSettings();
}

}  // namespace murmo
