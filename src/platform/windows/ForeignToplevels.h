#pragma once

#include "core/KeyLanding.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace murmo {

// The top-level windows of a Wayland desktop as its compositor tells them (the foreign-toplevel
// protocol of wlroots compositors such as sway): which one is active, with its app_id and title.
// Where the compositor tells this, it is the truth about the window in front, which the
// accessibility focus only guesses from the applications that report it. Main thread only, but
// for the checks activeCheck() hands out.
class ForeignToplevels {
public:
    struct Toplevel {
        quint64 id = 0;  // Murmo's own number for the window, never reused while Murmo runs
        QString appId;
        QString title;
    };

    // Null when the session has no compositor offering the protocol.
    static std::unique_ptr<ForeignToplevels> open();
    ~ForeignToplevels();
    ForeignToplevels(const ForeignToplevels&) = delete;
    ForeignToplevels& operator=(const ForeignToplevels&) = delete;

    // The active window as of now (the compositor is asked); none when no window is active, or
    // while the compositor is between two (it told of an activation, or its loss, and has not yet
    // closed that change with its "done").
    std::optional<Toplevel> active();
    // A look, as active() makes it, at whether window `id` is still the active one, to be made
    // from any thread right before keys go out, as late as can be: the compositor moves the
    // keyboard the moment it activates another window, so a key sent after the answer reaches the
    // window switched to if the switch came in between. Once this is gone, the look says no.
    std::function<bool()> activeCheck(quint64 id) const;
    // The same look, made in one step with the keys of a character, written on the shared
    // connection (the virtual keyboard's): they go out only where window `id` is still active,
    // with a sync behind them in the same write, and the answer tells whether a switch the
    // compositor made after the look gave them to another window. Any thread; once this is gone,
    // nothing is sent.
    LookAndSendKeys lookAndSend(quint64 id) const;
    // The title of a window that is still open (empty for one that is gone).
    QString title(quint64 id) const;
    // Called on the main thread whenever another window becomes active.
    void setActivationHandler(std::function<void(const Toplevel&)> activated);

private:
    struct Impl;
    explicit ForeignToplevels(std::shared_ptr<Impl> impl);
    // Tells the activations seen since the last time (on the main thread, outside the lock).
    void announce();
    std::shared_ptr<Impl> impl_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(const Toplevel&)> activated_;
};

}  // namespace murmo
