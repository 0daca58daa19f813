#include "app/permissions/PermissionManager.h"

#include "app/permissions/PermissionTexts.h"
#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/SettingsStore.h"
#include "platform/notifications/UserNotifier.h"
#include "platform/permissions/LinuxPermissionBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace murmo {
namespace {

class FakeBackend final : public PermissionBackend {
public:
    PlatformAuthorization microphone = PlatformAuthorization::notDetermined;
    PlatformAuthorization speech = PlatformAuthorization::authorized;
    bool trusted = false;
    // Whether switching the accessibility bus on makes Murmo trusted at once (otherwise it
    // comes up a moment later).
    bool enableTrusts = false;
    PlatformAuthorization screen = PlatformAuthorization::authorized;
    bool settingsOpen = true;
    std::vector<QString> opened;
    std::function<void(bool)> pendingMicrophone;
    std::function<void(PlatformAuthorization)> pendingSpeech;
    int enableCalls = 0;
    QString microphoneProblem;

    PlatformAuthorization microphoneStatus() override { return microphone; }
    QString microphoneDetail() override { return microphoneProblem; }
    void requestMicrophoneAccess(std::function<void(bool)> done) override { pendingMicrophone = std::move(done); }
    PlatformAuthorization speechRecognitionStatus() override { return speech; }
    void requestSpeechRecognition(std::function<void(PlatformAuthorization)> done) override { pendingSpeech = std::move(done); }
    bool isAccessibilityTrusted() override { return trusted; }
    bool requestAccessibilityTrust() override
    {
        ++enableCalls;
        trusted = trusted || enableTrusts;
        return trusted;
    }
    PlatformAuthorization screenCaptureStatus() override { return screen; }
    bool openSettings(const QString& permission) override
    {
        opened.push_back(permission);
        return settingsOpen;
    }
};

class RecordingNotifier final : public UserNotifier {
public:
    std::vector<std::pair<QString, QString>> shown;
    void show(const QString& title, const QString& body) override { shown.emplace_back(title, body); }
};

class PermissionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diag::setSystemLogSink([this](const std::string& line) { logs.push_back(QString::fromStdString(line)); });
    }
    void TearDown() override { diag::setSystemLogSink(nullptr); }

    std::unique_ptr<PermissionManager> make(bool skip = true)
    {
        return std::make_unique<PermissionManager>(scheduler, *settings, backend, &notifier, skip);
    }
    bool logged(const QString& fragment) const
    {
        return std::any_of(logs.begin(), logs.end(), [&](const QString& l) { return l.endsWith(fragment); });
    }

    ManualScheduler scheduler;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    FakeBackend backend;
    RecordingNotifier notifier;
    std::vector<QString> logs;
};

TEST_F(PermissionManagerTest, FreshManagerKnowsNothingUntilChecked)
{
    backend.trusted = true;
    auto manager = make(true);
    EXPECT_EQ(manager->microphoneState(), PermissionState::notDetermined);
    EXPECT_EQ(manager->speechRecognitionState(), PermissionState::notDetermined);
    EXPECT_EQ(manager->accessibilityState(), PermissionState::notDetermined);
    EXPECT_EQ(manager->screenCaptureState(), PermissionState::notDetermined);
    auto checked = make(false);
    EXPECT_EQ(checked->speechRecognitionState(), PermissionState::granted);
    EXPECT_EQ(checked->accessibilityState(), PermissionState::granted);
}

TEST_F(PermissionManagerTest, StatusMappingAndLogLines)
{
    struct Case {
        PlatformAuthorization status;
        PermissionState state;
        const char* micLine;
        const char* speechLine;
    };
    const Case cases[] = {
        {PlatformAuthorization::notDetermined, PermissionState::notDetermined, "Microphone permission: notDetermined",
         "Speech recognition: notDetermined"},
        {PlatformAuthorization::restricted, PermissionState::restricted, "Microphone permission: restricted",
         "Speech recognition: restricted"},
        {PlatformAuthorization::denied, PermissionState::denied, "Microphone permission: denied", "Speech recognition: denied"},
        {PlatformAuthorization::authorized, PermissionState::granted, "Microphone permission: granted",
         "Speech recognition: granted"},
        {PlatformAuthorization::unknown, PermissionState::notDetermined, "Microphone permission: unknown status",
         "Speech recognition: unknown status"},
    };
    auto manager = make();
    for (const Case& c : cases) {
        logs.clear();
        backend.microphone = c.status;
        backend.speech = c.status;
        manager->checkMicrophonePermission();
        manager->checkSpeechRecognitionPermission();
        EXPECT_EQ(manager->microphoneState(), c.state);
        EXPECT_EQ(manager->speechRecognitionState(), c.state);
        EXPECT_TRUE(logged(QString::fromUtf8(c.micLine))) << c.micLine;
        EXPECT_TRUE(logged(QString::fromUtf8(c.speechLine))) << c.speechLine;
    }
    EXPECT_TRUE(logs.front().startsWith(QStringLiteral("com.murmo.Murmo/Permissions: ")));
}

