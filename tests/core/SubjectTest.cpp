#include "core/ManualScheduler.h"
#include "core/QtScheduler.h"
#include "core/Subject.h"
#include "support/QtTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace murmo;
using namespace std::chrono_literals;

TEST(SubjectTest, DeliversOnTheSubscribersScheduler)
{
    Subject<int> subject;
    ManualScheduler s;
    std::vector<int> got;
    auto sub = subject.subscribe(s, [&](const int& v) { got.push_back(v); });
    subject.send(1);
    subject.send(2);
    EXPECT_TRUE(got.empty());
    s.runUntilIdle();
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(SubjectTest, NothingIsDeliveredAfterCancelNotEvenWhatWasQueued)
{
    Subject<int> subject;
    ManualScheduler s;
    std::vector<int> got;
    auto sub = subject.subscribe(s, [&](const int& v) { got.push_back(v); });
    subject.send(1);
    sub.cancel();
    subject.send(2);
    s.runUntilIdle();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(SubjectTest, HandlerMayCancelItsOwnSubscription)
{
    Subject<int> subject;
    std::vector<int> got;
    Subscription sub;
    sub = subject.subscribe([&](const int& v) {
        got.push_back(v);
        sub.cancel();
    });
    subject.send(1);
    subject.send(2);
    EXPECT_EQ(got, (std::vector<int>{1}));
}

TEST(SubjectTest, SubscriptionMayOutliveTheSubject)
{
    Subscription sub;
    {
        Subject<int> subject;
        sub = subject.subscribe([](const int&) {});
    }
    EXPECT_TRUE(sub.isActive());
    sub.cancel();
    EXPECT_FALSE(sub.isActive());
}

TEST(SubjectTest, CancelOnOneThreadStopsDeliveryFromAnotherAtOnce)
{
    Subject<int> subject;
    SerialQueue receiver("com.murmo.test.receiver");
    std::atomic<int> afterCancel{0};
    std::atomic<bool> cancelled{false};
    std::atomic<int> received{0};
    auto sub = subject.subscribe(receiver, [&](const int&) {
        if (cancelled)
            ++afterCancel;
        ++received;
    });
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop)
            subject.send(1);
    });
    ASSERT_TRUE(test::waitUntil([&] { return received.load() > 100; }));
    sub.cancel();
    cancelled = true;
    receiver.sync([] {});  // everything that was queued has had its chance to run
    stop = true;
    sender.join();
    receiver.sync([] {});
    EXPECT_EQ(afterCancel.load(), 0);
}
