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

TEST(CurrentValueSubjectTest, ANewSubscriberGetsTheCurrentValueFirstThenEveryLaterOne)
{
    CurrentValueSubject<int> subject(0);
    subject.send(7);
    ManualScheduler s;
    std::vector<int> queued;
    std::vector<int> direct;
    auto onScheduler = subject.subscribe(s, [&](const int& v) { queued.push_back(v); });
    auto synchronous = subject.subscribe([&](const int& v) { direct.push_back(v); });
    EXPECT_EQ(direct, std::vector<int>{7});  // inside subscribe()
    EXPECT_TRUE(queued.empty());              // on the subscriber's scheduler
    subject.send(8);
    subject.send(8);  // every value, also a repeated one
    s.runUntilIdle();
    EXPECT_EQ(queued, (std::vector<int>{7, 8, 8}));
    EXPECT_EQ(direct, (std::vector<int>{7, 8, 8}));
    EXPECT_EQ(subject.value(), 8);

    // A subscription cancelled before its scheduler ran gets not even the current value.
    std::vector<int> late;
    auto cancelled = subject.subscribe(s, [&](const int& v) { late.push_back(v); });
    cancelled.cancel();
    s.runUntilIdle();
    EXPECT_TRUE(late.empty());
}
