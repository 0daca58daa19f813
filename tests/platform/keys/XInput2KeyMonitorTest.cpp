#include "platform/keys/XInput2KeyMonitor.h"
#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "fakes/SocketKeyboards.h"
#include "platform/keys/EvdevKeyMonitor.h"
#include "platform/keys/KeyTexts.h"
#include "platform/keys/X11PasteChordGrab.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <mutex>

// Xlib defines macros (None, Bool) that gtest and Qt must not see: it comes last.
#include "fakes/XTestKeyboard.h"

#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

namespace murmo {
namespace {

using test::pumpUntil;
using test::XTestKeyboard;

QByteArray testDisplay()
{
    return qgetenv("MURMO_TEST_X11_DISPLAY");
}

class XInput2KeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (testDisplay().isEmpty())
            GTEST_SKIP() << "no X server for the tests (MURMO_TEST_X11_DISPLAY is not set)";
        keyboard = std::make_unique<XTestKeyboard>(testDisplay());
        ASSERT_TRUE(*keyboard);
        keyboard->setCapsLock(false);
        QString why;
        monitor = XInput2KeyMonitor::open(testDisplay(), &why);
        ASSERT_TRUE(monitor) << why.toStdString();
        ASSERT_TRUE(monitor->start(scheduler, [this](const KeyEvent& event) { events.push_back(event); }));
        ASSERT_TRUE(pumpUntil(scheduler, [this] { return monitor->isListening(); }));
    }
    void TearDown() override
    {
        monitor.reset();
        keyboard.reset();
    }

    bool waitFor(std::uint16_t code, KeyAction action)
    {
        return pumpUntil(scheduler, [&] {
            for (const KeyEvent& event : events) {
                if (event.code == code && event.action == action)
                    return true;
            }
            return false;
        });
    }
    std::optional<KeyEvent> find(std::uint16_t code, KeyAction action) const
    {
        for (const KeyEvent& event : events) {
            if (event.code == code && event.action == action)
                return event;
        }
        return std::nullopt;
    }

    ManualScheduler scheduler;
    std::unique_ptr<XTestKeyboard> keyboard;
    std::unique_ptr<XInput2KeyMonitor> monitor;
    std::vector<KeyEvent> events;
};

