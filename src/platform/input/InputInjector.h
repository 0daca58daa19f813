#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace murmo {

enum class PasteChord {
    ctrlV,        // ordinary text fields
    ctrlShiftV,   // terminal emulators of today (VTE, Konsole, kitty, Alacritty, foot...)
    shiftInsert,  // xterm, rxvt-unicode and st: they paste the PRIMARY selection
};

// Synthesized keyboard input into whatever window has the keyboard focus.
class InputInjector {
public:
    virtual ~InputInjector() = default;

    virtual bool isAvailable() const = 0;
    // Empty when available; otherwise why input cannot be synthesized.
    virtual QString unavailableReason() const = 0;

    // Posts the paste chord; returns whether it was posted.
    virtual bool postPasteChord(PasteChord chord) = 0;

    // Types the text character by character off the calling thread; `done` is called once, on an
    // arbitrary thread, with whether every character was typed. '\n' is typed as Return; the
    // caller removes other control characters.
    virtual void typeText(const QString& text, std::function<void(bool ok)> done) = 0;
};

// XTest on X11. In a Wayland session there is no backend yet: the one returned reports why
// nothing can be typed, and insertion goes to the clipboard. MURMO_INPUT=xtest|null forces one.
std::unique_ptr<InputInjector> createInputInjector();

}  // namespace murmo
