#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <QByteArray>

#include <cstdint>

namespace murmo::test {

// Presses keys on an X server through XTest, by Linux key code (X keycode = code + 8).
class XTestKeyboard {
public:
    explicit XTestKeyboard(const QByteArray& displayName) : display(XOpenDisplay(displayName.constData())) {}
    ~XTestKeyboard()
    {
        if (display) {
            setCapsLock(false);
            XCloseDisplay(display);
        }
    }
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    explicit operator bool() const { return display != nullptr; }

    void key(std::uint16_t code, bool down)
    {
        XTestFakeKeyEvent(display, code + 8, down ? True : False, CurrentTime);
        XSync(display, False);
    }
    void press(std::uint16_t code) { key(code, true); }
    void release(std::uint16_t code) { key(code, false); }
    void tap(std::uint16_t code)
    {
        press(code);
        release(code);
    }

    bool capsLockOn()
    {
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        return state.locked_mods & LockMask;
    }
    // Leaves the shared server's Caps Lock as the other tests expect it.
    void setCapsLock(bool on)
    {
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(display, False);
    }

    Display* display;
};

}  // namespace murmo::test
