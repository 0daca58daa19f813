#include "platform/keys/EvdevKeyMonitor.h"
#include "core/Diagnostics.h"
#include "fakes/SocketKeyboards.h"

#include <gtest/gtest.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <algorithm>

#include <mutex>
#include <vector>

namespace murmo {
namespace {

using test::pumpUntil;
using test::SocketKeyboard;
using test::SocketKeyboardFolder;

class EvdevKeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diag::setSystemLogSink([this](const std::string& line) {
            std::lock_guard lock(logMutex);
            log.push_back(line);
        });
    }
    void TearDown() override
    {
        monitor.reset();
        diag::setSystemLogSink(nullptr);
    }

    void start()
    {
        monitor = std::make_unique<EvdevKeyMonitor>(folder.path(), folder.opener());
        ASSERT_TRUE(monitor->start(scheduler, [this](const KeyEvent& event) { events.push_back(event); }));
    }
    bool waitForEvents(std::size_t count)
    {
        return pumpUntil(scheduler, [&] { return events.size() >= count; });
    }
    bool waitForKeyboards(int count)
    {
        return pumpUntil(scheduler, [&] { return monitor->openKeyboardCount() == count; });
    }

    ManualScheduler scheduler;
    SocketKeyboardFolder folder;
    std::unique_ptr<EvdevKeyMonitor> monitor;
    std::vector<KeyEvent> events;
    std::mutex logMutex;
    std::vector<std::string> log;
};

TEST_F(EvdevKeyMonitorTest, DeliversPressRepeatAndReleaseFromEveryKeyboard)
{
    SocketKeyboard first, second;
    folder.plug("event0", first);
    folder.plug("event1", second);
    start();
    ASSERT_TRUE(waitForKeyboards(2));

    first.press(KEY_RIGHTCTRL);
    first.key(KEY_RIGHTCTRL, 2);
    first.release(KEY_RIGHTCTRL);
    ASSERT_TRUE(waitForEvents(3));
    second.press(KEY_FN);
    ASSERT_TRUE(waitForEvents(4));

    const std::uint32_t a = events[0].device;
    const std::uint32_t b = events[3].device;
    EXPECT_NE(a, b);
    const std::vector<KeyEvent> expected = {
        {KEY_RIGHTCTRL, KeyAction::press, false, a},
        {KEY_RIGHTCTRL, KeyAction::repeat, false, a},
        {KEY_RIGHTCTRL, KeyAction::release, false, a},
        {KEY_FN, KeyAction::press, false, b},
    };
    EXPECT_EQ(events, expected);
}

// Keys down before the monitor listened (the dictation key pressed the moment Murmo appears at
// start) come first as presses when the start was asked to, a chord's modifiers before its key;
// a press read again from the device is no second press, and each release follows once. A
// keyboard plugged in later, and a start not asked to, deliver no held keys.
TEST_F(EvdevKeyMonitorTest, KeysHeldAtAStartAskedForComeAsPressesAndTheirReleasesFollow)
{
    SocketKeyboard keyboard, late;
    EvdevDeviceOpener::Keyboard holding;
    holding.name = QStringLiteral("holding");
    holding.heldKeys = {KEY_C, KEY_RIGHTCTRL};
    folder.plug("event0", keyboard, true, false, holding);
    monitor = std::make_unique<EvdevKeyMonitor>(folder.path(), folder.opener());
    monitor->deliverKeysHeldAtNextStart();
    ASSERT_TRUE(monitor->start(scheduler, [this](const KeyEvent& event) { events.push_back(event); }));
    ASSERT_TRUE(waitForEvents(2));
    keyboard.press(KEY_RIGHTCTRL);
    keyboard.release(KEY_C);
    keyboard.release(KEY_RIGHTCTRL);
    ASSERT_TRUE(waitForEvents(4));
    const std::uint32_t id = events[0].device;
    const std::vector<KeyEvent> expected = {
        {KEY_RIGHTCTRL, KeyAction::press, false, id},
        {KEY_C, KeyAction::press, false, id},
        {KEY_C, KeyAction::release, false, id},
        {KEY_RIGHTCTRL, KeyAction::release, false, id},
    };
    EXPECT_EQ(events, expected);

    folder.plug("event1", late, true, false, holding);
    ASSERT_TRUE(waitForKeyboards(2));
    late.press(KEY_A);
    late.release(KEY_A);
    ASSERT_TRUE(waitForEvents(6));
    EXPECT_EQ(events[4].code, KEY_A);

    monitor->stop();
    events.clear();
    ASSERT_TRUE(monitor->start(scheduler, [this](const KeyEvent& event) { events.push_back(event); }));
    ASSERT_TRUE(waitForKeyboards(2));
    keyboard.press(KEY_B);
    keyboard.release(KEY_B);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events.front().code, KEY_B);
}

