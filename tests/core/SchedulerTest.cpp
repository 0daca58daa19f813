#include "core/ManualScheduler.h"
#include "core/QtScheduler.h"
#include "core/ScopedScheduler.h"
#include "support/QtTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace murmo;
using namespace std::chrono_literals;

TEST(ManualSchedulerTest, RunsByDueTimeThenPostingOrder)
{
    ManualScheduler s;
    std::vector<std::string> order;
    auto late = s.postAfter(200ms, [&] { order.push_back("late"); });
    auto early = s.postAfter(100ms, [&] { order.push_back("early"); });
    auto early2 = s.postAfter(100ms, [&] { order.push_back("early2"); });
    s.post([&] { order.push_back("now"); });
    EXPECT_TRUE(order.empty());

    s.advance(99ms);
    EXPECT_EQ(order, (std::vector<std::string>{"now"}));
    s.advance(1ms);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "early2"}));
    s.advance(100ms);
    EXPECT_EQ(order.back(), "late");
    EXPECT_EQ(s.now(), 200ms);
}

TEST(ManualSchedulerTest, WorkSeesItsOwnDueTimeAndNestedWorkRunsInWindow)
{
    ManualScheduler s;
    std::vector<Duration> seen;
    DelayedWork nested;
    auto first = s.postAfter(100ms, [&] {
        seen.push_back(s.now());
        nested = s.postAfter(50ms, [&] { seen.push_back(s.now()); });
    });
    s.advance(1s);
    EXPECT_EQ(seen, (std::vector<Duration>{100ms, 150ms}));
}

TEST(ManualSchedulerTest, CancelledAndDestroyedHandlesNeverRun)
{
    ManualScheduler s;
    int runs = 0;
    auto kept = s.postAfter(10ms, [&] { ++runs; });
    kept.cancel();
    kept.cancel();  // idempotent
    { auto dropped = s.postAfter(10ms, [&] { runs += 10; }); }
    DelayedWork replaced = s.postAfter(10ms, [&] { runs += 100; });
    replaced = s.postAfter(10ms, [&] { runs += 1000; });  // overwriting cancels the old work
    s.advance(1s);
    EXPECT_EQ(runs, 1000);
    EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(ManualSchedulerTest, RepeatingTimerFiresEachIntervalAndCanCancelItself)
{
    ManualScheduler s;
    std::vector<Duration> fires;
    DelayedWork timer;
    timer = s.startTimer(250ms, [&] {
        fires.push_back(s.now());
        if (fires.size() == 3)
            timer.cancel();
    });
    s.advance(2s);
    EXPECT_EQ(fires, (std::vector<Duration>{250ms, 500ms, 750ms}));
}

TEST(ManualSchedulerTest, SecondsHelperRounds)
{
    EXPECT_EQ(seconds(0.35), 350ms);
    EXPECT_EQ(seconds(1.2), 1200ms);
    EXPECT_EQ(seconds(120), 120000ms);
}

TEST(SerialQueueTest, RunsInPostingOrderOnItsOwnThread)
{
    SerialQueue queue("com.murmo.test.order");
    std::vector<int> order;
    std::mutex m;
    std::atomic<bool> offMain{true};
    auto mainThread = std::this_thread::get_id();
    for (int i = 0; i < 200; ++i) {
        queue.post([&, i] {
            std::lock_guard lock(m);
            if (std::this_thread::get_id() == mainThread)
                offMain = false;
            order.push_back(i);
        });
    }
    queue.sync([] {});
    std::lock_guard lock(m);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(offMain);
    EXPECT_EQ(queue.label(), "com.murmo.test.order");
}

TEST(SerialQueueTest, DelayedWorkRunsUnlessCancelledEvenFromInsideAnotherItem)
{
    SerialQueue queue("com.murmo.test.delay");
    std::atomic<int> ran{0};
    DelayedWork kept, doomed;
    // Everything is posted from one item on the queue, so the timers' set-up and the cancelling
    // item run in one batch: the doomed timer is due before the cancel runs, yet cannot fire
    // before it, however late the queue's thread gets to run.
    queue.sync([&] {
        kept = queue.postAfter(20ms, [&] { ran += 1; });
        doomed = queue.postAfter(1ms, [&] { ran += 100; });
        queue.post([&] {
            std::this_thread::sleep_for(5ms);  // the doomed timer is overdue now
            doomed.cancel();
        });
    });
    ASSERT_TRUE(test::waitUntil([&] { return ran.load() >= 1; }));
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 1);
}

