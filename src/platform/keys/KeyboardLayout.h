#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace murmo {

// What the active keyboard layout types with each key, so a hotkey is named and matched by the
// symbol on the key cap rather than by the key's place on the keyboard (the key a US keyboard
// has Y on types Z on a German one). Main thread only.
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // The character the key (a Linux input code) types without modifiers in the layout active
    // now, in lower case. A key whose letter there is not a Latin one gives the Latin letter of
    // another of the user's layouts where one has it, as desktop shortcuts do. Empty when the
    // key types no character; nothing when the layout cannot be read.
    virtual std::optional<QString> characterForKeyCode(std::uint16_t code) const = 0;
};

// The layout of the X server named by DISPLAY (XWayland too), read afresh on every question so a
// switched layout counts at once; without a server, one that can read nothing.
std::unique_ptr<KeyboardLayout> createKeyboardLayout();
std::unique_ptr<KeyboardLayout> makeX11KeyboardLayout(const QByteArray& displayName);

}  // namespace murmo