TEST_F(XInput2KeyMonitorTest, SeesPressesAndReleasesAsLinuxKeyCodes)
{
    keyboard->press(KEY_RIGHTCTRL);
    keyboard->release(KEY_RIGHTCTRL);
    keyboard->press(KEY_LEFTALT);
    keyboard->press(KEY_LEFTMETA);
    keyboard->tap(KEY_SPACE);
    keyboard->release(KEY_LEFTMETA);
    keyboard->release(KEY_LEFTALT);
    ASSERT_TRUE(waitFor(KEY_LEFTALT, KeyAction::release));
    std::vector<std::pair<std::uint16_t, KeyAction>> seen;
    for (const KeyEvent& event : events)
        seen.emplace_back(event.code, event.action);
    const std::vector<std::pair<std::uint16_t, KeyAction>> expected = {
        {KEY_RIGHTCTRL, KeyAction::press},  {KEY_RIGHTCTRL, KeyAction::release}, {KEY_LEFTALT, KeyAction::press},
        {KEY_LEFTMETA, KeyAction::press},   {KEY_SPACE, KeyAction::press},       {KEY_SPACE, KeyAction::release},
        {KEY_LEFTMETA, KeyAction::release}, {KEY_LEFTALT, KeyAction::release},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(XInput2KeyMonitorTest, CarriesTheCapsLockState)
{
    keyboard->tap(KEY_CAPSLOCK);
    ASSERT_TRUE(keyboard->capsLockOn());
    keyboard->press(KEY_LEFTMETA);
    keyboard->tap(KEY_V);
    keyboard->release(KEY_LEFTMETA);
    ASSERT_TRUE(waitFor(KEY_V, KeyAction::press));
    EXPECT_TRUE(find(KEY_V, KeyAction::press)->capsLockOn);

    keyboard->tap(KEY_CAPSLOCK);
    ASSERT_FALSE(keyboard->capsLockOn());
    keyboard->tap(KEY_C);
    ASSERT_TRUE(waitFor(KEY_C, KeyAction::press));
    EXPECT_FALSE(find(KEY_C, KeyAction::press)->capsLockOn);
}

// A second master keyboard stands for a keyboard plugged in while running: the server gives it
// an XTEST slave that the test presses through. Removing the master while a key is held is
// the keyboard pulled out.
TEST_F(XInput2KeyMonitorTest, FollowsAKeyboardAddedWhileRunningAndLetsGoWhenItIsRemoved)
{
    Display* d = keyboard->display;
    XIAddMasterInfo add{XIAddMaster, const_cast<char*>("murmo-test"), True, True};
    ASSERT_EQ(XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1), Success);
    XSync(d, False);

    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    int master = 0, xtestSlave = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = devices[i].name;
        if (devices[i].use == XIMasterKeyboard && name == "murmo-test keyboard")
            master = devices[i].deviceid;
        if (devices[i].use == XISlaveKeyboard && name == "murmo-test XTEST keyboard")
            xtestSlave = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    ASSERT_NE(master, 0);
    ASSERT_NE(xtestSlave, 0);

    XDevice* device = XOpenDevice(d, static_cast<XID>(xtestSlave));
    ASSERT_NE(device, nullptr);
    XTestFakeDeviceKeyEvent(d, device, KEY_RIGHTCTRL + 8, True, nullptr, 0, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(waitFor(KEY_RIGHTCTRL, KeyAction::press));
    EXPECT_EQ(find(KEY_RIGHTCTRL, KeyAction::press)->device, static_cast<std::uint32_t>(xtestSlave));
    XCloseDevice(d, device);

    XIRemoveMasterInfo remove{XIRemoveMaster, master, XIFloating, 0, 0};
    ASSERT_EQ(XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1), Success);
    XSync(d, False);
    ASSERT_TRUE(waitFor(KEY_RIGHTCTRL, KeyAction::release));
}

// Keys that went down before the monitor listened (the dictation key pressed the moment Murmo
// appears at start) come first as presses when the start was asked to, a chord's modifiers
// before its key, and each release follows once. A start not asked to leaves them unseen.
TEST_F(XInput2KeyMonitorTest, KeysHeldAtAStartAskedForComeAsPressesAndTheirReleasesFollow)
{
    const auto record = [this](const KeyEvent& event) { events.push_back(event); };
    const auto pressesAndReleases = [this] {
        std::vector<std::pair<std::uint16_t, KeyAction>> seen;
        for (const KeyEvent& event : events) {
            if (event.action != KeyAction::repeat)
                seen.emplace_back(event.code, event.action);
        }
        return seen;
    };
    monitor->stop();
    events.clear();
    keyboard->press(KEY_C);
    keyboard->press(KEY_RIGHTCTRL);
    monitor->deliverKeysHeldAtNextStart();
    ASSERT_TRUE(monitor->start(scheduler, record));
    ASSERT_TRUE(waitFor(KEY_C, KeyAction::press));
    keyboard->release(KEY_C);
    keyboard->release(KEY_RIGHTCTRL);
    ASSERT_TRUE(waitFor(KEY_RIGHTCTRL, KeyAction::release));
    const std::vector<std::pair<std::uint16_t, KeyAction>> expected = {
        {KEY_RIGHTCTRL, KeyAction::press},
        {KEY_C, KeyAction::press},
        {KEY_C, KeyAction::release},
        {KEY_RIGHTCTRL, KeyAction::release},
    };
    EXPECT_EQ(pressesAndReleases(), expected);
    for (const KeyEvent& event : events)
        EXPECT_EQ(event.device, events.front().device);

    monitor->stop();
    events.clear();
    keyboard->press(KEY_RIGHTCTRL);
    ASSERT_TRUE(monitor->start(scheduler, record));
    ASSERT_TRUE(pumpUntil(scheduler, [this] { return monitor->isListening(); }));
    keyboard->release(KEY_RIGHTCTRL);
    keyboard->tap(KEY_A);
    ASSERT_TRUE(waitFor(KEY_A, KeyAction::release));
    const std::vector<std::pair<std::uint16_t, KeyAction>> typed = {{KEY_A, KeyAction::press}, {KEY_A, KeyAction::release}};
    EXPECT_EQ(pressesAndReleases(), typed);
}

TEST_F(XInput2KeyMonitorTest, NothingIsDeliveredAfterStop)
{
    keyboard->tap(KEY_A);
    ASSERT_TRUE(waitFor(KEY_A, KeyAction::release));
    monitor->stop();
    keyboard->tap(KEY_B);
    pumpUntil(
        scheduler, [] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(find(KEY_B, KeyAction::press));
}

// A window of the test that has the keyboard focus and records the key presses it receives.
class FocusedWindow {
public:
    explicit FocusedWindow(const QByteArray& displayName) : display(XOpenDisplay(displayName.constData()))
    {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
        XMapWindow(display, window);
        XEvent event;
        do
            XNextEvent(display, &event);
        while (event.type != MapNotify);
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
    }
    ~FocusedWindow()
    {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    // Key presses of `code` received so far.
    int pressesOf(std::uint16_t code)
    {
        XSync(display, False);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress)
                ++received[event.xkey.keycode - 8];
        }
        return received[code];
    }

    Display* display;
    Window window;
    std::map<std::uint16_t, int> received;
};

TEST_F(XInput2KeyMonitorTest, ThePasteChordGrabKeepsTheChordFromTheFocusedWindow)
{
    FocusedWindow focused(testDisplay());
    QString why;
    auto grab = X11PasteChordGrab::open(testDisplay(), &why);
    ASSERT_TRUE(grab) << why.toStdString();
    const auto chord = [this] {
        keyboard->tap(KEY_CAPSLOCK);
        keyboard->press(KEY_LEFTMETA);
        keyboard->tap(KEY_V);
        keyboard->release(KEY_LEFTMETA);
        keyboard->tap(KEY_CAPSLOCK);
        keyboard->tap(KEY_Z);  // a marker: once it arrived, V would have arrived too
    };

    ASSERT_TRUE(grab->setGrabbed(true));
    chord();
    ASSERT_TRUE(pumpUntil(scheduler, [&] { return focused.pressesOf(KEY_Z) == 1 && find(KEY_Z, KeyAction::press); }));
    EXPECT_EQ(focused.pressesOf(KEY_V), 0);
    EXPECT_TRUE(find(KEY_V, KeyAction::press)) << "the monitor still sees the grabbed chord";

    // Plain V is never taken, and the chord reaches the window again once released.
    keyboard->tap(KEY_V);
    grab->setGrabbed(false);
    chord();
    ASSERT_TRUE(pumpUntil(scheduler, [&] { return focused.pressesOf(KEY_Z) == 2; }));
    EXPECT_EQ(focused.pressesOf(KEY_V), 2);
}

TEST_F(XInput2KeyMonitorTest, AChordAnotherProgramGrabbedIsLoggedNotFatal)
{
    std::mutex mutex;
    std::vector<std::string> log;
    diag::setSystemLogSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        log.push_back(line);
    });
    // Errors of the test's own connection are expected, not fatal.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* other = XOpenDisplay(testDisplay().constData());
    const Window root = DefaultRootWindow(other);
    XGrabKey(other, KEY_V + 8, Mod4Mask | LockMask, root, True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    QString why;
    auto grab = X11PasteChordGrab::open(testDisplay(), &why);
    ASSERT_TRUE(grab);
    EXPECT_FALSE(grab->setGrabbed(true));
    EXPECT_TRUE(grab->isGrabbed());
    grab->setGrabbed(false);
    XCloseDisplay(other);
    XSetErrorHandler(previous);
    diag::setSystemLogSink(nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("already grabbed by another program"), std::string::npos) << log[0];
}

}  // namespace
}  // namespace murmo

