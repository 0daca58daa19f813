// The dictation, custom and paste hotkeys through the GlobalShortcuts portal: the real
// xdg-desktop-portal frontend on a private bus, the suite's backend behind it, the real hotkey
// manager reading what the monitor delivers.
#include "app/hotkeys/HotkeyManager.h"
#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "platform/keys/GlobalShortcutsKeyMonitor.h"
#include "platform/keys/KeyTexts.h"
#include "platform/portal/PortalRequest.h"
#include "support/FakePortal.h"
#include "support/QtTestUtils.h"

#include <gtest/gtest.h>

#include <optional>

namespace murmo {
namespace {

using test::PortalRig;
using test::waitUntil;

class GlobalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.isRunning())
            GTEST_SKIP() << rig.why().toStdString();
    }

    // A manager whose monitor is the portal's; `calls` records "S" hold start, "E" hold stop,
    // "T" toggle and "P" paste.
    void startManager(QVariantMap settingsValues)
    {
        settings = SettingsStore::inMemory(std::move(settingsValues));
        HotkeyManager::Dependencies deps;
        deps.settings = settings.get();
        deps.scheduler = &scheduler;
        deps.notificationCenter = &center;
        deps.makeKeyMonitor = [this]() -> std::unique_ptr<KeyMonitor> {
            QString why;
            bus = rig.clientBus(QStringLiteral("murmo"));
            auto opened = GlobalShortcutsKeyMonitor::open(*bus, &why);
            EXPECT_TRUE(opened) << why.toStdString();
            monitor = opened.get();
            return opened;
        };
        manager.emplace(std::move(deps));
        manager->setHoldCallbacks([this] { calls += "S"; return true; }, [this] { calls += "E"; });
        manager->setupHotkeys([this] { calls += "T"; }, [this] { calls += "P"; });
    }

    bool waitForBinding() { return waitUntil([this] { return monitor && (monitor->isBound() || !monitor->unavailableReason().isEmpty()); }); }

    // Whatever the desktop was asked to send so far has reached the manager, or never will: the
    // backend has sent it, the frontend has answered a call on the monitor's connection made
    // after that (it passes the backend's signals on in order, before the answer), and what they
    // set going here has run.
    bool portalCaughtUp()
    {
        QMetaObject::invokeMethod(&rig.backend(), [] {}, Qt::BlockingQueuedConnection);
        QString why;
        const bool answered = portal::interfaceVersion(*bus, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), &why).has_value();
        EXPECT_TRUE(answered) << why.toStdString();
        return answered && test::deliverPostedEvents();
    }

    PortalRig rig;
    MainThreadScheduler scheduler;
    NotificationCenter center;
    std::unique_ptr<SettingsStore> settings;
    std::optional<HotkeyManager> manager;
    GlobalShortcutsKeyMonitor* monitor = nullptr;
    std::optional<QDBusConnection> bus;  // the monitor's
    std::string calls;
};

TEST_F(GlobalShortcutsTest, AHeldShortcutDictatesUntilItIsReleasedAndThePasteShortcutPastes)
{
    startManager({{"fnKeyMode", "hold"}});
    ASSERT_TRUE(waitForBinding());
    ASSERT_TRUE(monitor->isBound()) << monitor->unavailableReason().toStdString();

    const auto bound = rig.backend().record().boundShortcuts;
    ASSERT_EQ(bound.size(), 2);
    EXPECT_EQ(bound[0].id, "dictation");
    EXPECT_EQ(bound[0].properties.value("preferred_trigger").toString(), "CTRL+ALT+d");
    EXPECT_FALSE(bound[0].properties.value("description").toString().isEmpty());
    EXPECT_EQ(bound[1].id, "paste");
    EXPECT_EQ(monitor->triggers().value("dictation"), "ctrl+alt+d");

    rig.backend().activate("dictation");
    ASSERT_TRUE(waitUntil([this] { return calls == "S"; })) << calls;
    ASSERT_TRUE(portalCaughtUp());
    EXPECT_EQ(calls, "S") << "a held shortcut stays one dictation";
    rig.backend().deactivate("dictation");
    ASSERT_TRUE(waitUntil([this] { return calls == "SE"; })) << calls;

    rig.backend().activate("paste");
    rig.backend().deactivate("paste");
    ASSERT_TRUE(waitUntil([this] { return calls == "SEP"; })) << calls;
}

TEST_F(GlobalShortcutsTest, InToggleModeEachPressStartsOrStopsAndTheCustomHotkeyIsBoundToo)
{
    startManager({{"fnKeyMode", "toggle"}, {"customHotkeyEnabled", true}, {"hotkeyModifiers", "ctrl+shift"},
                  {"hotkeyKey", "r"}});
    ASSERT_TRUE(waitForBinding());
    ASSERT_TRUE(monitor->isBound()) << monitor->unavailableReason().toStdString();
    const auto bound = rig.backend().record().boundShortcuts;
    ASSERT_EQ(bound.size(), 3);
    EXPECT_EQ(bound[1].id, "custom");
    EXPECT_EQ(bound[1].properties.value("preferred_trigger").toString(), "CTRL+SHIFT+r");

    for (const char* expected : {"T", "TT"}) {
        rig.backend().activate("dictation");
        rig.backend().deactivate("dictation");
        ASSERT_TRUE(waitUntil([&] { return calls == expected; })) << calls;
    }
    rig.backend().activate("custom");
    rig.backend().deactivate("custom");
    ASSERT_TRUE(waitUntil([this] { return calls == "TTT"; })) << calls;
}

