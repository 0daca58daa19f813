// A hotkey recorded and used under a German keyboard layout on the suite's X server: the
// recorder names the key by the symbol the layout gives it, and the hotkey manager answers to
// that symbol. The server is shared, so the test holds the keyboard lock and puts the US layout
// back whatever happens.

#include "app/hotkeys/HotkeyFormat.h"
#include "app/hotkeys/HotkeyManager.h"
#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "platform/keys/KeyboardLayout.h"
#include "platform/keys/XInput2KeyMonitor.h"
#include "support/QtTestUtils.h"
#include "ui/settings/HotkeySettingsModel.h"
#include "ui/settings/SettingsWiring.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRasterWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <linux/input-event-codes.h>

// Xlib defines macros (None, Bool) that gtest and Qt must not see: it comes last.
#include "fakes/XTestKeyboard.h"

namespace murmo {
namespace {

using test::waitUntil;

bool setLayout(const QByteArray& display, const QString& layout)
{
    QProcess process;
    process.start(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), QString::fromLocal8Bit(display), layout});
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Hands on what the monitor delivers, and keeps the codes of the releases it handed on: once a
// release has been handed on, every key sent before it has been handled.
class ReleasesSeen final : public KeyMonitor {
public:
    explicit ReleasesSeen(std::unique_ptr<KeyMonitor> monitor) : monitor_(std::move(monitor)) {}
    QString name() const override { return monitor_->name(); }
    QString unavailableReason() const override { return monitor_->unavailableReason(); }
    bool start(Scheduler& deliverOn, Handler handler) override
    {
        return monitor_->start(deliverOn, [this, handler = std::move(handler)](const KeyEvent& event) {
            handler(event);
            if (event.action == KeyAction::release)
                released_.push_back(event.code);
        });
    }
    void stop() override { monitor_->stop(); }
    void setPasteChordGrabbed(bool grabbed) override { monitor_->setPasteChordGrabbed(grabbed); }
    bool released(std::uint16_t code) const { return std::find(released_.begin(), released_.end(), code) != released_.end(); }

private:
    std::unique_ptr<KeyMonitor> monitor_;
    std::vector<std::uint16_t> released_;  // on the delivering scheduler, the main thread here
};

class GermanLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = qgetenv("MURMO_TEST_X11_DISPLAY");
        if (display.isEmpty())
            GTEST_SKIP() << "no X server for the tests (MURMO_TEST_X11_DISPLAY is not set)";
        ASSERT_TRUE(setLayout(display, QStringLiteral("de"))) << "setxkbmap (x11-xkb-utils) is needed";
        changed = true;
    }
    void TearDown() override
    {
        if (changed) {
            EXPECT_TRUE(setLayout(display, QStringLiteral("us")));
        }
    }

    QByteArray display;
    bool changed = false;
};

TEST_F(GermanLayout, KeysAreNamedByTheLayoutsSymbol)
{
    const auto layout = makeX11KeyboardLayout(display);
    struct Case {
        std::uint16_t code;
        const char* name;
    };
    // The key a US keyboard has Y on types Z here, and the other way round; the US semicolon is
    // Ö; named keys keep their names.
    const Case cases[] = {{KEY_Y, "z"}, {KEY_Z, "y"}, {KEY_SEMICOLON, "ö"}, {KEY_A, "a"},
                          {KEY_1, "1"}, {KEY_SPACE, "space"}, {KEY_F5, "f5"}, {KEY_ENTER, "return"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyNameForKeyCode(c.code, layout.get()), QString::fromUtf8(c.name));
        EXPECT_TRUE(keyCodeMatchesName(c.code, QString::fromUtf8(c.name), layout.get()));
    }
    EXPECT_FALSE(keyCodeMatchesName(KEY_Z, QStringLiteral("z"), layout.get()));

    // Switched back, the same question gets the US answer: nothing is kept from before.
    ASSERT_TRUE(setLayout(display, QStringLiteral("us")));
    EXPECT_EQ(keyNameForKeyCode(KEY_Y, layout.get()), QStringLiteral("y"));
    // A Cyrillic layout beside a Latin one: shortcuts keep the Latin letters.
    ASSERT_TRUE(setLayout(display, QStringLiteral("ru,us")));
    EXPECT_EQ(keyNameForKeyCode(KEY_Z, layout.get()), QStringLiteral("z"));
}

TEST_F(GermanLayout, ARecordedHotkeyIsShownStoredAndMatchedByItsSymbol)
{
    test::XTestKeyboard keyboard(display);
    ASSERT_TRUE(keyboard);
    keyboard.setCapsLock(false);
    auto settings = SettingsStore::inMemory();
    settings_keys::registerDefaults(*settings);
    settings->setBool(settings_keys::customHotkeyEnabled, true);
    NotificationCenter center;
    MainThreadScheduler main;
    XInput2KeyMonitor* monitor = nullptr;
    ReleasesSeen* seen = nullptr;
    HotkeyManager::Dependencies deps;
    deps.settings = settings.get();
    deps.scheduler = &main;
    deps.notificationCenter = &center;
    deps.makeKeyMonitor = [&]() -> std::unique_ptr<KeyMonitor> {
        QString why;
        auto created = XInput2KeyMonitor::open(display, &why);
        monitor = created.get();
        if (!created)
            return created;
        auto wrapped = std::make_unique<ReleasesSeen>(std::move(created));
        seen = wrapped.get();
        return wrapped;
    };
    HotkeyManager hotkeys(std::move(deps));
    int toggles = 0;
    hotkeys.setupHotkeys([&] { ++toggles; }, [] {});
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(waitUntil([&] { return monitor->isListening(); }));

    // The recorder as the General pane makes it, wired to the hotkey manager.
    SettingsServices services;
    wireRunningManagers(services, nullptr, &hotkeys);
    HotkeySettingsModel recorder(*settings, center, services.hotkeySource(), services.keyName);
    QRasterWindow window;  // stands for the settings window the recording happens in
    window.resize(200, 100);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == &window; }));

    recorder.toggleHotkeyRecording();
    keyboard.press(KEY_LEFTCTRL);
    keyboard.press(KEY_LEFTALT);
    keyboard.tap(KEY_Y);  // the Z key of a German keyboard
    keyboard.release(KEY_LEFTALT);
    keyboard.release(KEY_LEFTCTRL);
    ASSERT_TRUE(waitUntil([&] { return !recorder.isRecordingHotkey(); }));
    EXPECT_EQ(recorder.hotkeyDisplayString(), QStringLiteral("Ctrl + Alt + Z"));
    EXPECT_EQ(settings->string(settings_keys::hotkeyKey), QStringLiteral("z"));
    EXPECT_EQ(settings->string(settings_keys::hotkeyModifiers), QStringLiteral("ctrl+opt"));
    EXPECT_EQ(toggles, 0);  // recording is not using

    // The hotkey manager answers to Ctrl+Alt+Z wherever this layout puts Z, and to nothing else.
    ASSERT_TRUE(waitUntil([&] { return monitor->isListening(); }));
    keyboard.press(KEY_LEFTCTRL);
    keyboard.press(KEY_LEFTALT);
    keyboard.tap(KEY_Z);  // types Y here
    keyboard.tap(KEY_Y);
    keyboard.release(KEY_LEFTALT);
    keyboard.release(KEY_LEFTCTRL);
    // Counted once the manager has had a key sent after the chord, and with it every one before.
    keyboard.tap(KEY_F12);
    ASSERT_TRUE(waitUntil([&] { return seen->released(KEY_F12); }));
    EXPECT_EQ(toggles, 1);
}

}  // namespace
}  // namespace murmo
