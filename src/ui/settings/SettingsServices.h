#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class QObject;
class QWindow;

namespace murmo {

namespace speechplatform {
class SpeechPlatform;
}

class AudioManager;
class LaunchAtLogin;
class ModelManager;
class NotificationCenter;
class PermissionManager;
class Scheduler;
class SettingsStore;
class SoundCueManager;
class TextCleanupManager;
class TranscriptionStore;

// What the General pane says about the hotkeys of this session.
struct HotkeySource {
    // The key this computer dictates with ("Fn", "Right Ctrl", or the trigger the desktop bound);
    // empty when not known yet.
    QString dictationKeyName;
    // The dictation key is a shortcut the desktop binds: one press toggles in toggle mode.
    bool desktopShortcut = false;
    // Where the keys come from; empty when there is nothing to say beside `problem`.
    QString description;
    // Why hotkeys cannot work in this session; empty when they can.
    QString problem;
};

// Whether Murmo's windows may leave the taskbar now.
enum class TaskbarChoice {
    free,
    // No status area to bring a window back from: the taskbar is the way back.
    keptWithoutStatusArea,
    // The desktop offers no way out of its taskbar (Wayland).
    keptByDesktop,
};

// The long-lived objects the settings panes are views over, handed in by the application (each
// pane takes only what it shows). None is owned here; all outlive every settings view.
struct SettingsServices {
    SettingsStore* settings = nullptr;
    NotificationCenter* notifications = nullptr;
    // The main thread: deferred steps (window restoration, focus requests, loaded results).
    Scheduler* mainScheduler = nullptr;
    // Disk scans and language lists run here, never on the main thread.
    Scheduler* backgroundScheduler = nullptr;

    TranscriptionStore* transcriptionStore = nullptr;
    AudioManager* audioManager = nullptr;
    PermissionManager* permissionManager = nullptr;
    TextCleanupManager* textCleanupManager = nullptr;
    ModelManager* modelManager = nullptr;
    SoundCueManager* soundCues = nullptr;
    LaunchAtLogin* launchAtLogin = nullptr;
    // The built-in recognizer: the recognition languages it offers.
    speechplatform::SpeechPlatform* speechPlatform = nullptr;

    // The engine the speech manager runs now (an EngineType raw value); the owner tells the
    // Advanced pane when it changes.
    std::function<QString()> activeEngineType;
    // While the built-in recognizer stands in for the chosen engine, the sentence saying so and
    // why, worded for the Models pane that shows it; empty otherwise. The owner tells the panes
    // when it changes, as for activeEngineType.
    std::function<QString()> recognizerStandIn;
    // Where the hotkeys come from in this session, as the General pane tells the user.
    std::function<HotkeySource()> hotkeySource;
    // Calls `changed` (until `context` is gone) whenever hotkeySource() may say something else:
    // the desktop answered a request for its shortcuts.
    std::function<void(QObject* context, std::function<void()> changed)> watchHotkeySource;
    // The name of a key (a Linux input code) as the hotkey manager matches it, by the active
    // keyboard layout; empty: by its place on a US keyboard.
    std::function<QString(std::uint16_t)> keyName;
    // Makes one window a normal taskbar window (true) or one the taskbar skips (false).
    std::function<void(QWindow*, bool)> setWindowInTaskbar;
    // Whether "Show in taskbar" is the user's to choose now; the owner tells the panes when it
    // changes. Not set: always.
    std::function<TaskbarChoice()> taskbarChoice;
    // Hands a mailto: address to the user's mail application; `done` tells later what became of
    // it: an empty text when it was handed over, otherwise why not.
    std::function<void(const QString& url, std::function<void(const QString& failure)> done)> openUrl;
};

}  // namespace murmo
