#pragma once

#include <QString>

#include <cstdint>
#include <functional>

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
    // The key this computer dictates with ("Fn" or "Right Ctrl"); empty when not known.
    std::function<QString()> dictationKeyName;
    // Why hotkeys cannot work in this session; empty when they can.
    std::function<QString()> hotkeyProblem;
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
