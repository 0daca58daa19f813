#include "core/AudioHold.h"

#include <utility>

namespace murmo {

namespace {

void keepAtMost(std::deque<AudioBuffer>& held, std::size_t limit)
{
    while (held.size() > limit)
        held.pop_front();
}

}  // namespace

AudioHold::AudioHold(Publisher<AudioBuffer>& source, std::deque<AudioBuffer> carried, std::size_t limit)
{
    keepAtMost(carried, limit);
    state_->limit = limit;
    state_->held = std::move(carried);
    source_ = source.subscribe([state = state_](const AudioBuffer& buffer) {
        // Sent under the lock, so held buffers and live ones reach a new subscriber in order.
        std::lock_guard lock(state->mutex);
        if (state->keeping) {
            state->held.push_back(buffer);
            keepAtMost(state->held, state->limit);
            return;
        }
        state->live.send(buffer);
    });
}

AudioHold::~AudioHold()
{
    source_.cancel();
}

std::size_t AudioHold::heldCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->held.size();
}

std::deque<AudioBuffer> AudioHold::takeHeld()
{
    source_.cancel();
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->held, {});
}

Subscription AudioHold::subscribe(Scheduler& scheduler, Handler handler)
{
    std::lock_guard lock(state_->mutex);
    return attach(state_->live.subscribe(scheduler, std::move(handler)));
}

Subscription AudioHold::subscribe(Handler handler)
{
    std::lock_guard lock(state_->mutex);
    return attach(state_->live.subscribe(std::move(handler)));
}

// Called with the lock held, right after the subscription was made.
Subscription AudioHold::attach(Subscription subscription)
{
    if (state_->keeping) {
        state_->keeping = false;
        std::deque<AudioBuffer> held;
        held.swap(state_->held);
        for (const AudioBuffer& buffer : held)
            state_->live.send(buffer);
    }
    return subscription;
}

}  // namespace murmo
