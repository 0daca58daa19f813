#pragma once

#include "app/permissions/PermissionManager.h"
#include "app/cleanup/TextCleanupManager.h"
#include "capture/AudioManager.h"
#include "core/QtScheduler.h"
#include "speech/ModelManager.h"
#include "ui/settings/LaunchAtLogin.h"
#include "ui/settings/PreferencesFactory.h"
#include "ui/settings/PreferencesViewModel.h"

#include <memory>

namespace murmo {

namespace speechplatform {
class SpeechPlatform;
}

class HotkeyManager;
class NotificationCenter;
class SettingsStore;
class TranscriptionStore;

// The managers the settings destination shows, on fakes: two microphones, the built-in speech,
// no language model, Whisper models in `folder` (two downloaded, one downloading), a keyboard
// without an Fn key. The panes are wired to them as the program wires its own.
class SettingsRig {
public:
    SettingsRig(const QString& folder, SettingsStore& settings, NotificationCenter& notifications, Scheduler& main,
                TranscriptionStore& notes);
    ~SettingsRig();

    PreferencesFactory& factory() { return *factory_; }
    // The settings view shown now, if any.
    PreferencesViewModel* preferences() const;

private:
    std::unique_ptr<SerialQueue> queue_;
    std::unique_ptr<PermissionBackend> permissionBackend_;
    std::unique_ptr<PermissionManager> permissions_;
    std::unique_ptr<AudioManager> audio_;
    std::unique_ptr<TextCleanupManager> cleanup_;
    std::unique_ptr<ModelManager> models_;
    std::unique_ptr<LaunchAtLogin> autostart_;
    std::shared_ptr<speechplatform::SpeechPlatform> speechPlatform_;
    std::unique_ptr<HotkeyManager> hotkeys_;
    std::unique_ptr<PreferencesFactory> factory_;
};

}  // namespace murmo
