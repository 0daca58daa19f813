#include "platform/windows/AccessibilityFocusWindowSystem.h"

#include "murmo/Version.h"
#include "platform/accessibility/AccessibilityService.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace murmo {

namespace {

QString normalised(const QString& name)
{
    QString out;
    for (const QChar c : name)
        if (c.isLetterOrNumber())
            out += c.toLower();
    return out;
}

RunningApplication fromToplevel(const ForeignToplevels::Toplevel& toplevel)
{
    RunningApplication app;
    app.windowId = toplevel.id;
    app.desktopId = toplevel.appId;
    // The app_id stands in for the window class: terminals are recognised by it.
    app.windowClass = toplevel.appId;
    app.localizedName = toplevel.title;
    // The process is not told; Murmo's own window is known by its app_id.
    if (toplevel.appId == QLatin1String(version::kApplicationIdentifier))
        app.processId = static_cast<qint32>(::getpid());
    return app;
}

}  // namespace

bool sameApplication(const QString& appId, const QString& programName)
{
    const QString program = normalised(programName);
    const QString last = normalised(appId.section(QLatin1Char('.'), -1));
    if (program.isEmpty() || last.isEmpty())
        return false;
    return program == last || program.contains(last) || last.contains(program) || normalised(appId).contains(program);
}

AccessibilityFocusWindowSystem::AccessibilityFocusWindowSystem(AccessibilityService& accessibility,
                                                               std::unique_ptr<ForeignToplevels> toplevels)
    : accessibility_(accessibility), toplevels_(std::move(toplevels))
{
    if (toplevels_)
        toplevels_->setActivationHandler([this](const ForeignToplevels::Toplevel& toplevel) {
            activations_.send(fromToplevel(toplevel));
        });
}

std::optional<RunningApplication> AccessibilityFocusWindowSystem::frontmostApplication()
{
    const std::optional<ForeignToplevels::Toplevel> toplevel = toplevels_ ? toplevels_->active() : std::nullopt;
    if (toplevels_ && !toplevel)
        return std::nullopt;
    const auto element = accessibility_.focusedElement();
    const auto pid = element ? element->processId() : std::nullopt;
    if (!pid || *pid <= 0)
        return toplevel ? std::optional(fromToplevel(*toplevel)) : std::nullopt;
    RunningApplication app;
    app.processId = *pid;
    app.localizedName = element->applicationName();
    app.executablePath = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(*pid));
    // The program's name stands in for the window class, which Wayland does not show: terminals
    // are recognised by it.
    app.windowClass = QFileInfo(app.executablePath).fileName();
    if (!toplevel)
        return app;
    // The focus an application reported last belongs to another window than the one in front
    // (the window in front reports none, as a terminal outside the accessibility bus).
    if (!sameApplication(toplevel->appId, app.windowClass) && !sameApplication(toplevel->appId, app.localizedName))
        return fromToplevel(*toplevel);
    app.windowId = toplevel->id;
    app.desktopId = toplevel->appId;
    return app;
}

}  // namespace murmo
