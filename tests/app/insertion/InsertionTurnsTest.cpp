#include "app/insertion/InsertionTurns.h"

#include "core/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace murmo {
namespace {

// Insertions whose outcomes come later, as a paste's does: each starts only once the one before
// has ended, in the order they were asked for, and a turn ended twice frees only one place.
TEST(InsertionTurnsTest, EachTurnStartsOnceTheOneBeforeHasEndedInOrder)
{
    ManualScheduler scheduler;
    InsertionTurns turns(scheduler);
    QStringList started;
    std::vector<InsertionTurns::EndTurn> ends;
    const auto insertion = [&](const QString& name) {
        return [&, name](InsertionTurns::EndTurn end) {
            started << name;
            ends.push_back(std::move(end));
        };
    };
    EXPECT_TRUE(turns.take(insertion("first")));
    EXPECT_FALSE(turns.take(insertion("second")));
    EXPECT_FALSE(turns.take(insertion("third")));
    EXPECT_EQ(started, QStringList{"first"});
    EXPECT_TRUE(turns.isBusy());

    ends[0]();
    ends[0]();  // a late second report of the same outcome
    // The next turn starts after the step that ended this one.
    EXPECT_EQ(started, QStringList{"first"});
    scheduler.runUntilIdle();
    EXPECT_EQ(started, (QStringList{"first", "second"}));

    ends[1]();
    scheduler.runUntilIdle();
    EXPECT_EQ(started, (QStringList{"first", "second", "third"}));
    EXPECT_TRUE(turns.isBusy());
    ends[2]();
    scheduler.runUntilIdle();
    EXPECT_FALSE(turns.isBusy());
}

// A turn that ends while it starts (a text that went in by accessibility at once) lets the next
// one start without recursion into it.
TEST(InsertionTurnsTest, ATurnEndedAtItsStartLetsTheNextOneFollow)
{
    ManualScheduler scheduler;
    InsertionTurns turns(scheduler);
    int depth = 0;
    int deepest = 0;
    int done = 0;
    const auto atOnce = [&](InsertionTurns::EndTurn end) {
        ++depth;
        deepest = std::max(deepest, depth);
        end();
        ++done;
        --depth;
    };
    for (int i = 0; i < 5; ++i)
        turns.take(atOnce);
    scheduler.runUntilIdle();
    EXPECT_EQ(done, 5);
    EXPECT_EQ(deepest, 1);
    EXPECT_FALSE(turns.isBusy());
}

TEST(InsertionTurnsTest, AnEndAfterTheQueueIsGoneDoesNothing)
{
    ManualScheduler scheduler;
    InsertionTurns::EndTurn kept;
    {
        InsertionTurns turns(scheduler);
        turns.take([&](InsertionTurns::EndTurn end) { kept = std::move(end); });
    }
    kept();
    scheduler.runUntilIdle();
}

}  // namespace
}  // namespace murmo
