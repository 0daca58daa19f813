#include "platform/permissions/LinuxPermissionBackend.h"

#include "core/QtScheduler.h"
#include "platform/accessibility/AccessibilityService.h"
#include "platform/input/InputInjector.h"

#include <QProcess>
#include <QStandardPaths>

namespace murmo {

LinuxPermissionBackend::LinuxPermissionBackend(AccessibilityService& accessibility, InputInjector& input,
                                               std::unique_ptr<MicrophoneProbe> probe)
    : accessibility_(accessibility), input_(input), probe_(std::move(probe))
{
}

LinuxPermissionBackend::~LinuxPermissionBackend() = default;

PlatformAuthorization LinuxPermissionBackend::microphoneStatus()
{
    return probe_ && probe_->hasMicrophone() ? PlatformAuthorization::authorized : PlatformAuthorization::denied;
}

void LinuxPermissionBackend::requestMicrophoneAccess(std::function<void(bool granted)> done)
{
    if (!probeQueue_)
        probeQueue_ = std::make_unique<SerialQueue>("com.murmo.permissions.microphone");
    probeQueue_->post([probe = probe_, done = std::move(done)] { done(probe && probe->hasMicrophone()); });
}

PlatformAuthorization LinuxPermissionBackend::speechRecognitionStatus()
{
    return PlatformAuthorization::authorized;
}

void LinuxPermissionBackend::requestSpeechRecognition(std::function<void(PlatformAuthorization)> done)
{
    done(PlatformAuthorization::authorized);
}

bool LinuxPermissionBackend::isAccessibilityTrusted()
{
    return accessibility_.isEnabled() && input_.isAvailable();
}

bool LinuxPermissionBackend::requestAccessibilityTrust()
{
    accessibility_.enable();
    return isAccessibilityTrusted();
}

PlatformAuthorization LinuxPermissionBackend::screenCaptureStatusFor(const QString& sessionType, bool hasDisplay)
{
    if (sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return PlatformAuthorization::denied;
    if (sessionType.compare(QLatin1String("x11"), Qt::CaseInsensitive) == 0 || (sessionType.isEmpty() && hasDisplay))
        return PlatformAuthorization::authorized;
    return PlatformAuthorization::notDetermined;
}

PlatformAuthorization LinuxPermissionBackend::screenCaptureStatus()
{
    return screenCaptureStatusFor(qEnvironmentVariable("XDG_SESSION_TYPE"), !qEnvironmentVariableIsEmpty("DISPLAY"));
}

std::optional<QStringList> LinuxPermissionBackend::settingsCommand(const QString& currentDesktop, const QString& permission)
{
    const QStringList desktops = currentDesktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    auto is = [&](const char* name) { return desktops.contains(QLatin1String(name)); };
    if (is("gnome") || is("unity") || is("budgie") || is("pantheon")) {
        QString panel = QStringLiteral("privacy");
        if (permission == QLatin1String("microphone"))
            panel = QStringLiteral("sound");
        else if (permission == QLatin1String("accessibility"))
            panel = QStringLiteral("universal-access");
        return QStringList{QStringLiteral("gnome-control-center"), panel};
    }
    if (is("kde")) {
        QString module = QStringLiteral("kcm_users");
        if (permission == QLatin1String("microphone"))
            module = QStringLiteral("kcm_pulseaudio");
        else if (permission == QLatin1String("accessibility"))
            module = QStringLiteral("kcm_access");
        return QStringList{QStringLiteral("systemsettings"), module};
    }
    if (is("xfce")) {
        if (permission == QLatin1String("microphone"))
            return QStringList{QStringLiteral("pavucontrol"), QStringLiteral("--tab=4")};
        if (permission == QLatin1String("accessibility"))
            return QStringList{QStringLiteral("xfce4-accessibility-settings")};
        return QStringList{QStringLiteral("xfce4-settings-manager")};
    }
    return std::nullopt;
}

bool LinuxPermissionBackend::openSettings(const QString& permission)
{
    const auto command = settingsCommand(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), permission);
    if (!command)
        return false;
    const QString program = QStandardPaths::findExecutable(command->first());
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, command->mid(1));
}

}  // namespace murmo
