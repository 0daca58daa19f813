#pragma once

#include "platform/windows/WindowSystem.h"

namespace murmo {

class AccessibilityService;

// The frontmost application as the accessibility bus sees it: the application whose element has
// the keyboard focus. A Wayland session tells no client which window is active, but every
// toolkit with accessibility reports its focus there, so insertion finds its target without
// any window system. Nothing can be brought back to the front: activate() does nothing, and a
// dictation whose target lost the focus ends on the clipboard.
class AccessibilityFocusWindowSystem final : public WindowSystem {
public:
    explicit AccessibilityFocusWindowSystem(AccessibilityService& accessibility);

    std::optional<RunningApplication> frontmostApplication() override;
    void activate(const RunningApplication&) override {}
    Publisher<RunningApplication>& activations() override { return activations_; }

private:
    AccessibilityService& accessibility_;
    Subject<RunningApplication> activations_;  // focus changes are read when needed, not followed
};

}  // namespace murmo
