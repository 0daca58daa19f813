#pragma once

#include "core/Scheduler.h"

#include <deque>
#include <functional>
#include <memory>

namespace murmo {

// Insertions run one at a time in the order they were asked for, each once the one before has
// its outcome: all of them borrow the one clipboard, and a target fetches its paste only some
// time after the keys. Main thread only.
class InsertionTurns {
public:
    // Ends the turn it was given to; only its first call counts.
    using EndTurn = std::function<void()>;

    explicit InsertionTurns(Scheduler& mainScheduler) : main_(mainScheduler) {}
    InsertionTurns(const InsertionTurns&) = delete;
    InsertionTurns& operator=(const InsertionTurns&) = delete;

    // Queues `start`, which runs when every turn taken before has ended (at once when none is
    // under way). Returns false when it has to wait.
    bool take(std::function<void(EndTurn)> start);
    // A turn is under way or waiting.
    bool isBusy() const { return inTurn_ || !waiting_.empty(); }

private:
    void startNext();

    Scheduler& main_;
    bool inTurn_ = false;
    std::deque<std::function<void(EndTurn)>> waiting_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace murmo
