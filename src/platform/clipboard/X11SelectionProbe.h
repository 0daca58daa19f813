#pragma once

#include "platform/clipboard/Clipboard.h"

#include <chrono>
#include <functional>
#include <memory>

namespace murmo {

class Scheduler;
class SerialQueue;

// Asks the client that owns an X11 selection for its list of formats, on a connection and a
// thread of its own, to learn whether it answers at all before the toolkit reads the selection
// on the main thread, where a stopped owner holds it for seconds per request.
class X11SelectionProbe {
public:
    static constexpr std::chrono::milliseconds answerLimit{300};

    // `ownClient` is the resource-id base of the toolkit's own connection: a selection this
    // process owns is never asked about. Answers are posted to `main`.
    X11SelectionProbe(Scheduler& main, quint32 ownClient);
    ~X11SelectionProbe();
    X11SelectionProbe(const X11SelectionProbe&) = delete;
    X11SelectionProbe& operator=(const X11SelectionProbe&) = delete;

    // `answered` hears, on the main scheduler, true when the selection has no owner, is owned by
    // this process, its owner sent its formats within answerLimit, or the server cannot be asked;
    // false when the owner did not answer in time. Never after this probe is gone.
    void ask(Selection selection, std::function<void(bool answered)> answered);

private:
    struct Connection;
    Scheduler& main_;
    std::shared_ptr<Connection> connection_;  // used on the queue's thread only
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace murmo
