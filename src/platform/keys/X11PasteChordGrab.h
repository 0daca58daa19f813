#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace murmo {

// Keeps Super+Caps Lock+V (also with Num Lock on) from reaching the focused X11 application,
// so the paste hotkey does not also type a "v". Observing the chord is the key monitor's job;
// this only holds the passive grab and throws away the key events the grab brings. A chord the
// desktop already grabbed is logged, not fatal.
class X11PasteChordGrab {
public:
    // Nothing when no X11 display can be opened (`why` says so).
    static std::unique_ptr<X11PasteChordGrab> open(const QByteArray& displayName, QString* why);
    ~X11PasteChordGrab();

    // Returns whether the grab is held afterwards.
    bool setGrabbed(bool grabbed);
    bool isGrabbed() const { return grabbed_; }

private:
    struct Connection;
    explicit X11PasteChordGrab(std::unique_ptr<Connection> connection);
    void drain();

    std::unique_ptr<Connection> connection_;
    bool grabbed_ = false;
    int wake_ = -1;
    std::thread drainer_;
};

}  // namespace murmo
