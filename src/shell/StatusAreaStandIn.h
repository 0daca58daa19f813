#pragma once

#include "core/Scheduler.h"

#include <functional>

namespace murmo {

// When the window stands in for a missing status item: a moment after the status area was found
// missing (a panel that restarts, or starts just after Murmo at login, gets the time to show the
// item again), and never while a dictation or its insertion is under way, since a window that
// appears then may take the keyboard focus from the field the text is meant for. It waits for
// the dictation to end instead.
class StatusAreaStandIn {
public:
    // How long the status area is waited for.
    static constexpr double gracePeriod = 3.0;
    // How often a dictation under way is asked whether it has ended.
    static constexpr double busyPollInterval = 0.5;

    struct Probes {
        // A dictation runs, waits for its text, or its text is being inserted.
        std::function<bool()> dictating;
        std::function<void()> show;
    };

    StatusAreaStandIn(Scheduler& main, Probes probes);

    // The status area came (nothing to stand in for) or went (the window shows after the grace).
    void statusAreaChanged(bool available);
    // Shows the window now unless a dictation is under way (then once it has ended).
    void showWhenIdle();
    // Whether a showing is still to come.
    bool isPending() const { return pending_.isPending(); }

private:
    Scheduler& main_;
    Probes probes_;
    DelayedWork pending_;
};

}  // namespace murmo