TEST_F(EvdevKeyMonitorTest, FollowsKeyboardsPluggedInLaterAndNodesReadableOnlyAfterUdev)
{
    start();
    SocketKeyboard late;
    folder.plug("event5", late);
    ASSERT_TRUE(waitForKeyboards(1));
    late.press(KEY_A);
    ASSERT_TRUE(waitForEvents(1));

    // The node appears before its group is set: refused first, opened on the permission change.
    SocketKeyboard restricted;
    folder.plug("event6", restricted, true, /*denied=*/true);
    ASSERT_TRUE(pumpUntil(scheduler, [&] {
        std::lock_guard lock(folder.state->mutex);
        return folder.state->attempts >= 2;
    }));
    EXPECT_EQ(monitor->openKeyboardCount(), 1);
    folder.allow("event6");
    ASSERT_TRUE(waitForKeyboards(2));
    restricted.press(KEY_B);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events[1].code, KEY_B);

    // Nodes that are not event devices are never opened.
    const int attempts = folder.state->attempts;
    QFile other(folder.dir.filePath("mouse0"));
    other.open(QIODevice::WriteOnly);
    test::pumpUntil(
        scheduler, [] { return false; }, std::chrono::milliseconds(100));
    std::lock_guard lock(folder.state->mutex);
    EXPECT_EQ(folder.state->attempts, attempts);
}

TEST_F(EvdevKeyMonitorTest, AKeyboardThatGoesAwayLetsGoOfItsKeys)
{
    struct Case {
        const char* name;
        bool removeNode;
    };
    for (const Case& c : {Case{"the device stops answering", false}, Case{"the node is removed", true}}) {
        SCOPED_TRACE(c.name);
        events.clear();
        SocketKeyboard keyboard;
        folder.plug("event0", keyboard);
        start();
        ASSERT_TRUE(waitForKeyboards(1));
        keyboard.press(KEY_RIGHTCTRL);
        keyboard.press(KEY_LEFTSHIFT);
        keyboard.release(KEY_LEFTSHIFT);
        ASSERT_TRUE(waitForEvents(3));
        if (c.removeNode)
            folder.removeNode("event0");
        else
            keyboard.unplug();
        ASSERT_TRUE(waitForKeyboards(0));
        ASSERT_TRUE(waitForEvents(4));
        EXPECT_EQ(events.back(), (KeyEvent{KEY_RIGHTCTRL, KeyAction::release, false, events[0].device}));
        monitor.reset();
        folder.removeNode("event0");
    }
}

TEST_F(EvdevKeyMonitorTest, LostEventsReleaseWhatWasHeldAndTheRestOfTheFrameIsDropped)
{
    SocketKeyboard keyboard;
    folder.plug("event0", keyboard);
    start();
    ASSERT_TRUE(waitForKeyboards(1));
    keyboard.press(KEY_FN);
    keyboard.send(EV_SYN, SYN_DROPPED, 0);
    keyboard.send(EV_KEY, KEY_Q, 1);  // part of the broken frame
    keyboard.send(EV_SYN, SYN_REPORT, 0);
    keyboard.press(KEY_W);
    ASSERT_TRUE(waitForEvents(3));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], (KeyEvent{KEY_FN, KeyAction::release, false, events[0].device}));
    EXPECT_EQ(events[2].code, KEY_W);
}

