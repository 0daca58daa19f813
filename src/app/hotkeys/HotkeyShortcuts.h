#pragma once

#include "platform/keys/KeyMonitor.h"

#include <QString>

#include <vector>

namespace murmo {

// The hotkeys as shortcuts for a desktop that binds them itself (the GlobalShortcuts portal),
// each delivering the keys the hotkey logic waits for:
// - "dictation": the dictation key with Control, read as the dictation key held in hold mode and
//   as dictation key + Control (the toggle) in toggle mode;
// - "custom": the user's custom hotkey (its modifiers, then its key), when it is on;
// - "paste": Super+V with Caps Lock on, the paste hotkey (the portal cannot bind Caps Lock).
// `modifiers` and `key` are the stored "hotkeyModifiers" ("opt+cmd") and "hotkeyKey" ("space").
std::vector<KeyShortcut> desktopShortcuts(bool dictationKey, bool customHotkey, const QString& modifiers,
                                          const QString& key);

}  // namespace murmo
