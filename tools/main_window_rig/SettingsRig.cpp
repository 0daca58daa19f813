#include "SettingsRig.h"

#include "app/hotkeys/HotkeyManager.h"
#include "fakes/FakeAudioBackend.h"
#include "fakes/FakeKeyMonitor.h"
#include "platform/permissions/AccessTexts.h"
#include "platform/speech/SpeechPlatform.h"
#include "speech/ModelStorage.h"
#include "ui/settings/SettingsWiring.h"

#include <QDir>
#include <QFile>

namespace murmo {

namespace {

class GrantedExceptAccessibility final : public PermissionBackend {
public:
    PlatformAuthorization microphoneStatus() override { return PlatformAuthorization::authorized; }
    void requestMicrophoneAccess(std::function<void(bool)>) override {}
    PlatformAuthorization speechRecognitionStatus() override { return PlatformAuthorization::authorized; }
    void requestSpeechRecognition(std::function<void(PlatformAuthorization)>) override {}
    bool isAccessibilityTrusted() override { return false; }
    bool requestAccessibilityTrust() override { return false; }
    // What a Wayland session with the accessibility bus and a virtual keyboard says: the longest
    // line the Permissions pane shows.
    QString accessibilityDetail() override
    {
        return access_texts::busOn() + QLatin1Char(' ') + access_texts::virtualKeyboard();
    }
    PlatformAuthorization screenCaptureStatus() override { return PlatformAuthorization::notDetermined; }
    bool openSettings(const QString&) override { return true; }
};

void placeModel(ModelManager& models, const QString& id, qint64 bytes)
{
    const QString path = models.modelPath(id);
    QDir().mkpath(path);
    QFile(path + QLatin1Char('/') + QString::fromLatin1(ModelStorage::kCompletionMarker)).open(QIODevice::WriteOnly);
    QFile data(path + QStringLiteral("/model.bin"));
    // Written out, not sparse: the disk usage line counts allocated bytes.
    if (data.open(QIODevice::WriteOnly))
        data.write(QByteArray(static_cast<int>(bytes), 'w'));
}

}  // namespace

SettingsRig::SettingsRig(const QString& folder, SettingsStore& settings, NotificationCenter& notifications,
                         Scheduler& main, TranscriptionStore& notes)
{
    queue_ = std::make_unique<SerialQueue>("com.murmo.settings.rig");
    permissionBackend_ = std::make_unique<GrantedExceptAccessibility>();
    permissions_ = std::make_unique<PermissionManager>(main, settings, *permissionBackend_, nullptr, false);
    permissions_->checkAllPermissions();
    auto server = std::make_shared<test::FakeAudioServer>();
    server->setSources({test::FakeAudioServer::source("alsa_input.pci.analog", "Built-in Microphone", true),
                        test::FakeAudioServer::source("alsa_input.usb.mic", "USB Microphone")},
                       QStringLiteral("alsa_input.pci.analog"));
    audio_ = std::make_unique<AudioManager>(main, main, settings, std::make_unique<test::FakeAudioBackend>(server),
                                            std::make_unique<test::FakeLidProbe>(std::make_shared<std::optional<bool>>()));
    cleanup_ = std::make_unique<TextCleanupManager>(std::make_shared<llm::UnavailableLanguageModel>(
        llm::LanguageModelAvailability::unavailable(llm::UnavailableReason::notConfigured)));
    ModelManagerOptions options;
    options.modelsFolder = folder + QStringLiteral("/Models");
    options.mainScheduler = &main;
    options.maintenanceScheduler = queue_.get();
    options.notifications = &notifications;
    options.availableDiskSpace = [] { return std::int64_t{200'000'000'000}; };
    models_ = std::make_unique<ModelManager>(options);
    placeModel(*models_, QStringLiteral("whisper-tiny"), 3'000'000);
    placeModel(*models_, QStringLiteral("whisper-base"), 5'000'000);
    models_->refreshDownloadedModels();
    models_->setDownloadProgress(QStringLiteral("whisper-small"), 0.42);
    autostart_ = std::make_unique<LaunchAtLogin>(folder + QStringLiteral("/config"));
    speechPlatform_ = speechplatform::load();

    SettingsServices services;
    services.settings = &settings;
    services.notifications = &notifications;
    services.mainScheduler = &main;
    services.backgroundScheduler = queue_.get();
    services.transcriptionStore = &notes;
    services.audioManager = audio_.get();
    services.permissionManager = permissions_.get();
    services.textCleanupManager = cleanup_.get();
    services.modelManager = models_.get();
    services.launchAtLogin = autostart_.get();
    services.speechPlatform = speechPlatform_.get();
    // A keyboard without an Fn key, watched as the program watches one.
    hotkeys_ = std::make_unique<HotkeyManager>(HotkeyManager::Dependencies{
        &settings, &main, &notifications,
        [] { return std::make_unique<test::FakeKeyMonitor>(std::make_shared<test::FakeKeyboard>()); }});
    wireRunningManagers(services, nullptr, hotkeys_.get());
    factory_ = std::make_unique<PreferencesFactory>(services);
}

SettingsRig::~SettingsRig() = default;

PreferencesViewModel* SettingsRig::preferences() const
{
    return qobject_cast<PreferencesViewModel*>(factory_->latestView());
}

}  // namespace murmo
