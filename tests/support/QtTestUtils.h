#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace murmo::test {

// Spins the Qt event loop until pred() holds or the timeout passes; returns pred(). The default
// time-out only bounds a failing test: the suite runs on busy machines, where a thread can wait
// seconds for a core.
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs what is already posted to this thread's event loop, and what that posts in turn, `depth`
// deep: each round posts a marker behind everything queued and waits for it. A "nothing came of
// it" check looks after a sentinel has shown that whatever could come is queued by now, and this
// delivers it, with no fixed wait. False if a marker did not run within the time-out.
inline bool deliverPostedEvents(int depth = 2)
{
    for (int round = 0; round < depth; ++round) {
        auto reached = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
        if (!waitUntil([reached] { return *reached; }))
            return false;
    }
    return true;
}

// Spins the event loop for the given time (for "nothing more arrives" checks).
inline void spinFor(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

}  // namespace murmo::test
