#pragma once

#include "platform/accessibility/AccessibilityService.h"

#include <memory>

namespace murmo {

// AT-SPI through libatspi, on a thread of its own whose GLib loop serves every D-Bus connection of
// libatspi (the bus's and each application's own): a call into an application that does not answer
// waits there (bounded by a time-out), never on the main thread. The focused element is learnt
// from focus events and, when none was seen, searched in the active window. Called from the main
// thread or the call queue; from another thread each call waits for its answer from the queue
// while the applications the queue waits on answer, and gets nothing once one has said nothing
// for 40 ms (callers that need the answer post their calls to callQueue() instead).
class AtspiAccessibilityService final : public AccessibilityService {
public:
    // Milliseconds one call into an application may take before it counts as failed.
    static constexpr int callTimeoutMs = 500;
    // The same for an application that joined the bus less than this long ago (counted from then).
    static constexpr int startupTimeoutMs = 4 * callTimeoutMs;

    AtspiAccessibilityService();
    ~AtspiAccessibilityService() override;

    bool isEnabled() override;
    bool enable() override;
    AccessibleElementPtr focusedElement() override;
    std::optional<quint64> focusChanges() override;
    std::vector<AccessibleElementPtr> activeWindows() override;
    quint64 unansweredQuestions() override;
    QString unavailableReason() const override;
    Scheduler* callQueue() override;

    // Starts listening for focus events and waits for it to have started (done on first use,
    // without waiting longer than any other question; tests and tools call it early).
    bool start();

private:
    bool startSoon();
    bool startOnQueue(bool enabled);
    AccessibleElementPtr focusedElementOnQueue();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace murmo
