#pragma once

// How long the murmo program's main thread takes to answer, for the program benchmarks that hold
// something up around it (bench/busy_store, bench/hung_target). The question is a desktop search
// over D-Bus, which the main thread answers from the notes it shows: a light call with no start-up
// of its own, unlike a murmoctl run.

#include "intents/IntentService.h"
#include "support/QtTestUtils.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <vector>

namespace murmo::bench {

// Asks murmo one question after another, each `pause` after the one before was answered, and keeps
// how long each answer took; an answer slower than 50 ms is told on standard error with when it
// came, to tell one wait from another.
class MainThreadProber {
public:
    explicit MainThreadProber(std::chrono::milliseconds pause) : pause_(pause) {}

    void runFor(std::chrono::milliseconds span, std::vector<double>* into)
    {
        QElapsedTimer total;
        total.start();
        runWhile([&] { return total.elapsed() < span.count(); }, into);
    }

    // Asks while `more()` holds, checked after each answer.
    template <class More>
    void runWhile(More more, std::vector<double>* into)
    {
        if (!since_.isValid())
            since_.start();
        while (more()) {
            QDBusMessage message = QDBusMessage::createMethodCall(
                QStringLiteral("com.murmo.Murmo"), IntentService::searchProviderPath,
                QStringLiteral("org.gnome.Shell.SearchProvider2"), QStringLiteral("GetInitialResultSet"));
            message.setArguments({QStringList{QStringLiteral("probe")}});
            QElapsedTimer timer;
            timer.start();
            QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, 30000);
            test::waitUntil([&] { return pending.isFinished(); }, std::chrono::seconds(40));
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            into->push_back(ms);
            if (ms > 50)
                std::fprintf(stderr, "slow answer: %.1f ms, %.2f s after the first question\n", ms,
                             double(since_.elapsed()) / 1000.0);
            test::spinFor(pause_);
        }
    }

private:
    std::chrono::milliseconds pause_;
    QElapsedTimer since_;  // from the first question
};

}  // namespace murmo::bench
