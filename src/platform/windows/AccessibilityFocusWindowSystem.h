#pragma once

#include "platform/windows/ForeignToplevels.h"
#include "platform/windows/SessionLockWatcher.h"
#include "platform/windows/WindowSystem.h"

#include <memory>

namespace murmo {

class AccessibilityService;

// The frontmost application on Wayland. A Wayland session tells a client which window is active
// only where the compositor offers the foreign-toplevel protocol (wlroots); every toolkit with
// accessibility reports its focus, and which of its windows is active, on the accessibility bus.
// So: the window the compositor names active, with the application whose focused element belongs
// to it; where the compositor says nothing (KWin, GNOME Shell), the window on the bus that says
// it is active, with the application whose element has the focus there.
class AccessibilityFocusWindowSystem final : public WindowSystem {
public:
    // `toplevels` may be null (a compositor that does not tell).
    AccessibilityFocusWindowSystem(AccessibilityService& accessibility, std::unique_ptr<ForeignToplevels> toplevels);

    // Where the compositor names its windows: its active window, none when it has none. Elsewhere
    // the window the accessibility bus names active; none when that cannot be told (an application
    // outside the bus in front, or two windows that both say they are active).
    std::optional<RunningApplication> frontmostApplication() override;
    // Where the accessibility bus tells the front: an application in it said nothing in time.
    bool frontLeftUntold() const override { return frontLeftUntold_; }
    // The compositor that tells its windows (foreign toplevels) also tells when none is active.
    bool namesWindows() const override { return toplevels_ != nullptr; }
    Publisher<RunningApplication>& activations() override { return activations_; }
    // A locked session takes every key for its locker; whether another client holds the keyboard
    // otherwise cannot be told here (none).
    std::optional<bool> keyboardHeldElsewhere() override;
    QString windowTitle(quint64 windowId) override { return toplevels_ ? toplevels_->title(windowId) : QString(); }
    // Where the compositor names its windows: it is asked afresh whether the window is active.
    std::function<bool()> activeWindowCheck(quint64 windowId) override
    {
        return toplevels_ ? toplevels_->activeCheck(windowId) : std::function<bool()>();
    }
    LookAndSendKeys lookAndSendKeys(quint64 windowId) override
    {
        return toplevels_ ? toplevels_->lookAndSend(windowId) : LookAndSendKeys();
    }

private:
    std::optional<RunningApplication> frontOfAccessibilityBus();

    AccessibilityService& accessibility_;
    std::unique_ptr<ForeignToplevels> toplevels_;
    SessionLockWatcher sessionLock_;
    // The compositor's changes of the active window; focus changes on the accessibility bus are
    // read when needed, not followed.
    Subject<RunningApplication> activations_;
    bool frontLeftUntold_ = false;
};

class AccessibleElement;

// The application of the window the compositor names active, given the element the accessibility
// bus says has the focus (null for none). The window is always the compositor's; the process is
// set only where the element is known to belong to that window (0 otherwise: an application
// outside the bus, or one whose focus lies in another of its windows).
RunningApplication applicationOfToplevel(const ForeignToplevels::Toplevel& toplevel, AccessibleElement* focused);

// Whether a Wayland app_id ("org.xfce.mousepad") and a program's name ("mousepad") are one
// application: app_ids are reverse domain names or the program's own name.
bool sameApplication(const QString& appId, const QString& programName);

}  // namespace murmo
