#pragma once

#include "core/CancelToken.h"
#include "core/Scheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace murmo {

// Keeps one subscription alive; cancelling (or destroying) it stops delivery at once: nothing
// more is delivered, not even values already queued on the subscriber's scheduler.
class Subscription {
public:
    Subscription() = default;
    Subscription(std::shared_ptr<CancelToken> token, std::function<void()> detach)
        : token_(std::move(token)), detach_(std::move(detach))
    {
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& other) noexcept
        : token_(std::move(other.token_)), detach_(std::move(other.detach_))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            token_ = std::move(other.token_);
            detach_ = std::move(other.detach_);
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (token_)
            token_->cancel();
        if (detach_) {
            auto detach = std::move(detach_);
            detach_ = nullptr;
            detach();
        }
        token_.reset();
    }

    bool isActive() const { return token_ && !token_->isCancelled(); }

private:
    std::shared_ptr<CancelToken> token_;
    std::function<void()> detach_;
};

// The receiving side of a stream, handed out by the object that owns the Subject.
template <typename T>
class Publisher {
public:
    using Handler = std::function<void(const T&)>;
    virtual ~Publisher() = default;

    // Delivers each value on `scheduler` (which must outlive the subscription).
    [[nodiscard]] virtual Subscription subscribe(Scheduler& scheduler, Handler handler) = 0;
    // Delivers each value synchronously on the sending thread.
    [[nodiscard]] virtual Subscription subscribe(Handler handler) = 0;
};

template <typename T>
class CurrentValueSubject;

// A never-ending stream with any number of subscribers; send() may be called from any thread.
// Subscriptions may outlive the subject.
template <typename T>
class Subject final : public Publisher<T> {
public:
    using Handler = typename Publisher<T>::Handler;

    Subject() : state_(std::make_shared<State>()) {}
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    Subscription subscribe(Scheduler& scheduler, Handler handler) override { return add(&scheduler, std::move(handler)); }
    Subscription subscribe(Handler handler) override { return add(nullptr, std::move(handler)); }

    void send(const T& value)
    {
        std::vector<Entry> entries;
        {
            std::lock_guard lock(state_->mutex);
            entries = state_->entries;
        }
        for (auto& entry : entries)
            deliver(entry, value);
    }

    std::size_t subscriberCount() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->entries.size();
    }

private:
    friend class CurrentValueSubject<T>;

    struct Entry {
        std::uint64_t id;
        Scheduler* scheduler;
        std::shared_ptr<Handler> handler;
        std::shared_ptr<CancelToken> token;
    };
    struct State {
        mutable std::mutex mutex;
        std::vector<Entry> entries;
        std::uint64_t nextId = 0;
    };

    static void deliver(const Entry& entry, const T& value)
    {
        if (entry.token->isCancelled())
            return;
        if (entry.scheduler) {
            entry.scheduler->post([token = entry.token, handler = entry.handler, value] {
                token->runIfActive([&] { (*handler)(value); });
            });
        } else {
            entry.token->runIfActive([&] { (*entry.handler)(value); });
        }
    }

    // `first`, when given, goes to the new subscriber alone, ahead of anything sent later.
    Subscription add(Scheduler* scheduler, Handler handler, const T* first = nullptr)
    {
        auto token = std::make_shared<CancelToken>();
        std::uint64_t id;
        Entry entry{0, scheduler, std::make_shared<Handler>(std::move(handler)), token};
        {
            std::lock_guard lock(state_->mutex);
            id = state_->nextId++;
            entry.id = id;
            state_->entries.push_back(entry);
        }
        if (first)
            deliver(entry, *first);
        std::weak_ptr<State> weak = state_;
        return Subscription(token, [weak, id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                std::erase_if(state->entries, [id](const Entry& e) { return e.id == id; });
            }
        });
    }

    std::shared_ptr<State> state_;
};

// A Subject that keeps its latest value and gives it to every new subscriber first (on the
// subscriber's scheduler, or synchronously inside subscribe()), then every value sent after.
template <typename T>
class CurrentValueSubject final : public Publisher<T> {
public:
    using Handler = typename Publisher<T>::Handler;

    explicit CurrentValueSubject(T initial) : value_(std::move(initial)) {}
    CurrentValueSubject(const CurrentValueSubject&) = delete;
    CurrentValueSubject& operator=(const CurrentValueSubject&) = delete;

    Subscription subscribe(Scheduler& scheduler, Handler handler) override { return add(&scheduler, std::move(handler)); }
    Subscription subscribe(Handler handler) override { return add(nullptr, std::move(handler)); }

    void send(const T& value)
    {
        std::lock_guard lock(order_);
        value_ = value;
        subject_.send(value);
    }

    T value() const
    {
        std::lock_guard lock(order_);
        return value_;
    }

private:
    Subscription add(Scheduler* scheduler, Handler handler)
    {
        std::lock_guard lock(order_);
        return subject_.add(scheduler, std::move(handler), &value_);
    }

    // Sending and subscribing take turns, so a new subscriber gets the value current at that
    // moment exactly once and before every later one. Recursive: a synchronous handler may
    // send or subscribe again.
    mutable std::recursive_mutex order_;
    T value_;
    Subject<T> subject_;
};

}  // namespace murmo
