// When the window stands in for a missing status item: after the grace a panel gets, and never
// while a dictation is under way.
#include "shell/StatusAreaStandIn.h"

#include "core/ManualScheduler.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

class StatusAreaStandInTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    bool dictating = false;
    int shown = 0;
    StatusAreaStandIn standIn{scheduler, {[this] { return dictating; }, [this] { ++shown; }}};
};

TEST_F(StatusAreaStandInTest, AMissingStatusAreaIsStoodInForAfterTheGraceAndAPanelThatComesInTimeIsNot)
{
    standIn.statusAreaChanged(false);
    scheduler.advanceSeconds(StatusAreaStandIn::gracePeriod - 0.1);
    EXPECT_EQ(shown, 0);
    scheduler.advanceSeconds(0.2);
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(standIn.isPending());

    standIn.statusAreaChanged(false);
    scheduler.advanceSeconds(1);
    standIn.statusAreaChanged(true);  // the panel started a moment after Murmo
    scheduler.advanceSeconds(10);
    EXPECT_EQ(shown, 1);
}

// A window appearing mid-dictation takes the focus from the field the text is meant for.
TEST_F(StatusAreaStandInTest, TheWindowWaitsForTheDictationToEnd)
{
    standIn.statusAreaChanged(false);
    dictating = true;
    scheduler.advanceSeconds(StatusAreaStandIn::gracePeriod + 30);
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(standIn.isPending());
    dictating = false;
    scheduler.advanceSeconds(StatusAreaStandIn::busyPollInterval);
    EXPECT_EQ(shown, 1);
    scheduler.advanceSeconds(30);
    EXPECT_EQ(shown, 1);

    // Asked at once (the setup just ended) while a dictation runs: the same wait.
    dictating = true;
    standIn.showWhenIdle();
    EXPECT_EQ(shown, 1);
    dictating = false;
    scheduler.advanceSeconds(StatusAreaStandIn::busyPollInterval);
    EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace murmo
