#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <unordered_set>

namespace murmo {

// The keysyms a keymap has keys for, at any level of any of its layouts.
using KeysymSet = std::unordered_set<std::uint32_t>;

// The keysyms of an XKB keymap in text form; none when it does not compile.
std::optional<KeysymSet> keymapKeysyms(const char* keymapText);

// The keysyms of the keymap the Wayland compositor gives its clients' keyboards: the session's
// layout, through which a compositor that is handed keysyms (mutter behind the RemoteDesktop
// portal) finds the keys to press. A keysym it has no key for is dropped there without a word,
// so this is read before typing. None when it cannot be known (no compositor, no keyboard).
std::optional<KeysymSet> desktopKeysyms();

}  // namespace murmo
