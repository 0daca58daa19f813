#pragma once

#include "platform/windows/ForeignToplevels.h"
#include "platform/windows/WindowSystem.h"

#include <memory>

namespace murmo {

class AccessibilityService;

// The frontmost application on Wayland. A Wayland session tells a client which window is active
// only where the compositor offers the foreign-toplevel protocol (wlroots); every toolkit with
// accessibility reports its focus on the accessibility bus. So: the window the compositor names
// active, with the application whose focused element belongs to it; where the compositor says
// nothing, the application whose element has the focus. Nothing can be brought back to the
// front: activate() does nothing, and a dictation whose target lost the focus ends on the
// clipboard.
class AccessibilityFocusWindowSystem final : public WindowSystem {
public:
    // `toplevels` may be null (a compositor that does not tell).
    AccessibilityFocusWindowSystem(AccessibilityService& accessibility, std::unique_ptr<ForeignToplevels> toplevels);

    std::optional<RunningApplication> frontmostApplication() override;
    void activate(const RunningApplication&) override {}
    // The compositor that tells its windows (foreign toplevels) also tells when none is active.
    bool namesWindows() const override { return toplevels_ != nullptr; }
    Publisher<RunningApplication>& activations() override { return activations_; }

private:
    AccessibilityService& accessibility_;
    std::unique_ptr<ForeignToplevels> toplevels_;
    // The compositor's changes of the active window; focus changes on the accessibility bus are
    // read when needed, not followed.
    Subject<RunningApplication> activations_;
};

// Whether a Wayland app_id ("org.xfce.mousepad") and a program's name ("mousepad") are one
// application: app_ids are reverse domain names or the program's own name.
bool sameApplication(const QString& appId, const QString& programName);

}  // namespace murmo
