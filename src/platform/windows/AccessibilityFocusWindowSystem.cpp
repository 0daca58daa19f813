#include "platform/windows/AccessibilityFocusWindowSystem.h"

#include "platform/accessibility/AccessibilityService.h"

#include <QFile>
#include <QFileInfo>

namespace murmo {

AccessibilityFocusWindowSystem::AccessibilityFocusWindowSystem(AccessibilityService& accessibility)
    : accessibility_(accessibility)
{
}

std::optional<RunningApplication> AccessibilityFocusWindowSystem::frontmostApplication()
{
    const auto element = accessibility_.focusedElement();
    if (!element)
        return std::nullopt;
    const auto pid = element->processId();
    if (!pid || *pid <= 0)
        return std::nullopt;
    RunningApplication app;
    app.processId = *pid;
    app.localizedName = element->applicationName();
    app.executablePath = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(*pid));
    // The program's name stands in for the window class, which Wayland does not show: terminals
    // are recognised by it.
    app.windowClass = QFileInfo(app.executablePath).fileName();
    return app;
}

}  // namespace murmo
