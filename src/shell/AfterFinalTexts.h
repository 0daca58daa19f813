#pragma once

#include "core/Scheduler.h"

#include <deque>
#include <functional>

namespace murmo {

// Holds work back while a dictation's final text is still being made, at most `limitSeconds`,
// and runs it in the order it was asked for. Pasting the most recent note goes through here:
// asked for right after a dictation ends, it pastes that dictation's text (not the text so far
// the note holds meanwhile), after the dictation's own insertion. Main thread only.
class AfterFinalTexts {
public:
    static constexpr double pollInterval = 0.05;

    AfterFinalTexts(Scheduler& mainScheduler, std::function<bool()> finalTextDue, double limitSeconds);
    AfterFinalTexts(const AfterFinalTexts&) = delete;
    AfterFinalTexts& operator=(const AfterFinalTexts&) = delete;

    // Runs `work` at once when no final text is due and nothing waits before it; otherwise once
    // none is due, or when its limit has passed.
    void run(std::function<void()> work);
    bool isWaiting() const { return !waiting_.empty(); }

private:
    struct Waiting {
        std::function<void()> work;
        Duration deadline;
    };
    void check();

    Scheduler& main_;
    std::function<bool()> finalTextDue_;
    double limitSeconds_;
    std::deque<Waiting> waiting_;
    DelayedWork poll_;
};

}  // namespace murmo