TEST(SerialQueueTest, RepeatingTimerStopsWhenCancelledFromItsCallback)
{
    SerialQueue queue("com.murmo.test.timer");
    std::atomic<int> fires{0};
    DelayedWork timer;
    queue.sync([&] {
        timer = queue.startTimer(5ms, [&] {
            if (++fires == 3)
                timer.cancel();
        });
    });
    ASSERT_TRUE(test::waitUntil([&] { return fires.load() >= 3; }));
    // A fourth fire would be due 5 ms after the third, before an item due 20 ms from now.
    std::atomic<bool> later{false};
    DelayedWork marker;
    queue.sync([&] { marker = queue.postAfter(20ms, [&] { later = true; }); });
    ASSERT_TRUE(test::waitUntil([&] { return later.load(); }));
    EXPECT_EQ(fires.load(), 3);
}

TEST(SerialQueueTest, DestructionWithWorkPendingDropsItAndWaitsForTheRunningItem)
{
    std::atomic<int> started{0}, finished{0};
    std::atomic<bool> release{false};
    DelayedWork late;
    std::thread releaser;
    {
        SerialQueue queue("com.murmo.test.teardown");
        queue.post([&] {
            ++started;
            while (!release)
                std::this_thread::sleep_for(1ms);
            ++finished;
        });
        for (int i = 0; i < 10; ++i)
            queue.post([&] { ++started; });
        late = queue.postAfter(10ms, [&] { ++started; });
        // The last pending item holds a token; it goes only when the destructor drops the pending
        // work, and only then is the running item let go, so the order never depends on timing.
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> dropped = token;
        queue.post([token = std::move(token)] {});
        const bool running = test::waitUntil([&] { return started.load() == 1; });
        if (!running)
            release = true;  // let the queue end rather than hang the suite
        ASSERT_TRUE(running);
        releaser = std::thread([&, dropped] {
            while (!dropped.expired())
                std::this_thread::sleep_for(1ms);
            release = true;
        });
    }
    releaser.join();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(started.load(), 1);
    late.cancel();  // the handle outlives its queue harmlessly
}

TEST(MainThreadSchedulerTest, PostsAndDelaysOnTheMainThread)
{
    MainThreadScheduler main;
    SerialQueue queue("com.murmo.test.tomain");
    std::vector<std::string> order;
    auto mainThread = std::this_thread::get_id();
    bool allOnMain = true;
    queue.sync([&] {
        main.post([&] {
            allOnMain &= std::this_thread::get_id() == mainThread;
            order.push_back("posted");
        });
    });
    DelayedWork delayed;
    queue.sync([&] {
        delayed = main.postAfter(10ms, [&] {
            allOnMain &= std::this_thread::get_id() == mainThread;
            order.push_back("delayed");
        });
    });
    EXPECT_TRUE(main.isCurrent());
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"posted", "delayed"}));
    EXPECT_TRUE(allOnMain);
}

// A scope on a shared queue stands in for a queue of the owner's own: once closed, nothing posted
// through it runs, whatever still waits on the target, while the target's other work goes on.
TEST(ScopedSchedulerTest, ClosedScopeRunsNothingMoreWhileTheTargetGoesOn)
{
    ManualScheduler target;
    std::vector<std::string> ran;
    auto scope = std::make_unique<ScopedScheduler>(target);
    ScopedScheduler neighbour(target);
    scope->post([&] { ran.push_back("scope before"); });
    target.runUntilIdle();

    scope->post([&] { ran.push_back("scope post"); });
    DelayedWork delayed = scope->postAfter(100ms, [&] { ran.push_back("scope delayed"); });
    DelayedWork timer = scope->startTimer(50ms, [&] { ran.push_back("scope timer"); });
    auto guarded = scope->guard([&](const std::string& value) { ran.push_back("guarded " + value); });
    neighbour.post([&] { ran.push_back("neighbour"); });
    target.post([&] { ran.push_back("target"); });
    EXPECT_EQ(scope->label(), "manual");
    EXPECT_TRUE(scope->isCurrent());

    scope.reset();  // the owner goes: its scope closes
    guarded("late");
    target.advance(500ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"scope before", "neighbour", "target"}));
}

TEST(ScopedSchedulerTest, CloseWaitsForTheScopesRunningItemOnARealQueue)
{
    SerialQueue queue("com.murmo.test.scope");
    ScopedScheduler scope(queue);
    std::atomic<bool> started{false}, finished{false};
    std::atomic<int> after{0};
    // The running item ends only once close() has begun; the items behind it stay out.
    scope.post([&] {
        started = true;
        while (!scope.isClosed())
            std::this_thread::sleep_for(1ms);
        finished = true;
    });
    for (int i = 0; i < 100; ++i)
        scope.post([&] { ++after; });
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    scope.close();
    EXPECT_TRUE(finished.load());
    scope.post([&] { ++after; });
    queue.sync([] {});
    EXPECT_EQ(after.load(), 0);
    bool targetRuns = false;
    queue.sync([&] { targetRuns = true; });
    EXPECT_TRUE(targetRuns);
}