TEST_F(GlobalShortcutsTest, ADesktopThatSendsNoReleaseEndsTheHoldAtTheNextPress)
{
    startManager({{"fnKeyMode", "hold"}});
    ASSERT_TRUE(waitForBinding());
    rig.backend().activate("dictation");
    ASSERT_TRUE(waitUntil([this] { return calls == "S"; })) << calls;
    rig.backend().activate("dictation");
    ASSERT_TRUE(waitUntil([this] { return calls == "SES"; })) << calls;
}

TEST_F(GlobalShortcutsTest, ARefusalArrivesLaterAndTellsTheUserWhatToDo)
{
    struct Case {
        const char* name;
        uint createSession;
        uint bindShortcuts;
    };
    for (const Case& c : {Case{"shortcuts declined", 0, 1}, Case{"session declined", 1, 0}}) {
        SCOPED_TRACE(c.name);
        rig.backend().setAnswers({.createSession = c.createSession, .bindShortcuts = c.bindShortcuts});
        rig.backend().setAnswerDelayMs(300);
        startManager({{"fnKeyMode", "hold"}});
        // Not at once: the desktop answers when the user has.
        EXPECT_TRUE(monitor->unavailableReason().isEmpty());
        EXPECT_TRUE(manager->keyMonitorProblem().isEmpty());
        ASSERT_TRUE(waitForBinding());
        EXPECT_FALSE(monitor->isBound());
        EXPECT_EQ(manager->keyMonitorProblem(), keytexts::shortcutsDeclined());

        rig.backend().activate("dictation");
        ASSERT_TRUE(portalCaughtUp());
        EXPECT_EQ(calls, "") << "nothing was bound";
        manager.reset();
        monitor = nullptr;
    }
}

// A granted answer lists what the desktop bound. None at all (KDE Plasma 5.27) is a refusal that
// says what to do; a shortcut left out is not bound, and the others work.
TEST_F(GlobalShortcutsTest, AShortcutTheAnswerLeavesOutIsNotBound)
{
    rig.backend().setBindOnly(QStringList{});
    startManager({{"fnKeyMode", "hold"}});
    ASSERT_TRUE(waitForBinding());
    EXPECT_FALSE(monitor->isBound());
    EXPECT_EQ(manager->keyMonitorProblem(), keytexts::shortcutsNotBound());
    EXPECT_EQ(manager->dictationKey(), HotkeyManager::DictationKey::none);
    manager.reset();
    monitor = nullptr;

    rig.backend().setBindOnly(QStringList{QStringLiteral("paste")});
    startManager({{"fnKeyMode", "hold"}});
    ASSERT_TRUE(waitForBinding());
    EXPECT_TRUE(monitor->isBound());
    EXPECT_TRUE(manager->keyMonitorProblem().isEmpty());
    EXPECT_EQ(manager->keyMonitorTriggers().keys(), QStringList{QStringLiteral("paste")});
    rig.backend().activate("dictation");
    rig.backend().deactivate("dictation");
    rig.backend().activate("paste");
    rig.backend().deactivate("paste");
    // The dictation shortcut was sent first, on the same way: by the paste, it has come or never will.
    ASSERT_TRUE(waitUntil([this] { return calls.find('P') != std::string::npos; })) << calls;
    EXPECT_EQ(calls, "P") << "only what the desktop bound";
}

TEST_F(GlobalShortcutsTest, AChangedHotkeyIsBoundInANewSessionAndTheOldOneIsClosed)
{
    startManager({{"fnKeyMode", "hold"}});
    ASSERT_TRUE(waitForBinding());
    const QString first = rig.backend().record().shortcutsSession;

    settings->setBool(settings_keys::customHotkeyEnabled, true);
    manager->updateHotkey({{"hotkeyModifiers", "opt+cmd"}, {"hotkeyKey", "space"}});
    ASSERT_TRUE(waitUntil([this, first] { return monitor->isBound() && rig.backend().record().shortcutsSession != first; }));
    ASSERT_EQ(rig.backend().record().boundShortcuts.size(), 3);
    EXPECT_EQ(rig.backend().record().boundShortcuts[1].properties.value("preferred_trigger").toString(), "ALT+LOGO+space");
    EXPECT_TRUE(waitUntil([this, first] { return rig.backend().record().closedSessions.contains(first); }));

    rig.backend().activate("custom");
    ASSERT_TRUE(waitUntil([this] { return calls == "T"; })) << calls;
}


TEST_F(GlobalShortcutsTest, TheBoundTriggersAreToldWhenTheDesktopAnswersAndWhenTheUserChangesThem)
{
    rig.backend().setAnswerDelayMs(300);
    startManager({{"fnKeyMode", "hold"}});
    int told = 0;
    QObject::connect(&*manager, &HotkeyManager::keySourceChanged, [&] { ++told; });
    EXPECT_EQ(manager->dictationKey(), HotkeyManager::DictationKey::desktopShortcut);
    EXPECT_TRUE(manager->keyMonitorTriggers().isEmpty()) << "nothing bound before the desktop answers";
    ASSERT_TRUE(waitForBinding());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(manager->keyMonitorTriggers().value("dictation"), "ctrl+alt+d");

    rig.backend().changeTrigger("dictation", "Ctrl+Shift+F9");
    ASSERT_TRUE(waitUntil([this] { return manager->keyMonitorTriggers().value("dictation") == "Ctrl+Shift+F9"; }));
    EXPECT_EQ(told, 2);
    EXPECT_EQ(manager->keyMonitorTriggers().value("paste"), "logo+alt+v");
}

}  // namespace
}  // namespace murmo
