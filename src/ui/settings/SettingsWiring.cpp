#include "ui/settings/SettingsWiring.h"

#include "app/hotkeys/HotkeyManager.h"
#include "speech/SpeechManager.h"
#include "ui/settings/SettingsTexts.h"

namespace murmo {

void wireRunningManagers(SettingsServices& services, const SpeechManager* speech, const HotkeyManager* hotkeys)
{
    services.activeEngineType = [speech] { return speech ? speech->activeEngineTypeRawValue() : QString(); };
    services.dictationKeyName = [hotkeys] {
        switch (hotkeys ? hotkeys->dictationKey() : HotkeyManager::DictationKey::none) {
        case HotkeyManager::DictationKey::fn:
            return settings_texts::keyFn();
        case HotkeyManager::DictationKey::rightCtrl:
            return settings_texts::keyRightCtrl();
        case HotkeyManager::DictationKey::none:
            break;
        }
        return QString();
    };
    services.hotkeyProblem = [hotkeys] { return hotkeys ? hotkeys->keyMonitorProblem() : QString(); };
    if (hotkeys)
        services.keyName = [hotkeys](std::uint16_t code) { return hotkeys->keyNameForKeyCode(code); };
}

}  // namespace murmo
