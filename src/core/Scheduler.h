#pragma once

#include "core/CancelToken.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace murmo {

using Duration = std::chrono::milliseconds;

// Seconds as written in the behaviour ("after 0.35 s") to a scheduler duration.
constexpr Duration seconds(double s)
{
    return Duration(static_cast<Duration::rep>(s * 1000.0 + (s >= 0 ? 0.5 : -0.5)));
}

// Handle on delayed or repeating work. Move-only; cancel() is idempotent and the work is
// cancelled when the handle is destroyed or overwritten, so a field holding the handle is
// the single place a pending action lives.
class DelayedWork {
public:
    DelayedWork() = default;
    explicit DelayedWork(std::shared_ptr<CancelToken> token) : token_(std::move(token)) {}
    DelayedWork(const DelayedWork&) = delete;
    DelayedWork& operator=(const DelayedWork&) = delete;
    DelayedWork(DelayedWork&& other) noexcept : token_(std::move(other.token_)) {}
    DelayedWork& operator=(DelayedWork&& other) noexcept
    {
        if (this != &other) {
            cancel();
            token_ = std::move(other.token_);
        }
        return *this;
    }
    ~DelayedWork() { cancel(); }

    void cancel()
    {
        if (token_)
            token_->cancel();
    }

    // True while the work may still run (not cancelled; a one-shot that already ran counts as
    // finished only once it has been cancelled or reset).
    bool isPending() const { return token_ && !token_->isCancelled(); }

    // Lets the work run on without a handle (the handle no longer cancels it).
    void detach() { token_.reset(); }

private:
    std::shared_ptr<CancelToken> token_;
};

// Where work runs: the main thread, a serial queue, or virtual time in tests. Components are
// handed the schedulers they use, so every delay in the behaviour can be driven by a test.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Runs fn soon, after everything already posted (FIFO).
    virtual void post(std::function<void()> fn) = 0;

    // Runs fn once after delay unless the returned handle is cancelled first.
    [[nodiscard]] virtual DelayedWork postAfter(Duration delay, std::function<void()> fn) = 0;

    // Runs fn every interval (first run after one interval) until the handle is cancelled.
    [[nodiscard]] virtual DelayedWork startTimer(Duration interval, std::function<void()> fn) = 0;

    // Whether the calling thread is the one this scheduler runs work on.
    virtual bool isCurrent() const = 0;

    virtual std::string label() const = 0;

    // Milliseconds on this scheduler's clock (monotonic; virtual under ManualScheduler).
    virtual Duration now() const = 0;

    // Runs fn now when already on this scheduler, otherwise posts it.
    void dispatch(std::function<void()> fn)
    {
        if (isCurrent())
            fn();
        else
            post(std::move(fn));
    }
};

}  // namespace murmo
