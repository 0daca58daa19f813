#pragma once

#include "ui/settings/SettingsServices.h"

namespace murmo {

class HotkeyManager;
class SpeechManager;

// Hands the settings panes what the running managers know: the engine the speech manager runs,
// the key the hotkey manager dictates with, where its keys come from or why hotkeys cannot work
// (told again when the desktop answers), and how it names keys. The application and every picture or test rig wire their panes through this one function, so a pane shows only
// what the program itself would show. Either manager may be absent (nothing is known of it);
// both must outlive every settings view.
void wireRunningManagers(SettingsServices& services, const SpeechManager* speech, const HotkeyManager* hotkeys);

}  // namespace murmo
