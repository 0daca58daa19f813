#pragma once

#include "core/Scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace murmo {

// One owner's share of a scheduler that others use too (a queue the application made and hands
// to every engine). Work posted through the scope runs on the target as usual, but only while
// the scope is open: close() waits for the scope's items running at that moment on other
// threads, and nothing posted through the scope runs afterwards, however long it still waits on
// the target. An owner closes its scopes first when it goes, which is what joining a queue of
// its own would give it, without the queue. Closing twice is harmless; destroying the scope
// closes it.
//
// No lock is held while an item runs, so an item may cancel timers and subscriptions (whose
// own locks are held while they deliver into the scope) without the two ever waiting in
// opposite order.
class ScopedScheduler final : public Scheduler {
public:
    explicit ScopedScheduler(Scheduler& target) : target_(target), state_(std::make_shared<State>()) {}
    ScopedScheduler(const ScopedScheduler&) = delete;
    ScopedScheduler& operator=(const ScopedScheduler&) = delete;
    ~ScopedScheduler() override { close(); }

    void close() { state_->close(); }
    bool isClosed() const { return state_->isClosed(); }

    // The shared scheduler itself: for whatever must outlive the scope (a subscription's
    // scheduler outlives the subscription), with its work wrapped by guard().
    Scheduler& target() const { return target_; }

    // fn, made to do nothing once the scope is closed (and to finish before close() returns).
    template <typename Fn>
    auto guard(Fn fn) const
    {
        return [state = state_, fn = std::move(fn)](auto&&... args) mutable {
            if (!state->enter())
                return;
            Leave leave{*state};
            fn(std::forward<decltype(args)>(args)...);
        };
    }

    void post(std::function<void()> fn) override { target_.post(guard(std::move(fn))); }
    [[nodiscard]] DelayedWork postAfter(Duration delay, std::function<void()> fn) override
    {
        return target_.postAfter(delay, guard(std::move(fn)));
    }
    [[nodiscard]] DelayedWork startTimer(Duration interval, std::function<void()> fn) override
    {
        return target_.startTimer(interval, guard(std::move(fn)));
    }
    bool isCurrent() const override { return target_.isCurrent(); }
    std::string label() const override { return target_.label(); }
    Duration now() const override { return target_.now(); }

private:
    // Which threads run an item of the scope now (a thread may be in two, when one item runs
    // another directly). Shared with the items, which may outlive the scope.
    class State {
    public:
        bool enter()
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return false;
            running_.push_back(std::this_thread::get_id());
            return true;
        }
        void leave()
        {
            std::lock_guard lock(mutex_);
            running_.erase(std::find(running_.begin(), running_.end(), std::this_thread::get_id()));
            idle_.notify_all();
        }
        // An item of the scope on the closing thread itself is not waited for: it is the caller.
        void close()
        {
            std::unique_lock lock(mutex_);
            closed_ = true;
            const auto self = std::this_thread::get_id();
            idle_.wait(lock, [&] {
                return std::all_of(running_.begin(), running_.end(), [&](std::thread::id id) { return id == self; });
            });
        }
        bool isClosed() const
        {
            std::lock_guard lock(mutex_);
            return closed_;
        }

    private:
        mutable std::mutex mutex_;
        std::condition_variable idle_;
        bool closed_ = false;
        std::vector<std::thread::id> running_;
    };
    struct Leave {
        State& state;
        ~Leave() { state.leave(); }
    };

    Scheduler& target_;
    std::shared_ptr<State> state_;
};

}  // namespace murmo
