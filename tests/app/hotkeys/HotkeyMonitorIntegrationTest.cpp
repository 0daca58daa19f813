#include "app/hotkeys/HotkeyManager.h"
#include "core/ManualScheduler.h"
#include "core/NotificationCenter.h"
#include "core/SettingsStore.h"
#include "fakes/SocketKeyboards.h"
#include "platform/keys/EvdevKeyMonitor.h"
#include "platform/keys/XInput2KeyMonitor.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

// Xlib defines macros (None, Bool) that gtest and Qt must not see: it comes last.
#include "fakes/XTestKeyboard.h"

namespace murmo {
namespace {

using test::pumpUntil;

// The manager on a real key monitor: "S" hold start, "E" hold stop, "T" toggle, "P" paste.
class ManagerOnMonitor {
public:
    explicit ManagerOnMonitor(HotkeyManager::KeyMonitorFactory factory)
        : settings(SettingsStore::inMemory({{"fnKeyEnabled", true},
                                            {"customHotkeyEnabled", true},
                                            {"hotkeyModifiers", "cmd+opt"},
                                            {"hotkeyKey", "space"}}))
    {
        HotkeyManager::Dependencies deps;
        deps.settings = settings.get();
        deps.scheduler = &scheduler;
        deps.notificationCenter = &center;
        deps.makeKeyMonitor = std::move(factory);
        manager = std::make_unique<HotkeyManager>(std::move(deps));
        manager->setHoldCallbacks(
            [this] {
                calls += "S";
                return true;
            },
            [this] { calls += "E"; });
        manager->setupHotkeys([this] { calls += "T"; }, [this] { calls += "P"; });
    }
    bool waitForCalls(const std::string& expected)
    {
        const bool reached = pumpUntil(scheduler, [&] { return calls.size() >= expected.size(); });
        return reached && calls == expected;
    }

    ManualScheduler scheduler;
    NotificationCenter center;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HotkeyManager> manager;
    std::string calls;
};

TEST(HotkeyMonitorIntegrationTest, EvdevKeyboards)
{
    test::SocketKeyboardFolder folder;
    test::SocketKeyboard laptop;
    folder.plug("event0", laptop);
    EvdevKeyMonitor* monitor = nullptr;
    ManagerOnMonitor m([&] {
        auto created = std::make_unique<EvdevKeyMonitor>(folder.path(), folder.opener());
        monitor = created.get();
        return created;
    });
    ASSERT_TRUE(pumpUntil(m.scheduler, [&] { return monitor->openKeyboardCount() == 1; }));

    // A keyboard that reports Fn: the dictation key acts at once.
    laptop.press(KEY_FN);
    ASSERT_TRUE(m.waitForCalls("S"));
    laptop.release(KEY_FN);
    ASSERT_TRUE(m.waitForCalls("SE"));

    // A keyboard plugged in while running, without Fn: Right Ctrl after 0.2 s.
    test::SocketKeyboard external;
    folder.plug("event1", external, /*hasCapsLockLight=*/true);
    ASSERT_TRUE(pumpUntil(m.scheduler, [&] { return monitor->openKeyboardCount() == 2; }));
    external.press(KEY_RIGHTCTRL);
    ASSERT_TRUE(pumpUntil(m.scheduler, [&] { return m.scheduler.pendingCount() == 1; }));
    m.scheduler.advanceSeconds(0.2);
    ASSERT_TRUE(m.waitForCalls("SES"));
    external.release(KEY_RIGHTCTRL);
    ASSERT_TRUE(m.waitForCalls("SESE"));

    // The custom chord and the paste chord.
    external.press(KEY_LEFTALT);
    external.press(KEY_LEFTMETA);
    external.press(KEY_SPACE);
    ASSERT_TRUE(m.waitForCalls("SESET"));
    external.release(KEY_SPACE);
    external.release(KEY_LEFTALT);
    external.capsLockLight(true);
    external.press(KEY_V);
    ASSERT_TRUE(m.waitForCalls("SESETP"));
    external.release(KEY_V);
    external.release(KEY_LEFTMETA);
    external.capsLockLight(false);

    // Pulled out while the dictation key is held: the hold ends.
    laptop.press(KEY_FN);
    ASSERT_TRUE(m.waitForCalls("SESETPS"));
    laptop.unplug();
    ASSERT_TRUE(m.waitForCalls("SESETPSE"));
}

TEST(HotkeyMonitorIntegrationTest, XInput2)
{
    const QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "no X server for the tests (MURMO_TEST_X11_DISPLAY is not set)";
    test::XTestKeyboard keyboard(display);
    ASSERT_TRUE(keyboard);
    keyboard.setCapsLock(false);
    XInput2KeyMonitor* monitor = nullptr;
    ManagerOnMonitor m([&]() -> std::unique_ptr<KeyMonitor> {
        QString why;
        auto created = XInput2KeyMonitor::open(display, &why);
        monitor = created.get();
        return created;
    });
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(pumpUntil(m.scheduler, [&] { return monitor->isListening(); }));

    keyboard.press(KEY_RIGHTCTRL);
    ASSERT_TRUE(pumpUntil(m.scheduler, [&] { return m.scheduler.pendingCount() == 1; }));
    m.scheduler.advanceSeconds(0.2);
    ASSERT_TRUE(m.waitForCalls("S"));
    keyboard.release(KEY_RIGHTCTRL);
    ASSERT_TRUE(m.waitForCalls("SE"));

    // A Ctrl chord with Right Ctrl is typing, not dictation.
    keyboard.press(KEY_RIGHTCTRL);
    ASSERT_TRUE(pumpUntil(m.scheduler, [&] { return m.scheduler.pendingCount() == 1; }));
    keyboard.tap(KEY_C);
    ASSERT_TRUE(pumpUntil(m.scheduler, [&] { return m.scheduler.pendingCount() == 0; }));
    m.scheduler.advanceSeconds(1);
    keyboard.release(KEY_RIGHTCTRL);

    keyboard.press(KEY_LEFTALT);
    keyboard.press(KEY_LEFTMETA);
    keyboard.tap(KEY_SPACE);
    keyboard.release(KEY_LEFTALT);
    ASSERT_TRUE(m.waitForCalls("SET"));
    keyboard.tap(KEY_CAPSLOCK);
    keyboard.tap(KEY_V);
    keyboard.release(KEY_LEFTMETA);
    ASSERT_TRUE(m.waitForCalls("SETP"));
}

}  // namespace
}  // namespace murmo
