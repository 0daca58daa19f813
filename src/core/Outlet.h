#pragma once

#include "core/Scheduler.h"

#include <functional>
#include <mutex>

namespace murmo {

// Posts to a scheduler until closed. Threads that may outlive their owner (a model load, a
// decode, an analyzer delivering results) hand their outcome back through it, holding it by
// shared pointer. close() waits for a post in progress, so once it returns nothing more of
// theirs reaches the scheduler, and nothing of theirs touches an owner that is going away.
class Outlet {
public:
    explicit Outlet(Scheduler& scheduler) : scheduler_(&scheduler) {}
    Outlet(const Outlet&) = delete;
    Outlet& operator=(const Outlet&) = delete;

    void post(std::function<void()> fn)
    {
        std::lock_guard lock(mutex_);
        if (scheduler_)
            scheduler_->post(std::move(fn));
    }
    void close()
    {
        std::lock_guard lock(mutex_);
        scheduler_ = nullptr;
    }

private:
    std::mutex mutex_;
    Scheduler* scheduler_;
};

}  // namespace murmo
