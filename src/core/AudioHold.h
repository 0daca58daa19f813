#pragma once

#include "core/AudioBuffer.h"
#include "core/Subject.h"

#include <deque>
#include <memory>
#include <mutex>

namespace murmo {

// Stands between one capture run and its recognition. Until recognition subscribes, it holds
// what the microphone hears (recognition starts a moment after capture, and capture may start
// before the dictation key is confirmed), and the first subscriber receives the held buffers
// first, in order, then the live ones. Afterwards it only passes buffers on. Audio of an earlier
// run that recognition never took (capture restarted meanwhile) can be carried into the next
// run's hold, ahead of its own; so can a dictation's audio that another recognizer is to hear
// again from its start.
//
// The capture thread sends; everything else is called on the main thread. The held buffers go
// out as the first subscriber subscribes: on the main thread for a subscriber without a
// scheduler, through its scheduler otherwise.
class AudioHold final : public Publisher<AudioBuffer> {
public:
    // About a minute of 20 ms buffers; beyond that the oldest audio goes.
    static constexpr std::size_t maxHeldBuffers = 3000;

    // At most `limit` buffers are held, the oldest going first.
    explicit AudioHold(Publisher<AudioBuffer>& source, std::deque<AudioBuffer> carried = {},
                       std::size_t limit = maxHeldBuffers);
    ~AudioHold() override;
    AudioHold(const AudioHold&) = delete;
    AudioHold& operator=(const AudioHold&) = delete;

    std::size_t heldCount() const;
    // Stops listening to the source and hands over what no subscriber took.
    std::deque<AudioBuffer> takeHeld();

    Subscription subscribe(Scheduler& scheduler, Handler handler) override;
    Subscription subscribe(Handler handler) override;

private:
    struct State {
        mutable std::mutex mutex;
        std::size_t limit = maxHeldBuffers;
        bool keeping = true;
        std::deque<AudioBuffer> held;
        Subject<AudioBuffer> live;
    };
    Subscription attach(Subscription subscription);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    Subscription source_;
};

}  // namespace murmo
