#include "app/hotkeys/HotkeyManager.h"
#include "app/permissions/PermissionManager.h"
#include "app/cleanup/TextCleanupManager.h"
#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "platform/speech/SpeechPlatform.h"
#include "data/notes/TranscriptionStore.h"
#include "fakes/FakeAudioBackend.h"
#include "fakes/FakeKeyMonitor.h"
#include "speech/ModelManager.h"
#include "ui/common/Theme.h"
#include "ui/settings/LaunchAtLogin.h"
#include "ui/settings/EngineTabModel.h"
#include "ui/settings/GeneralTabModel.h"
#include "ui/settings/SettingsTexts.h"
#include "ui/settings/SupportTabModel.h"
#include "ui/settings/PreferencesViewModel.h"
#include "ui/settings/SettingsWiring.h"
#include "core/ManualScheduler.h"
#include "core/CoreTexts.h"
#include "support/QtTestUtils.h"
#include "support/SmallDisk.h"

#include <QWindow>

#include "capture/AudioManager.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QtQuickTest/quicktest.h>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace murmo {
namespace {

QStringList& warnings()
{
    static QStringList list;
    return list;
}

void collect(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings().append(message);
}

class GrantingBackend final : public PermissionBackend {
public:
    PlatformAuthorization microphoneStatus() override { return PlatformAuthorization::authorized; }
    void requestMicrophoneAccess(std::function<void(bool)>) override {}
    PlatformAuthorization speechRecognitionStatus() override { return PlatformAuthorization::authorized; }
    void requestSpeechRecognition(std::function<void(PlatformAuthorization)>) override {}
    bool isAccessibilityTrusted() override { return false; }
    bool requestAccessibilityTrust() override { return false; }
    PlatformAuthorization screenCaptureStatus() override { return PlatformAuthorization::notDetermined; }
    bool openSettings(const QString&) override { return true; }
};

// What the last change set going has run (what it posted, and what that posted) and the window
// is laid out anew, so the panes show what the models hold now.
bool settled(QQuickView& view)
{
    return test::deliverPostedEvents() && QQuickTest::qWaitForPolish(&view, 30000);
}

// The settings window's view over `preferences`, as the application draws it.
void loadSettingsView(QQuickView& view, PreferencesViewModel& preferences)
{
    Theme::install(*view.engine());
    view.setInitialProperties({{QStringLiteral("preferences"), QVariant::fromValue<QObject*>(&preferences)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(900, 1200);
    view.setSource(QUrl(QStringLiteral("qrc:/murmo/ui/settings/qml/SettingsView.qml")));
}

TEST(SettingsQml, EveryPaneLoadsWithoutWarnings)
{
    QTemporaryDir folder;
    auto settings = SettingsStore::inMemory();
    settings_keys::registerDefaults(*settings);
    settings->setString(settings_keys::selectedEngine, QStringLiteral("whisper"));
    settings->setString(settings_keys::selectedModelId, QStringLiteral("whisper-base"));
    settings->setBool(settings_keys::customHotkeyEnabled, true);
    NotificationCenter center;
    Scheduler& main = MainThreadScheduler::instance();

    auto server = std::make_shared<test::FakeAudioServer>();
    server->setSources({test::FakeAudioServer::source("mic.builtin", "Built-in Microphone", true),
                        test::FakeAudioServer::source("mic.usb", "USB Microphone")},
                       QStringLiteral("mic.builtin"));
    AudioManager audio(main, main, *settings, std::make_unique<test::FakeAudioBackend>(server),
                       std::make_unique<test::FakeLidProbe>(std::make_shared<std::optional<bool>>()));
    GrantingBackend backend;
    PermissionManager permissions(main, *settings, backend, nullptr, false);
    permissions.checkAllPermissions();
    TextCleanupManager cleanup(std::make_shared<llm::UnavailableLanguageModel>(
        llm::LanguageModelAvailability::unavailable(llm::UnavailableReason::notConfigured)));
    ModelManagerOptions options;
    options.modelsFolder = folder.filePath(QStringLiteral("Models"));
    options.mainScheduler = &main;
    options.maintenanceScheduler = &main;
    options.notifications = &center;
    options.availableDiskSpace = [] { return std::int64_t{1}; };
    ModelManager models(options);
    TranscriptionStore notes(NotesStoreLocation::inMemory(), *settings, std::nullopt, QStringLiteral("migrated"));
    LaunchAtLogin autostart(folder.path());

    SettingsServices services;
    services.settings = settings.get();
    services.notifications = &center;
    services.mainScheduler = &main;
    services.backgroundScheduler = &main;
    services.transcriptionStore = &notes;
    services.audioManager = &audio;
    services.permissionManager = &permissions;
    services.textCleanupManager = &cleanup;
    services.modelManager = &models;
    services.launchAtLogin = &autostart;
    const auto speechPlatform = speechplatform::load();
    services.speechPlatform = speechPlatform.get();
    HotkeyManager hotkeys(HotkeyManager::Dependencies{
        settings.get(), &main, &center,
        [] { return std::make_unique<test::FakeKeyMonitor>(std::make_shared<test::FakeKeyboard>()); }});
    wireRunningManagers(services, nullptr, &hotkeys);
    PreferencesViewModel preferences(services);

    warnings().clear();
    const auto previous = qInstallMessageHandler(collect);
    {
        QQuickView view;
        loadSettingsView(view, preferences);
        ASSERT_EQ(view.status(), QQuickView::Ready) << warnings().join('\n').toStdString();
        view.show();
        const QString shots = qEnvironmentVariable("MURMO_SCREENSHOT_DIR");
        for (const char* tab : {"general", "engine", "permissions", "advanced", "support"}) {
            SCOPED_TRACE(tab);
            preferences.selectTab(QString::fromLatin1(tab));
            ASSERT_TRUE(settled(view));
            // Open states draw too: a drop-down menu, a confirmation, an answer with the mail link.
            if (auto* general = qobject_cast<GeneralTabModel*>(preferences.pane())) {
                general->microphoneDropdown()->handleControlTap();
                general->hotkeys()->toggleHotkeyRecording();
            } else if (auto* support = qobject_cast<SupportTabModel*>(preferences.pane())) {
                support->toggleFAQ(SupportTabModel::faqItems()[14].question);
            } else if (auto* engine = qobject_cast<EngineTabModel*>(preferences.pane())) {
                engine->languageDropdown()->handleControlTap();
            }
            ASSERT_TRUE(settled(view));
            if (!shots.isEmpty()) {
                QDir().mkpath(shots);
                view.grabWindow().save(shots + QStringLiteral("/settings-%1.png").arg(QString::fromLatin1(tab)));
            }
        }
        preferences.close();
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join('\n').toStdString();
}

TEST(SettingsWindows, ShowInTaskbarChangesTheWindowsAndBringsThemBack)
{
    auto settings = SettingsStore::inMemory();
    settings_keys::registerDefaults(*settings);
    NotificationCenter center;
    ManualScheduler main;
    QWindow settingsWindow;
    settingsWindow.setTitle(QStringLiteral("Murmo Settings"));
    settingsWindow.show();
    QWindow hidden;
    hidden.setTitle(QStringLiteral("Hidden"));
    std::vector<std::pair<QString, bool>> changed;

    SettingsServices services;
    services.settings = settings.get();
    services.notifications = &center;
    services.mainScheduler = &main;
    services.setWindowInTaskbar = [&](QWindow* window, bool inTaskbar) {
        changed.emplace_back(window->title(), inTaskbar);
        window->hide();  // as a window manager may do when the window type changes
    };
    GeneralTabModel pane(services);
    pane.toggleShowInTaskbar();
    EXPECT_TRUE(settings->boolean(settings_keys::showInDock));
    ASSERT_EQ(changed.size(), 1u);  // only the visible window
    EXPECT_EQ(changed[0], std::make_pair(QStringLiteral("Murmo Settings"), true));
    EXPECT_FALSE(settingsWindow.isVisible());
    main.advanceSeconds(0.1);
    EXPECT_FALSE(settingsWindow.isVisible());
    main.advanceSeconds(0.05);
    EXPECT_TRUE(settingsWindow.isVisible());
    EXPECT_FALSE(hidden.isVisible());  // hidden before the change: stays hidden

    // Writing the same value again changes nothing.
    settings->setBool(settings_keys::showInDock, true);
    EXPECT_EQ(changed.size(), 1u);
}

// Where the windows cannot leave the taskbar (no status area to bring them back, or a desktop that
// keeps every window there) the row shows them in it, says why, and is no switch.
TEST(SettingsWindows, ShowInTaskbarIsNoSwitchWhereTheWindowsCannotLeaveTheTaskbar)
{
    auto settings = SettingsStore::inMemory();
    settings_keys::registerDefaults(*settings);
    settings->setBool(settings_keys::showInDock, false);
    NotificationCenter center;
    ManualScheduler main;
    TaskbarChoice choice = TaskbarChoice::keptWithoutStatusArea;
    int windowChanges = 0;
    SettingsServices services;
    services.settings = settings.get();
    services.notifications = &center;
    services.mainScheduler = &main;
    services.setWindowInTaskbar = [&](QWindow*, bool) { ++windowChanges; };
    services.taskbarChoice = [&] { return choice; };
    GeneralTabModel pane(services);
    int changed = 0;
    QObject::connect(&pane, &GeneralTabModel::changed, [&] { ++changed; });

    struct Case {
        TaskbarChoice choice;
        QString note;
    };
    for (const Case& c : {Case{TaskbarChoice::keptWithoutStatusArea, settings_texts::taskbarNeededWithoutStatusArea()},
                          Case{TaskbarChoice::keptByDesktop, settings_texts::taskbarKeptByDesktop()}}) {
        choice = c.choice;
        pane.taskbarChoiceChanged();
        EXPECT_TRUE(pane.showInTaskbar()) << "the windows are in the taskbar whatever is stored";
        EXPECT_FALSE(pane.showInTaskbarChoosable());
        EXPECT_EQ(pane.showInTaskbarNote(), c.note);
        pane.toggleShowInTaskbar();
        EXPECT_FALSE(settings->boolean(settings_keys::showInDock));
        EXPECT_EQ(windowChanges, 0);
    }

    // A status area appears: the row is the user's switch again, showing what is stored.
    choice = TaskbarChoice::free;
    changed = 0;
    pane.taskbarChoiceChanged();
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(pane.showInTaskbar());
    EXPECT_TRUE(pane.showInTaskbarChoosable());
    EXPECT_TRUE(pane.showInTaskbarNote().isEmpty());
    pane.toggleShowInTaskbar();
    EXPECT_TRUE(settings->boolean(settings_keys::showInDock));
}


QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& match)
{
    if (!root)
        return nullptr;
    if (match(root))
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, match))
            return found;
    }
    return nullptr;
}

QQuickItem* itemNamed(QQuickItem* root, const QString& name)
{
    return findItem(root, [&](QQuickItem* item) { return item->objectName() == name; });
}

bool showsText(QQuickItem* root, const QString& text)
{
    return findItem(root, [&](QQuickItem* item) { return item->isVisible() && item->property("text").toString() == text; });
}

// The General pane says, at its top, when the settings are not being saved (a full disk): what
// failed and what becomes of the changes. Once a save succeeds again the line goes.
TEST(SettingsQml, TheGeneralPaneSaysWhileTheSettingsAreNotSaved)
{
    test::SmallDisk disk;
    ASSERT_TRUE(disk.isValid());
    auto settings = std::make_unique<SettingsStore>(
        std::make_unique<JsonFileSettingsBackend>(disk.path() + QStringLiteral("/Murmo/settings.json")));
    settings_keys::registerDefaults(*settings);
    settings->setBool(settings_keys::hasCompletedSetup, true);
    NotificationCenter center;
    Scheduler& main = MainThreadScheduler::instance();
    SettingsServices services;
    services.settings = settings.get();
    services.notifications = &center;
    services.mainScheduler = &main;
    services.backgroundScheduler = &main;
    PreferencesViewModel preferences(services);
    QQuickView view;
    loadSettingsView(view, preferences);
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.show();
    preferences.selectTab(QStringLiteral("general"));
    ASSERT_TRUE(settled(view));
    QQuickItem* problem = itemNamed(view.rootObject(), QStringLiteral("settingsProblem"));
    ASSERT_TRUE(problem);
    EXPECT_FALSE(problem->isVisible());

    disk.fill();
    settings->setBool(settings_keys::soundCuesEnabled, false);
    ASSERT_TRUE(settled(view));
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->property("text").toString(),
              settings->lastSaveError() + QLatin1Char(' ') + core_texts::settingsKeptUntilSaved());
    EXPECT_TRUE(problem->property("text").toString().contains(QStringLiteral("could not save its settings")));
    if (const QString shots = qEnvironmentVariable("MURMO_SCREENSHOT_DIR"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        view.grabWindow().save(shots + QStringLiteral("/settings-general-not-saved.png"));
    }

    disk.makeRoom();
    settings->setBool(settings_keys::soundCuesEnabled, true);
    ASSERT_TRUE(settled(view));
    EXPECT_FALSE(problem->isVisible());
    preferences.close();
}

// The General pane says where the hotkeys come from. Where the desktop binds them (the
// GlobalShortcuts portal) it answers later: the open pane then names the triggers it bound, the
// dictation rows speak of that shortcut, and a refusal replaces it all with what to do.
TEST(SettingsQml, TheHotkeysSayWhereTheKeysComeFromAndFollowTheDesktopsAnswer)
{
    auto settings = SettingsStore::inMemory();
    settings_keys::registerDefaults(*settings);
    settings->setBool(settings_keys::fnKeyEnabled, true);
    NotificationCenter center;
    Scheduler& main = MainThreadScheduler::instance();
    SettingsServices services;
    services.settings = settings.get();
    services.notifications = &center;
    services.mainScheduler = &main;
    services.backgroundScheduler = &main;
    auto keyboard = std::make_shared<test::FakeKeyboard>();
    keyboard->monitorName = QStringLiteral("global-shortcuts");
    HotkeyManager hotkeys(HotkeyManager::Dependencies{
        settings.get(), &main, &center, [keyboard] { return std::make_unique<test::FakeKeyMonitor>(keyboard); }});
    hotkeys.setupHotkeys([] {}, [] {});
    wireRunningManagers(services, nullptr, &hotkeys);
    PreferencesViewModel preferences(services);

    QQuickView view;
loadSettingsView(view, preferences);
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.show();
    preferences.selectTab(QStringLiteral("general"));
    ASSERT_TRUE(settled(view));
    QQuickItem* root = view.rootObject();
    QQuickItem* source = itemNamed(root, QStringLiteral("hotkeySource"));
    QQuickItem* problem = itemNamed(root, QStringLiteral("hotkeyProblem"));
    ASSERT_TRUE(source && problem);

    // Not answered yet: no key is named, nothing says Right Ctrl.
    EXPECT_TRUE(source->isVisible());
    EXPECT_EQ(source->property("text").toString(), settings_texts::hotkeysFromDesktopPending());
    EXPECT_TRUE(showsText(root, settings_texts::dictationKeyHold(QString())));
    EXPECT_FALSE(problem->isVisible());

    keyboard->desktopAnswers({{QStringLiteral("dictation"), QStringLiteral("Ctrl+Alt+D")},
                              {QStringLiteral("paste"), QString()}});
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(source->property("text").toString(),
              settings_texts::hotkeysFromDesktop(QStringLiteral("dictation: Ctrl+Alt+D, paste the last note: no key yet")));
    EXPECT_TRUE(showsText(root, QStringLiteral("Hold Ctrl+Alt+D to record, release to stop")));
    EXPECT_TRUE(showsText(root, QStringLiteral("Press Ctrl+Alt+D to start, again to stop (for long recordings)")));
    EXPECT_TRUE(showsText(root, QStringLiteral("The dictation shortcut on this computer is Ctrl+Alt+D.")));
    if (const QString shots = qEnvironmentVariable("MURMO_SCREENSHOT_DIR"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        view.grabWindow().save(shots + QStringLiteral("/settings-general-desktop-shortcuts.png"));
    }

    // Bound, but not the dictation shortcut: the pane says no key starts a dictation, and what to
    // do instead.
    keyboard->desktopAnswers({{QStringLiteral("paste"), QStringLiteral("Logo+Alt+V")}});
    ASSERT_TRUE(settled(view));
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->property("text").toString(), settings_texts::dictationShortcutNotBound());
    EXPECT_NE(source->property("text").toString(), settings_texts::hotkeysFromDesktopPending());

    // The desktop takes the shortcuts away: the pane says what to do instead.
    keyboard->desktopAnswers({}, QStringLiteral("Your desktop took Murmo's keyboard shortcuts away."));
    ASSERT_TRUE(settled(view));
    EXPECT_FALSE(source->isVisible());
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->property("text").toString(), QStringLiteral("Your desktop took Murmo's keyboard shortcuts away."));
    preferences.close();
}

