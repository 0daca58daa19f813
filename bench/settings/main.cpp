// Opening the settings destination and redrawing the Models pane:
//   settings_qml_precompile_ms     compiling the settings QML when the main window's QML is prepared
//   open_settings_ms               from choosing the settings destination until its first frame
//   reopen_settings_ms             the same for the second visit (its QML already compiled)
//   open_models_pane_ms            from choosing the Models pane until its next frame
//   models_pane_redraw_disk_reads  walks of the models folder during 200 redraws of the pane
// with six downloaded models on disk. Runs on the offscreen platform with the software renderer
// unless QT_QPA_PLATFORM says otherwise.
#include "app/permissions/PermissionManager.h"
#include "app/cleanup/TextCleanupManager.h"
#include "capture/AudioManager.h"
#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "data/notes/TranscriptionStore.h"
#include "fakes/FakeAudioBackend.h"
#include "speech/ModelManager.h"
#include "speech/ModelStorage.h"
#include "speech/ModelVariant.h"
#include "ui/common/Theme.h"
#include "ui/settings/LaunchAtLogin.h"
#include "ui/settings/ModelDiskUsage.h"
#include "ui/settings/PreferencesFactory.h"
#include "ui/settings/PreferencesViewModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace murmo;

namespace {

class AllowingBackend final : public PermissionBackend {
public:
    PlatformAuthorization microphoneStatus() override { return PlatformAuthorization::authorized; }
    void requestMicrophoneAccess(std::function<void(bool)>) override {}
    PlatformAuthorization speechRecognitionStatus() override { return PlatformAuthorization::authorized; }
    void requestSpeechRecognition(std::function<void(PlatformAuthorization)>) override {}
    bool isAccessibilityTrusted() override { return true; }
    bool requestAccessibilityTrust() override { return true; }
    PlatformAuthorization screenCaptureStatus() override { return PlatformAuthorization::notDetermined; }
    bool openSettings(const QString&) override { return true; }
};

bool waitForFrame(QQuickView& view, int timeoutMs = 5000)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool drawn = false;
    auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, &loop, [&] {
        drawn = true;
        loop.quit();
    });
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    view.update();
    loop.exec();
    QObject::disconnect(connection);
    return drawn;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QTemporaryDir folder;
    auto settings = SettingsStore::inMemory();
    settings_keys::registerDefaults(*settings);
    settings->setString(settings_keys::selectedEngine, QStringLiteral("whisper"));
    settings->setString(settings_keys::selectedModelId, QStringLiteral("whisper-base"));
    NotificationCenter center;
    Scheduler& main = MainThreadScheduler::instance();
    SerialQueue background("com.murmo.settings.bench");

    ModelManagerOptions options;
    options.modelsFolder = folder.filePath(QStringLiteral("Models"));
    options.mainScheduler = &main;
    options.maintenanceScheduler = &background;
    options.notifications = &center;
    ModelManager models(options);
    // Six downloaded fixture models: each folder with its completion mark and a 1 MB file.
    for (const ModelVariant& variant : ModelVariant::catalog()) {
        const QString path = models.modelPath(variant.id);
        QDir().mkpath(path);
        QFile(path + QLatin1Char('/') + QString::fromLatin1(ModelStorage::kCompletionMarker)).open(QIODevice::WriteOnly);
        QFile data(path + QStringLiteral("/model.bin"));
        data.open(QIODevice::WriteOnly);
        data.write(QByteArray(1'000'000, 'x'));
    }
    models.refreshDownloadedModels();
    QElapsedTimer wait;
    wait.start();
    while (models.downloadedModels().size() < 6 && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    auto server = std::make_shared<test::FakeAudioServer>();
    server->setSources({test::FakeAudioServer::source("mic.builtin", "Built-in Microphone", true)},
                       QStringLiteral("mic.builtin"));
    AudioManager audio(main, main, *settings, std::make_unique<test::FakeAudioBackend>(server),
                       std::make_unique<test::FakeLidProbe>(std::make_shared<std::optional<bool>>()));
    AllowingBackend backend;
    PermissionManager permissions(main, *settings, backend, nullptr, false);
    TextCleanupManager cleanup(std::make_shared<llm::UnavailableLanguageModel>(
        llm::LanguageModelAvailability::unavailable(llm::UnavailableReason::notConfigured)));
    TranscriptionStore notes(NotesStoreLocation::inMemory(), *settings, std::nullopt, QStringLiteral("migrated"));
    LaunchAtLogin autostart(folder.path());

    SettingsServices services;
    services.settings = settings.get();
    services.notifications = &center;
    services.mainScheduler = &main;
    services.backgroundScheduler = &background;
    services.transcriptionStore = &notes;
    services.audioManager = &audio;
    services.permissionManager = &permissions;
    services.textCleanupManager = &cleanup;
    services.modelManager = &models;
    services.launchAtLogin = &autostart;
    services.activeEngineType = [] { return QStringLiteral("whisper"); };
    PreferencesFactory factory(services);

    QQuickView view;
    Theme::install(*view.engine());
    QElapsedTimer installTimer;
    installTimer.start();
    factory.install(*view.rootContext());
    const double installMs = static_cast<double>(installTimer.nsecsElapsed()) / 1e6;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(960, 700);
    view.show();
    QCoreApplication::processEvents();

    // The window is up before the settings destination is chosen: a host page with the same
    // imports as the main window, whose loader then shows the settings view.
    QQmlComponent host(view.engine());
    host.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport QtQuick.Layouts\n"
                 "Rectangle { color: \"#f7f7f4\"; property alias page: loader.source\n"
                 "  property alias item: loader.item\n"
                 "  Loader { id: loader; anchors.fill: parent } }",
                 QUrl(QStringLiteral("qrc:/bench/Host.qml")));
    auto* root = qobject_cast<QQuickItem*>(host.create(view.rootContext()));
    if (!root) {
        std::fprintf(stderr, "murmo-settings-bench: %s\n", qPrintable(host.errorString()));
        return 1;
    }
    view.setContent(QUrl(), &host, root);
    waitForFrame(view);
    // The user is on the notes page for a moment before choosing Settings: the settings QML
    // compiles meanwhile, as it does in the application.
    QElapsedTimer warm;
    warm.start();
    while (!factory.isPreloaded() && warm.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double compileMs = static_cast<double>(warm.nsecsElapsed()) / 1e6;

    auto openSettings = [&] {
        QElapsedTimer timer;
        timer.start();
        root->setProperty("page", PreferencesFactory::viewSource());
        if (!waitForFrame(view)) {
            std::fprintf(stderr, "murmo-settings-bench: the settings view did not draw\n");
            std::exit(1);
        }
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    };
    const double openMs = openSettings();
    root->setProperty("page", QUrl());
    waitForFrame(view);
    const double reopenMs = openSettings();

    QElapsedTimer timer;
    auto* settingsView = root->property("item").value<QObject*>();
    auto* preferences = settingsView ? qobject_cast<PreferencesViewModel*>(settingsView->property("preferences").value<QObject*>()) : nullptr;
    if (!preferences)
        return 1;
    timer.start();
    preferences->selectTab(PreferencesTab::engine);
    waitForFrame(view);
    const double modelsMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;

    // Let the disk figure arrive, then redraw the pane many times through the manager's signals.
    wait.restart();
    while (wait.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const std::uint64_t before = ModelDiskUsage::walkCount();
    for (int i = 0; i < 200; ++i) {
        emit models.downloadProgressChanged();
        waitForFrame(view, 200);
    }
    const std::uint64_t reads = ModelDiskUsage::walkCount() - before;

    std::printf("settings_qml_precompile_ms: %.1f\n", installMs + compileMs);
    std::printf("open_settings_ms: %.1f\n", openMs);
    std::printf("reopen_settings_ms: %.1f\n", reopenMs);
    std::printf("open_models_pane_ms: %.1f\n", modelsMs);
    std::printf("models_pane_redraw_disk_reads: %llu\n", static_cast<unsigned long long>(reads));
    return 0;
}
