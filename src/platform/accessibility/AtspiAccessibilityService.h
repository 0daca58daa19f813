#pragma once

#include "platform/accessibility/AccessibilityService.h"

#include <memory>

namespace murmo {

// AT-SPI through libatspi on the Qt main loop (Qt's GLib event dispatcher runs libatspi's
// D-Bus connection). The focused element is learnt from focus events and, when none was seen,
// searched in the active window. Every call into another application is bounded by a time-out.
// Main thread only.
class AtspiAccessibilityService final : public AccessibilityService {
public:
    // Milliseconds one call into an application may take before it counts as failed.
    static constexpr int callTimeoutMs = 500;

    AtspiAccessibilityService();
    ~AtspiAccessibilityService() override;

    bool isEnabled() override;
    bool enable() override;
    AccessibleElementPtr focusedElement() override;
    std::optional<quint64> focusChanges() override;
    std::vector<AccessibleElementPtr> activeWindows() override;
    QString unavailableReason() const override;

    // Starts listening for focus events (done on first use; tests call it early).
    bool start();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace murmo