TEST_F(EvdevKeyMonitorTest, CapsLockStateFollowsTheLightOrTheKey)
{
    SocketKeyboard lit;
    folder.plug("event0", lit, /*hasCapsLockLight=*/true);
    start();
    ASSERT_TRUE(waitForKeyboards(1));
    // With a light, the key itself says nothing: the compositor decides and sets the light.
    lit.press(KEY_CAPSLOCK);
    lit.capsLockLight(true);
    lit.press(KEY_V);
    lit.capsLockLight(false);
    lit.press(KEY_C);
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_FALSE(events[0].capsLockOn);
    EXPECT_TRUE(events[1].capsLockOn);
    EXPECT_FALSE(events[2].capsLockOn);
    monitor.reset();
    folder.removeNode("event0");

    events.clear();
    SocketKeyboard dark;
    folder.plug("event1", dark, /*hasCapsLockLight=*/false);
    start();
    ASSERT_TRUE(waitForKeyboards(1));
    dark.press(KEY_CAPSLOCK);
    dark.release(KEY_CAPSLOCK);
    dark.press(KEY_V);
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_TRUE(events[2].capsLockOn);
}

TEST_F(EvdevKeyMonitorTest, NothingIsDeliveredAfterStopAndNoKeystrokeIsLogged)
{
    SocketKeyboard keyboard;
    folder.plug("event0", keyboard);
    start();
    ASSERT_TRUE(waitForKeyboards(1));
    keyboard.press(KEY_P);
    keyboard.release(KEY_P);
    ASSERT_TRUE(waitForEvents(2));
    keyboard.press(KEY_A);
    monitor->stop();
    scheduler.runUntilIdle();
    EXPECT_EQ(events.size(), 2u);

    std::lock_guard lock(logMutex);
    for (const std::string& line : log)
        EXPECT_TRUE(line.find("Keyboard connected: event0") != std::string::npos) << line;
}

TEST_F(EvdevKeyMonitorTest, CanReadKeyboardsSaysWhyNot)
{
    QString why;
    SocketKeyboard keyboard;
    folder.plug("event0", keyboard, true, /*denied=*/true);
    auto opener = folder.opener();
    EXPECT_FALSE(EvdevKeyMonitor::canReadKeyboards(folder.path(), *opener, &why));
    EXPECT_TRUE(why.contains("input group")) << why.toStdString();
    folder.allow("event0");
    EXPECT_TRUE(EvdevKeyMonitor::canReadKeyboards(folder.path(), *opener, &why));
    EXPECT_FALSE(EvdevKeyMonitor::canReadKeyboards(folder.path() + "/missing", *opener, &why));
}