namespace murmo {
namespace {

TEST(KeyMonitorLoaderTest, ChoosesABackendAndLogsWhyOnce)
{
    std::vector<std::string> log;
    diag::setSystemLogSink([&](const std::string& line) { log.push_back(line); });
    auto opener = makeLibevdevOpener();
    const bool evdevReadable = EvdevKeyMonitor::canReadKeyboards(QStringLiteral("/dev/input"), *opener, nullptr);

    {
        ScopedEnvironment env;
        env.set("MURMO_KEYS", "null");
        auto monitor = createKeyMonitor();
        EXPECT_EQ(monitor->name(), "null");
        EXPECT_FALSE(monitor->unavailableReason().isEmpty());
        ManualScheduler scheduler;
        EXPECT_FALSE(monitor->start(scheduler, [](const KeyEvent&) {}));
    }
    if (!evdevReadable) {
        ScopedEnvironment env;
        env.set("MURMO_KEYS", QByteArray());
        env.set("XDG_SESSION_TYPE", "wayland");
        auto monitor = createKeyMonitor();
        EXPECT_EQ(monitor->name(), "null");
        EXPECT_EQ(monitor->unavailableReason(), keytexts::waylandNeedsInputGroup());
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find("evdev not used"), std::string::npos) << log.back();
        EXPECT_NE(log.back().find("XInput2 not used: a Wayland session"), std::string::npos) << log.back();
        // The suite's bus has a portal frontend but no desktop behind it to bind shortcuts.
        EXPECT_NE(log.back().find("global-shortcuts not used"), std::string::npos) << log.back();
    }
    if (!testDisplay().isEmpty() && !evdevReadable) {
        ScopedEnvironment env;
        env.set("MURMO_KEYS", QByteArray());
        env.set("XDG_SESSION_TYPE", "x11");
        env.set("WAYLAND_DISPLAY", QByteArray());
        env.set("DISPLAY", testDisplay());
        const std::size_t lines = log.size();
        auto monitor = createKeyMonitor();
        EXPECT_EQ(monitor->name(), "xinput2");
        EXPECT_TRUE(monitor->unavailableReason().isEmpty());
        ASSERT_EQ(log.size(), lines + 1);
        EXPECT_NE(log.back().find("Key monitor: xinput2 (evdev not used"), std::string::npos) << log.back();
    }
    diag::setSystemLogSink(nullptr);
}

}  // namespace
}  // namespace murmo