// Monitors that see the keys themselves say so; one that cannot work says only why.
TEST(SettingsQml, EachKeyMonitorIsNamedInTheHotkeySource)
{
    struct Case {
        const char* monitor;
        const char* reason;
        QString description;
        QString key;
    };
    const Case cases[] = {
        {"evdev", "", settings_texts::hotkeysFromKeyboards(), settings_texts::keyRightCtrl()},
        {"xinput2", "", settings_texts::hotkeysFromX11(), settings_texts::keyRightCtrl()},
        {"", "bind murmoctl toggle", QString(), QString()},
    };
    auto settings = SettingsStore::inMemory();
    settings_keys::registerDefaults(*settings);
    NotificationCenter center;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.monitor);
        auto keyboard = std::make_shared<test::FakeKeyboard>();
        keyboard->monitorName = QString::fromLatin1(c.monitor);
        keyboard->reason = QString::fromLatin1(c.reason);
        HotkeyManager hotkeys(HotkeyManager::Dependencies{
            settings.get(), &MainThreadScheduler::instance(), &center,
            [keyboard] { return std::make_unique<test::FakeKeyMonitor>(keyboard); }});
        SettingsServices services;
        wireRunningManagers(services, nullptr, &hotkeys);
        const HotkeySource source = services.hotkeySource();
        EXPECT_EQ(source.description, c.description);
        EXPECT_EQ(source.problem, QString::fromLatin1(c.reason));
        EXPECT_EQ(source.dictationKeyName, c.key);
        EXPECT_FALSE(source.desktopShortcut);
    }
}
}  // namespace
}  // namespace murmo

int main(int argc, char** argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
