#include "platform/permissions/LinuxPermissionBackend.h"

#include "platform/accessibility/AccessibilityService.h"
#include "platform/audio/AudioBackend.h"
#include "platform/input/InputInjector.h"
#include "platform/permissions/AccessTexts.h"
#include "platform/permissions/InsertionAccess.h"
#include "platform/wayland/WaylandConnection.h"

#include <QProcess>
#include <QStandardPaths>

#include <utility>

namespace murmo {

namespace {

class SoundServerMicrophoneProbe final : public MicrophoneProbe {
public:
    explicit SoundServerMicrophoneProbe(std::shared_ptr<const audio::AudioBackend> soundServer)
        : soundServer_(std::move(soundServer))
    {
    }

    MicrophonePresence presence() override
    {
        if (!soundServer_)
            return MicrophonePresence::unknown;
        const audio::ServerSnapshot snapshot = soundServer_->snapshot();
        if (!snapshot.available)
            return MicrophonePresence::unknown;
        // The capture layer lists microphones only, never the monitors of outputs.
        return snapshot.sources.empty() ? MicrophonePresence::absent : MicrophonePresence::present;
    }

    QString problem() override
    {
        if (!soundServer_)
            return access_texts::noSoundServer();
        const audio::ServerSnapshot snapshot = soundServer_->snapshot();
        if (snapshot.available)
            return snapshot.sources.empty() ? access_texts::noMicrophoneListed() : QString();
        // Connected, its sources not listed yet: an answer is on its way.
        const QString reason = soundServer_->unavailableReason();
        if (reason.isEmpty())
            return {};
        // Capture switched off on purpose says so itself; otherwise no server answers.
        return soundServer_->name() == "null" ? reason : access_texts::noSoundServer();
    }

private:
    std::shared_ptr<const audio::AudioBackend> soundServer_;
};

}  // namespace

std::unique_ptr<MicrophoneProbe> createSoundServerMicrophoneProbe(std::shared_ptr<const audio::AudioBackend> soundServer)
{
    return std::make_unique<SoundServerMicrophoneProbe>(std::move(soundServer));
}

LinuxPermissionBackend::LinuxPermissionBackend(Scheduler& main, AccessibilityService& accessibility, InputInjector& input,
                                               std::unique_ptr<MicrophoneProbe> probe, const Clipboard* clipboard)
    : main_(main), accessibility_(accessibility), input_(input), probe_(std::move(probe)), clipboard_(clipboard)
{
}

LinuxPermissionBackend::~LinuxPermissionBackend() = default;

PlatformAuthorization LinuxPermissionBackend::microphoneStatus()
{
    switch (probe_ ? probe_->presence() : MicrophonePresence::unknown) {
    case MicrophonePresence::present:
        return PlatformAuthorization::authorized;
    case MicrophonePresence::absent:
        return PlatformAuthorization::denied;
    case MicrophonePresence::unknown:
        break;
    }
    // A server that has not answered has refused nothing.
    return PlatformAuthorization::notDetermined;
}

QString LinuxPermissionBackend::microphoneDetail()
{
    return probe_ ? probe_->problem() : access_texts::noSoundServer();
}

void LinuxPermissionBackend::requestMicrophoneAccess(std::function<void(bool granted)> done)
{
    microphoneRequests_.push_back(std::move(done));
    microphoneWaitEnd_ = main_.now() + seconds(microphoneAnswerWait);
    answerMicrophoneRequests();
    if (!microphoneRequests_.empty() && !microphonePoll_.isPending())
        microphonePoll_ = main_.startTimer(seconds(microphoneAnswerPollInterval), [this] { answerMicrophoneRequests(); });
}

void LinuxPermissionBackend::answerMicrophoneRequests()
{
    const MicrophonePresence presence = probe_ ? probe_->presence() : MicrophonePresence::unknown;
    if (presence == MicrophonePresence::unknown) {
        if (main_.now() < microphoneWaitEnd_)
            return;
        // Still no answer: the requests end unanswered, so the state stays undecided and the
        // next check asks the server again.
        microphonePoll_.cancel();
        microphoneRequests_.clear();
        return;
    }
    microphonePoll_.cancel();
    const auto requests = std::exchange(microphoneRequests_, {});
    for (const auto& done : requests)
        done(presence == MicrophonePresence::present);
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
    return InsertionAccess::read(accessibility_, input_, clipboard_).trusted();
}

QString LinuxPermissionBackend::accessibilityDetail()
{
    return InsertionAccess::read(accessibility_, input_, clipboard_).summary();
}

void LinuxPermissionBackend::setAccessibilityChangeHandler(std::function<void()> changed)
{
    input_.setAvailabilityHandler(std::move(changed));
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
    if (wayland::isWaylandSession())
        return PlatformAuthorization::denied;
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
