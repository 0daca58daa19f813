#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace murmo {

// Shared between a handle (DelayedWork, Subscription) and the work it guards. Running the work
// and cancelling it take the same lock, so once cancel() has returned the work never starts
// again, whichever thread runs it. The lock is recursive so work may cancel itself.
class CancelToken {
public:
    void cancel()
    {
        // Marked before the wait, so work that arrives meanwhile stays out instead of taking
        // the lock again and again ahead of the waiting cancel.
        cancelled_.store(true, std::memory_order_release);
        std::lock_guard lock(mutex_);
    }

    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Runs fn unless cancelled; returns whether it ran.
    template <typename Fn>
    bool runIfActive(Fn&& fn)
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.load(std::memory_order_acquire))
            return false;
        fn();
        return true;
    }

private:
    std::recursive_mutex mutex_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace murmo