TEST_F(PermissionManagerTest, MicrophoneRequestOpensSettingsOnlyWhenDenied)
{
    auto manager = make();
    backend.microphone = PlatformAuthorization::denied;
    manager->requestMicrophonePermission();
    EXPECT_EQ(manager->microphoneState(), PermissionState::denied);
    EXPECT_EQ(backend.opened, std::vector<QString>{QStringLiteral("microphone")});
    EXPECT_TRUE(logged(QStringLiteral("Microphone permission denied - open Settings to re-enable")));

    backend.opened.clear();
    backend.microphone = PlatformAuthorization::restricted;
    manager->requestMicrophonePermission();
    EXPECT_EQ(manager->microphoneState(), PermissionState::restricted);
    EXPECT_TRUE(backend.opened.empty());
}

TEST_F(PermissionManagerTest, UndecidedMicrophoneWaitsForTheAnswerOnTheMainScheduler)
{
    auto manager = make();
    manager->requestMicrophonePermission();
    ASSERT_TRUE(backend.pendingMicrophone);
    EXPECT_EQ(manager->microphoneState(), PermissionState::notDetermined);
    backend.pendingMicrophone(true);
    EXPECT_EQ(manager->microphoneState(), PermissionState::notDetermined);
    scheduler.runUntilIdle();
    EXPECT_EQ(manager->microphoneState(), PermissionState::granted);
    EXPECT_TRUE(logged(QStringLiteral("Microphone permission result: granted")));
}

// No sound server: the request says at once what is missing and what to start (the setup's
// microphone step shows it beside the button, and the log has it), and the answer that comes once
// a server is up takes it away.
TEST_F(PermissionManagerTest, AMicrophoneRequestTellsAtOnceWhatKeepsTheMicrophoneAway)
{
    backend.microphoneProblem = QStringLiteral("No sound server answers. Start PipeWire.");
    auto manager = make();
    int changes = 0;
    QObject::connect(manager.get(), &PermissionManager::microphoneStateChanged, [&] { ++changes; });
    manager->requestMicrophonePermission();
    EXPECT_EQ(manager->microphoneDetail(), backend.microphoneProblem);
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(logged(QStringLiteral("Microphone: No sound server answers. Start PipeWire.")));

    backend.microphoneProblem.clear();
    backend.microphone = PlatformAuthorization::authorized;
    backend.pendingMicrophone(true);
    scheduler.runUntilIdle();
    EXPECT_EQ(manager->microphoneState(), PermissionState::granted);
    EXPECT_EQ(manager->microphoneDetail(), QString());
}

TEST_F(PermissionManagerTest, AnswersArrivingAfterTheManagerIsGoneReadNothingOfIt)
{
    // The manager lives in storage the test owns and wipes after destroying it: an answer that
    // still read a member of the manager would follow a null pointer.
    alignas(PermissionManager) unsigned char storage[sizeof(PermissionManager)];
    backend.speech = PlatformAuthorization::notDetermined;
    auto* manager = new (storage) PermissionManager(scheduler, *settings, backend, &notifier, true);
    manager->requestMicrophonePermission();
    manager->requestSpeechRecognitionPermission();
    ASSERT_TRUE(backend.pendingMicrophone);
    ASSERT_TRUE(backend.pendingSpeech);
    manager->~PermissionManager();
    std::memset(storage, 0, sizeof storage);
    logs.clear();

    backend.pendingMicrophone(false);
    backend.pendingSpeech(PlatformAuthorization::denied);
    scheduler.runUntilIdle();
    EXPECT_TRUE(logs.empty());
}

