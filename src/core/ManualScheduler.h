#pragma once

#include "core/Scheduler.h"

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace murmo {

// Virtual time for tests: nothing runs until the test calls runUntilIdle() or advance(), and
// then everything runs on the calling thread in due-time order (posting order among equals).
// Work may be posted from any thread.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(std::string label = "manual");

    void post(std::function<void()> fn) override;
    DelayedWork postAfter(Duration delay, std::function<void()> fn) override;
    DelayedWork startTimer(Duration interval, std::function<void()> fn) override;
    bool isCurrent() const override;
    std::string label() const override { return label_; }
    Duration now() const override;

    // Moves virtual time forward by `by`, running every item that falls due on the way at its
    // own due time (items they post run too, if due within the window).
    void advance(Duration by);
    void advanceSeconds(double s) { advance(seconds(s)); }
    // Runs everything due now, including what that work posts for now.
    void runUntilIdle();
    // Items not yet run and not cancelled.
    std::size_t pendingCount() const;

private:
    struct Item {
        Duration due;
        std::uint64_t sequence;
        Duration interval;  // zero for one-shot work
        std::function<void()> fn;
        std::shared_ptr<CancelToken> token;
    };

    void enqueue(Duration due, Duration interval, std::function<void()> fn, std::shared_ptr<CancelToken> token);
    bool runNextDueBy(Duration limit);

    std::string label_;
    std::thread::id owner_;
    mutable std::mutex mutex_;
    std::vector<Item> items_;
    Duration now_{0};
    std::uint64_t nextSequence_ = 0;
};

}  // namespace murmo
