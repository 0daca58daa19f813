#pragma once

#include "platform/keys/KeyMonitor.h"

#include <QSet>
#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

namespace murmo {

class KeyboardLayout;

// Modifier flags of a hotkey event. The bit layout is the one the stored hotkeys and the
// settings window's recorder share: Ctrl is "ctrl", Alt is "opt", Super is "cmd", Shift is
// "shift" and the dictation key is "fn". Caps Lock is its lock state, not the key being held.
namespace ModifierFlags {
inline constexpr std::uint32_t capsLock = 0x10000;
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t alt = 0x80000;
inline constexpr std::uint32_t super = 0x100000;
inline constexpr std::uint32_t function = 0x800000;
}  // namespace ModifierFlags

// Qt's Shift, Ctrl, Alt and Meta (Super) modifiers as modifier flags. Caps Lock and the
// dictation key are not among Qt's modifiers.
std::uint32_t modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);

// The names of the held modifiers: "cmd", "opt", "ctrl", "shift" and "fn". Caps Lock and every
// other bit give no name.
QSet<QString> modifierNamesFromFlags(std::uint32_t flags);

// The stored "hotkeyModifiers" form: the names sorted ascending and joined by "+".
QString joinedModifierNames(const QSet<QString>& names);

// The key names of the stored "hotkeyKey": the character itself for letters, digits and
// punctuation, and "return", "tab", "space", "delete", "escape", "f1" to "f12" (looked up
// without regard to case; "enter", "backspace", "esc", "minus" and the like are read too).
// Codes are Linux input codes (KEY_*).
std::optional<std::uint16_t> keyCodeForKeyName(const QString& name);
// The name a recorded key is stored under; empty for a key that has none (arrows, Home...).
QString keyNameForKeyCode(std::uint16_t code);

// The name a key is recorded and shown under with `layout`: the named keys (return, tab, space,
// delete, escape, f1 to f12) by their place, every other key by the character the layout types
// with it ("z" for the key a US keyboard has Y on, under a German layout; "ö" there too). With
// no layout, or one that cannot be read, the name of the key's place on a US keyboard.
QString keyNameForKeyCode(std::uint16_t code, const KeyboardLayout* layout);
// Whether the key is the one a stored key name stands for under `layout` (as above).
bool keyCodeMatchesName(std::uint16_t code, const QString& name, const KeyboardLayout* layout);

}  // namespace murmo