TEST_F(PermissionManagerTest, EachStateStreamGivesANewSubscriberItsCurrentValue)
{
    backend.microphone = PlatformAuthorization::denied;
    backend.trusted = true;
    settings->setBool(QStringLiteral("enableVisualContext"), true);
    auto manager = make(false);
    struct Stream {
        const char* name;
        Publisher<PermissionState>& publisher;
        PermissionState current;
    };
    const Stream streams[] = {
        {"microphone", manager->microphoneStatePublisher(), PermissionState::denied},
        {"speech", manager->speechRecognitionStatePublisher(), PermissionState::granted},
        {"accessibility", manager->accessibilityStatePublisher(), PermissionState::granted},
        {"screen capture", manager->screenCaptureStatePublisher(), PermissionState::granted},
    };
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.name);
        std::vector<PermissionState> received;
        auto subscription = stream.publisher.subscribe(scheduler, [&](const PermissionState& s) { received.push_back(s); });
        scheduler.runUntilIdle();
        EXPECT_EQ(received, std::vector<PermissionState>{stream.current});
        manager->checkAllPermissions();  // every later assignment follows, also an unchanged one
        scheduler.runUntilIdle();
        EXPECT_EQ(received, (std::vector<PermissionState>{stream.current, stream.current}));
    }
}

TEST_F(PermissionManagerTest, SpeechRequestResultIsMapped)
{
    backend.speech = PlatformAuthorization::notDetermined;
    auto manager = make();
    manager->requestSpeechRecognitionPermission();
    ASSERT_TRUE(backend.pendingSpeech);
    backend.pendingSpeech(PlatformAuthorization::restricted);
    scheduler.runUntilIdle();
    EXPECT_EQ(manager->speechRecognitionState(), PermissionState::restricted);
    EXPECT_TRUE(logged(QStringLiteral("Speech recognition permission result: restricted")));
}

TEST_F(PermissionManagerTest, AccessibilityRequestEnablesOpensSettingsAndRechecksOnce)
{
    auto manager = make();
    manager->requestAccessibilityPermission();
    EXPECT_EQ(backend.enableCalls, 1);
    EXPECT_EQ(manager->accessibilityState(), PermissionState::denied);
    EXPECT_EQ(backend.opened, std::vector<QString>{QStringLiteral("accessibility")});
    backend.trusted = true;
    scheduler.advanceSeconds(0.99);
    EXPECT_EQ(manager->accessibilityState(), PermissionState::denied);
    scheduler.advanceSeconds(0.01);
    EXPECT_EQ(manager->accessibilityState(), PermissionState::granted);
    EXPECT_TRUE(logged(QStringLiteral("Accessibility trusted (recheck): true")));
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // Already trusted: nothing is opened.
    backend.opened.clear();
    manager->requestAccessibilityPermission();
    EXPECT_TRUE(backend.opened.empty());
    EXPECT_TRUE(logged(QStringLiteral("Accessibility already trusted")));
}

TEST_F(PermissionManagerTest, FullCheckIgnoresScreenCaptureWhileScreenContextIsOffAndRepublishes)
{
    backend.screen = PlatformAuthorization::authorized;
    auto manager = make();
    int published = 0;
    auto sub = manager->screenCaptureStatePublisher().subscribe([&](const PermissionState&) { ++published; });
    manager->checkAllPermissions();
    manager->checkAllPermissions();
    EXPECT_EQ(manager->screenCaptureState(), PermissionState::notDetermined);
    EXPECT_EQ(published, 3);  // the current value on subscribing, then one per check

    settings->setBool(QStringLiteral("enableVisualContext"), true);
    manager->checkAllPermissions();
    EXPECT_EQ(manager->screenCaptureState(), PermissionState::granted);
    EXPECT_TRUE(settings->boolean(QStringLiteral("enableVisualContext")));
}

TEST_F(PermissionManagerTest, ScreenCaptureNotAllowedTurnsScreenContextOff)
{
    struct Case {
        PlatformAuthorization status;
        bool attempted;
        PermissionState state;
    };
    const Case cases[] = {
        {PlatformAuthorization::notDetermined, false, PermissionState::notDetermined},
        {PlatformAuthorization::notDetermined, true, PermissionState::denied},
        {PlatformAuthorization::denied, false, PermissionState::denied},  // Wayland
    };
    auto manager = make();
    for (const Case& c : cases) {
        logs.clear();
        backend.screen = c.status;
        settings->setBool(QStringLiteral("didAttemptScreenCapturePermissionRequest"), c.attempted);
        settings->setBool(QStringLiteral("enableVisualContext"), true);
        manager->checkScreenCapturePermission();
        EXPECT_EQ(manager->screenCaptureState(), c.state);
        EXPECT_FALSE(settings->boolean(QStringLiteral("enableVisualContext")));
        EXPECT_TRUE(logged(QStringLiteral("Visual context preference reset to off until screen capture permission is granted")));
    }
}

