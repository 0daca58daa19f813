#include "core/ManualScheduler.h"

#include <algorithm>

namespace murmo {

ManualScheduler::ManualScheduler(std::string label) : label_(std::move(label)), owner_(std::this_thread::get_id()) {}

void ManualScheduler::enqueue(Duration due, Duration interval, std::function<void()> fn,
                              std::shared_ptr<CancelToken> token)
{
    std::lock_guard lock(mutex_);
    items_.push_back(Item{due, nextSequence_++, interval, std::move(fn), std::move(token)});
}

void ManualScheduler::post(std::function<void()> fn)
{
    enqueue(now(), Duration::zero(), std::move(fn), std::make_shared<CancelToken>());
}

DelayedWork ManualScheduler::postAfter(Duration delay, std::function<void()> fn)
{
    auto token = std::make_shared<CancelToken>();
    enqueue(now() + std::max(delay, Duration::zero()), Duration::zero(), std::move(fn), token);
    return DelayedWork(token);
}

DelayedWork ManualScheduler::startTimer(Duration interval, std::function<void()> fn)
{
    auto token = std::make_shared<CancelToken>();
    Duration step = std::max(interval, Duration(1));
    enqueue(now() + step, step, std::move(fn), token);
    return DelayedWork(token);
}

bool ManualScheduler::isCurrent() const
{
    return std::this_thread::get_id() == owner_;
}

Duration ManualScheduler::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualScheduler::runNextDueBy(Duration limit)
{
    Item item;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(items_, [](const Item& i) { return i.token->isCancelled(); });
        auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
            return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        });
        if (next == items_.end() || next->due > limit)
            return false;
        item = std::move(*next);
        items_.erase(next);
        now_ = std::max(now_, item.due);
    }
    bool ran = item.token->runIfActive(item.fn);
    if (ran && item.interval > Duration::zero() && !item.token->isCancelled())
        enqueue(item.due + item.interval, item.interval, std::move(item.fn), std::move(item.token));
    return true;
}

void ManualScheduler::advance(Duration by)
{
    Duration target = now() + std::max(by, Duration::zero());
    while (runNextDueBy(target)) {
    }
    std::lock_guard lock(mutex_);
    now_ = target;
}

void ManualScheduler::runUntilIdle()
{
    while (runNextDueBy(now())) {
    }
}

std::size_t ManualScheduler::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(items_.begin(), items_.end(), [](const Item& i) { return !i.token->isCancelled(); }));
}

}  // namespace murmo
