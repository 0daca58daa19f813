#pragma once

#include "core/Scheduler.h"

#include <memory>
#include <utility>

namespace murmo {

// One owner's share of a scheduler that others use too (a queue the application made and hands
// to every engine). Work posted through the scope runs on the target as usual, but only while
// the scope is open: close() waits for the scope's item that is running at that moment, and
// nothing posted through the scope runs afterwards, however long it still waits on the target.
// An owner closes its scopes first when it goes, which is what joining a queue of its own would
// give it, without the queue. Closing twice is harmless; destroying the scope closes it.
class ScopedScheduler final : public Scheduler {
public:
    explicit ScopedScheduler(Scheduler& target) : target_(target), token_(std::make_shared<CancelToken>()) {}
    ScopedScheduler(const ScopedScheduler&) = delete;
    ScopedScheduler& operator=(const ScopedScheduler&) = delete;
    ~ScopedScheduler() override { close(); }

    void close() { token_->cancel(); }
    bool isClosed() const { return token_->isCancelled(); }

    // The shared scheduler itself: for whatever must outlive the scope (a subscription's
    // scheduler outlives the subscription), with its work wrapped by guard().
    Scheduler& target() const { return target_; }

    // fn, made to do nothing once the scope is closed (and to finish before close() returns).
    template <typename Fn>
    auto guard(Fn fn) const
    {
        return [token = token_, fn = std::move(fn)](auto&&... args) mutable {
            token->runIfActive([&] { fn(std::forward<decltype(args)>(args)...); });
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
    Scheduler& target_;
    std::shared_ptr<CancelToken> token_;
};

}  // namespace murmo