// Desktops without a known settings program (openbox, i3...) get the steps as a notice, but
// only while the permission is still missing.
TEST_F(PermissionManagerTest, SettingsThatCannotOpenShowTheStepsOnlyWhileThePermissionIsMissing)
{
    struct Case {
        const char* name;
        bool enableTrusts;
        PlatformAuthorization microphone;
        std::function<void(PermissionManager&)> act;
        const char* opened;
        bool notified;
    };
    const Case cases[] = {
        {"accessibility switched on by the request", true, PlatformAuthorization::authorized,
         [](PermissionManager& m) { m.requestAccessibilityPermission(); }, "accessibility", false},
        {"accessibility still off after the request", false, PlatformAuthorization::authorized,
         [](PermissionManager& m) { m.requestAccessibilityPermission(); }, "accessibility", true},
        {"microphone refused", false, PlatformAuthorization::denied,
         [](PermissionManager& m) { m.requestMicrophonePermission(); }, "microphone", true},
        {"settings opened on purpose while access is there", true, PlatformAuthorization::authorized,
         [](PermissionManager& m) {
             m.checkAllPermissions();
             m.openSystemSettings(QStringLiteral("microphone"));
         },
         "microphone", false},
    };
    backend.settingsOpen = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.trusted = false;
        backend.enableTrusts = c.enableTrusts;
        backend.microphone = c.microphone;
        backend.opened.clear();
        notifier.shown.clear();
        logs.clear();
        auto manager = make();
        c.act(*manager);
        EXPECT_EQ(backend.opened, std::vector<QString>{QString::fromLatin1(c.opened)});
        EXPECT_TRUE(logged(QStringLiteral("Attempted to open settings (%1): failure").arg(c.opened)));
        EXPECT_EQ(notifier.shown.size(), c.notified ? 1u : 0u);
        if (c.notified && !notifier.shown.empty()) {
            EXPECT_EQ(notifier.shown[0].second, permission_texts::settingsSteps(QString::fromLatin1(c.opened)));
        }
    }
}

TEST(LinuxPermissionBackendTest, SettingsCommandsAreFixedPerDesktop)
{
    struct Case {
        const char* desktop;
        const char* permission;
        QStringList argv;  // empty: no known program
    };
    const Case cases[] = {
        {"GNOME", "microphone", {"gnome-control-center", "sound"}},
        {"ubuntu:GNOME", "accessibility", {"gnome-control-center", "universal-access"}},
        {"GNOME", "Microphone", {"gnome-control-center", "privacy"}},  // names are exact
        {"GNOME", "screenCapture", {"gnome-control-center", "privacy"}},
        {"KDE", "microphone", {"systemsettings", "kcm_pulseaudio"}},
        {"KDE", "accessibility", {"systemsettings", "kcm_access"}},
        {"XFCE", "accessibility", {"xfce4-accessibility-settings"}},
        {"i3", "microphone", {}},
        {"", "microphone", {}},
    };
    for (const Case& c : cases) {
        const auto argv = LinuxPermissionBackend::settingsCommand(QString::fromLatin1(c.desktop), QString::fromLatin1(c.permission));
        if (c.argv.isEmpty())
            EXPECT_FALSE(argv) << c.desktop;
        else
            EXPECT_EQ(argv.value_or(QStringList{}), c.argv) << c.desktop << " " << c.permission;
    }
}

TEST(LinuxPermissionBackendTest, ScreenCaptureFollowsTheSessionType)
{
    EXPECT_EQ(LinuxPermissionBackend::screenCaptureStatusFor(QStringLiteral("x11"), true), PlatformAuthorization::authorized);
    EXPECT_EQ(LinuxPermissionBackend::screenCaptureStatusFor(QStringLiteral("wayland"), true), PlatformAuthorization::denied);
    EXPECT_EQ(LinuxPermissionBackend::screenCaptureStatusFor(QString(), true), PlatformAuthorization::authorized);
    EXPECT_EQ(LinuxPermissionBackend::screenCaptureStatusFor(QStringLiteral("tty"), false), PlatformAuthorization::notDetermined);
}

}  // namespace
}  // namespace murmo
