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

// The application of an element on the accessibility bus; the window is not set.
RunningApplication fromElement(AccessibleElement& element, qint32 pid)
{
    RunningApplication app;
    app.processId = pid;
    app.localizedName = element.applicationName();
    app.executablePath = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The program's name stands in for the window class, which Wayland does not show: terminals
    // are recognised by it.
    app.windowClass = QFileInfo(app.executablePath).fileName();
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

RunningApplication applicationOfToplevel(const ForeignToplevels::Toplevel& toplevel, AccessibleElement* focused)
{
    const auto pid = focused ? focused->processId() : std::nullopt;
    if (!pid || *pid <= 0)
        return fromToplevel(toplevel);
    RunningApplication app = fromElement(*focused, *pid);
    // The focus an application reported last belongs to another window than the one in front
    // (the window in front reports none, as a terminal outside the accessibility bus).
    if (!sameApplication(toplevel.appId, app.windowClass) && !sameApplication(toplevel.appId, app.localizedName))
        return fromToplevel(toplevel);
    // Another window of that program: its title tells it apart (two windows of one process, or a
    // second instance whose window has not reported its focus yet).
    const std::optional<AccessibleWindow> window = focused->window();
    if (window && !window->title.isEmpty() && !toplevel.title.trimmed().isEmpty() && window->title != toplevel.title.trimmed())
        return fromToplevel(toplevel);
    app.windowId = toplevel.id;
    app.desktopId = toplevel.appId;
    return app;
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
    frontLeftUntold_ = false;
    if (!toplevels_) {
        const quint64 unansweredBefore = accessibility_.unansweredQuestions();
        std::optional<RunningApplication> front = frontOfAccessibilityBus();
        frontLeftUntold_ = !front && accessibility_.unansweredQuestions() != unansweredBefore;
        return front;
    }
    const std::optional<ForeignToplevels::Toplevel> toplevel = toplevels_->active();
    if (!toplevel)
        return std::nullopt;
    return applicationOfToplevel(*toplevel, accessibility_.focusedElement().get());
}

std::optional<RunningApplication> AccessibilityFocusWindowSystem::frontOfAccessibilityBus()
{
    const AccessibleElementPtr element = accessibility_.focusedElement();
    const auto pid = element ? element->processId() : std::nullopt;
    if (pid && *pid > 0) {
        RunningApplication app = fromElement(*element, *pid);
        std::optional<AccessibleWindow> window = element->windowWhenFound();
        if (!window)
            window = element->window();
        // Murmo's own element, or an application that did not answer: the window is not known.
        if (!window)
            return app;
        if (window->active) {
            app.windowId = window->key;
            return app;
        }
    }
    // The focus the bus reported last is in a window that is no longer active, or none is known:
    // the window that says it is active now, where exactly one does.
    const std::vector<AccessibleElementPtr> active = accessibility_.activeWindows();
    if (active.size() != 1)
        return std::nullopt;
    const auto activePid = active.front()->processId();
    const std::optional<AccessibleWindow> window = active.front()->window();
    if (!activePid || *activePid <= 0 || !window)
        return std::nullopt;
    RunningApplication app = fromElement(*active.front(), *activePid);
    app.windowId = window->key;
    return app;
}

std::optional<bool> AccessibilityFocusWindowSystem::keyboardHeldElsewhere()
{
    if (sessionLock_.locked() == true)
        return true;
    return std::nullopt;
}

}  // namespace murmo
