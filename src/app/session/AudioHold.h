#pragma once

#include "core/AudioBuffer.h"
#include "core/Subject.h"

#include <deque>
#include <memory>
#include <mutex>

namespace murmo {

// Stands between one capture run and recognition. Normally it only passes buffers on, and a
// buffer nobody listens to is gone, as with the microphone itself. While the controller waits for
// the previous dictation's final text before starting recognition (an engine drops that text
// once a newer session starts), keep() makes it hold what the microphone hears, and the next
// subscriber receives the held buffers first, in order, then the live ones.
//
// The capture thread sends; subscribe() and keep() are called on the main thread.
class AudioHold final : public Publisher<AudioBuffer> {
public:
    // About a minute of 20 ms buffers; beyond that the oldest audio goes.
    static constexpr std::size_t maxHeldBuffers = 3000;

    explicit AudioHold(Publisher<AudioBuffer>& source);
    ~AudioHold() override;
    AudioHold(const AudioHold&) = delete;
    AudioHold& operator=(const AudioHold&) = delete;

    // Until the next subscription, buffers are kept for it.
    void keep();
    std::size_t heldCount() const;

    Subscription subscribe(Scheduler& scheduler, Handler handler) override;
    Subscription subscribe(Handler handler) override;

private:
    struct State {
        mutable std::mutex mutex;
        bool keeping = false;
        std::deque<AudioBuffer> held;
        Subject<AudioBuffer> live;
    };
    Subscription attach(Subscription subscription);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    Subscription source_;
};

}  // namespace murmo