// On the uinput route Murmo types through a keyboard of its own, which the monitor would see like
// any other: its Ctrl+V while the dictation key is held would read as a Ctrl chord, its letters as
// the user typing. It is left unread; a keyboard remapper's virtual keyboard, through which the
// user's own keys come, is read as any other.
TEST_F(EvdevKeyMonitorTest, MurmosOwnVirtualKeyboardIsNotRead)
{
    EvdevDeviceOpener::Keyboard own;
    own.name = QString::fromLatin1(own_keyboard::name);
    own.phys = QString::fromLatin1(own_keyboard::phys);
    own.bus = own_keyboard::bus;
    own.vendor = own_keyboard::vendor;
    own.product = own_keyboard::product;
    EvdevDeviceOpener::Keyboard remapper;
    remapper.name = QStringLiteral("keyd virtual keyboard");
    remapper.bus = own_keyboard::bus;
    remapper.vendor = 0x0fac;
    remapper.product = 0x0ade;
    EvdevDeviceOpener::Keyboard sameNameOtherIds = own;
    sameNameOtherIds.bus = 0x03;  // BUS_USB

    SocketKeyboard murmos;
    folder.plug("event3", murmos, false, false, own);
    auto opener = folder.opener();
    QString why;
    EXPECT_FALSE(EvdevKeyMonitor::canReadKeyboards(folder.path(), *opener, &why)) << "only Murmo's keyboard is there";

    SocketKeyboard remapped, usb;
    folder.plug("event4", remapped, false, false, remapper);
    folder.plug("event5", usb, false, false, sameNameOtherIds);
    EXPECT_TRUE(EvdevKeyMonitor::canReadKeyboards(folder.path(), *opener, &why));
    start();
    ASSERT_TRUE(waitForKeyboards(2));
    murmos.press(KEY_LEFTCTRL);
    murmos.press(KEY_V);
    remapped.press(KEY_RIGHTCTRL);
    usb.press(KEY_FN);
    ASSERT_TRUE(waitForEvents(2));
    test::pumpUntil(scheduler, [] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(events.size(), 2u);
    std::vector<std::uint16_t> codes{events[0].code, events[1].code};
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{KEY_RIGHTCTRL, KEY_FN}));

    // A node event later (udev changing its permissions) does not open it again.
    int attempts = 0;
    {
        std::lock_guard lock(folder.state->mutex);
        attempts = folder.state->attempts;
    }
    folder.allow("event3");
    test::pumpUntil(scheduler, [] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(monitor->openKeyboardCount(), 2);
    std::lock_guard lock(folder.state->mutex);
    EXPECT_EQ(folder.state->attempts, attempts);
}

}  // namespace
}  // namespace murmo

namespace murmo {
namespace {

// The real path: a virtual keyboard made through uinput appears under /dev/input while the
// monitor runs, is opened through libevdev, and goes away with a key held.
TEST(EvdevUinputTest, AVirtualKeyboardPluggedInWhileRunning)
{
    if (::access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "/dev/uinput is not writable here; the socketpair keyboards cover the reading";
    ManualScheduler scheduler;
    std::vector<KeyEvent> events;
    EvdevKeyMonitor monitor;
    ASSERT_TRUE(monitor.start(scheduler, [&](const KeyEvent& event) { events.push_back(event); }));
    // Let the first scan of the keyboards already there finish.
    pumpUntil(scheduler, [] { return false; }, std::chrono::milliseconds(300));
    const int before = monitor.openKeyboardCount();

    libevdev* device = libevdev_new();
    libevdev_set_name(device, "Murmo test keyboard");
    libevdev_enable_event_type(device, EV_KEY);
    for (unsigned int code : {KEY_FN, KEY_RIGHTCTRL, KEY_SPACE, KEY_V, KEY_LEFTMETA})
        libevdev_enable_event_code(device, EV_KEY, code, nullptr);
    libevdev_uinput* keyboard = nullptr;
    ASSERT_EQ(libevdev_uinput_create_from_device(device, LIBEVDEV_UINPUT_OPEN_MANAGED, &keyboard), 0);
    ASSERT_TRUE(pumpUntil(scheduler, [&] { return monitor.openKeyboardCount() > before; }));

    const auto key = [&](unsigned int code, int value) {
        libevdev_uinput_write_event(keyboard, EV_KEY, code, value);
        libevdev_uinput_write_event(keyboard, EV_SYN, SYN_REPORT, 0);
    };
    const auto seen = [&](std::uint16_t code, KeyAction action) {
        return pumpUntil(scheduler, [&] {
            return std::any_of(events.begin(), events.end(),
                               [&](const KeyEvent& e) { return e.code == code && e.action == action; });
        });
    };
    key(KEY_FN, 1);
    EXPECT_TRUE(seen(KEY_FN, KeyAction::press));
    key(KEY_FN, 0);
    EXPECT_TRUE(seen(KEY_FN, KeyAction::release));
    key(KEY_RIGHTCTRL, 1);
    EXPECT_TRUE(seen(KEY_RIGHTCTRL, KeyAction::press));
    libevdev_uinput_destroy(keyboard);
    libevdev_free(device);
    EXPECT_TRUE(seen(KEY_RIGHTCTRL, KeyAction::release));
}

}  // namespace
}  // namespace murmo
