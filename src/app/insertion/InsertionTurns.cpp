#include "app/insertion/InsertionTurns.h"

#include <utility>

namespace murmo {

bool InsertionTurns::take(std::function<void(EndTurn)> start)
{
    waiting_.push_back(std::move(start));
    if (inTurn_)
        return false;
    startNext();
    return true;
}

void InsertionTurns::startNext()
{
    if (inTurn_ || waiting_.empty())
        return;
    inTurn_ = true;
    auto start = std::move(waiting_.front());
    waiting_.pop_front();
    std::weak_ptr<int> alive = lifetime_;
    start([this, alive, ended = std::make_shared<bool>(false)] {
        if (alive.expired() || std::exchange(*ended, true))
            return;
        inTurn_ = false;
        // The next turn begins after the step that ended this one has run to its end.
        main_.post([this, alive] {
            if (!alive.expired())
                startNext();
        });
    });
}

}  // namespace murmo
