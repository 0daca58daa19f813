// Time from a key press leaving the keyboard to the hotkey manager's recording callback on the
// main thread, through the real key monitors: evdev reading `input_event` records from a
// socketpair keyboard (the dictation key, Fn, which acts at once), and XInput2 seeing XTest
// presses (the custom hotkey, as X11 has no Fn). Median of 50 presses each.
#include "app/hotkeys/HotkeyManager.h"
#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "fakes/SocketKeyboards.h"
#include "platform/keys/EvdevKeyMonitor.h"
#include "platform/keys/XInput2KeyMonitor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

// Xlib defines macros (None, Bool) that Qt headers must not see: it comes last.
#include "fakes/XTestKeyboard.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace murmo;

namespace {

constexpr int kPresses = 50;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct Bench {
    explicit Bench(HotkeyManager::KeyMonitorFactory factory)
        : settings(SettingsStore::inMemory({{"fnKeyEnabled", true},
                                            {"customHotkeyEnabled", true},
                                            {"hotkeyModifiers", "cmd+opt"},
                                            {"hotkeyKey", "space"}}))
    {
        HotkeyManager::Dependencies deps{settings.get(), &MainThreadScheduler::instance(), &center, std::move(factory)};
        manager = std::make_unique<HotkeyManager>(std::move(deps));
        manager->setupHotkeys(
            [this] {
                called = Clock::now();
                ++calls;
            },
            [] {});
    }

    // Spins the event loop until the callback count reaches `count`; false after 5 s.
    bool waitForCalls(int count)
    {
        QDeadlineTimer deadline(5000);
        while (calls < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return calls >= count;
    }
    void settle()
    {
        QDeadlineTimer deadline(20);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }

    NotificationCenter center;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<HotkeyManager> manager;
    Clock::time_point called;
    int calls = 0;
};

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool benchEvdev(double* result)
{
    test::SocketKeyboardFolder folder;
    test::SocketKeyboard keyboard;
    folder.plug("event0", keyboard);
    Bench bench([&] { return std::make_unique<EvdevKeyMonitor>(folder.path(), folder.opener()); });
    bench.settle();
    std::vector<double> samples;
    for (int i = 0; i < kPresses; ++i) {
        const int before = bench.calls;
        const auto pressed = Clock::now();
        keyboard.press(KEY_FN);
        if (!bench.waitForCalls(before + 1))
            return false;
        samples.push_back(millisecondsBetween(pressed, bench.called));
        keyboard.release(KEY_FN);
        if (!bench.waitForCalls(before + 2))
            return false;
    }
    *result = median(samples);
    return true;
}

bool benchXInput2(const QByteArray& display, double* result)
{
    test::XTestKeyboard keyboard(display);
    if (!keyboard)
        return false;
    Bench bench([&]() -> std::unique_ptr<KeyMonitor> {
        QString why;
        return XInput2KeyMonitor::open(display, &why);
    });
    bench.settle();
    keyboard.press(KEY_LEFTALT);
    keyboard.press(KEY_LEFTMETA);
    std::vector<double> samples;
    for (int i = 0; i < kPresses; ++i) {
        const int before = bench.calls;
        const auto pressed = Clock::now();
        keyboard.press(KEY_SPACE);
        if (!bench.waitForCalls(before + 1))
            return false;
        samples.push_back(millisecondsBetween(pressed, bench.called));
        keyboard.release(KEY_SPACE);
    }
    keyboard.release(KEY_LEFTMETA);
    keyboard.release(KEY_LEFTALT);
    *result = median(samples);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    diag::setOutputSink([](const std::string&) {});  // only the figures on standard output
    diag::setSystemLogSink([](const std::string&) {});
    int status = 0;

    double evdev = 0;
    if (benchEvdev(&evdev)) {
        std::printf("evdev_press_to_callback_ms: %.3f\n", evdev);
    } else {
        std::fprintf(stderr, "evdev: the callback did not come\n");
        status = 1;
    }

    QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY");
    if (display.isEmpty())
        display = qgetenv("DISPLAY");
    double xinput2 = 0;
    if (display.isEmpty()) {
        std::fprintf(stderr, "xinput2: no X display; run bench/hotkey_latency/run.sh\n");
        status = 1;
    } else if (benchXInput2(display, &xinput2)) {
        std::printf("xinput2_press_to_callback_ms: %.3f\n", xinput2);
    } else {
        std::fprintf(stderr, "xinput2: the callback did not come on %s\n", display.constData());
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
