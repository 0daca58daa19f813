#include "shell/AfterFinalTexts.h"

#include "core/ManualScheduler.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace murmo {
namespace {

// Pastes of the most recent note asked for around a dictation's end, on virtual time: when each
// runs, given when the dictation's final text comes.
TEST(AfterFinalTextsTest, WorkWaitsForTheFinalTextAtMostItsLimitAndKeepsItsOrder)
{
    constexpr double limit = 10.0;
    struct Case {
        const char* name;
        std::optional<double> finalAt;  // none: due for ever; 0: none due when asked
        std::vector<double> askedAt;
        std::vector<double> ranAt;      // in the order asked
    };
    const Case cases[] = {
        {"no final due: at once", 0.0, {0.0}, {0.0}},
        {"final due: right after it comes", 1.0, {0.0}, {1.0}},
        {"two asked while due: both after it, in order", 2.0, {0.0, 0.5}, {2.0, 2.0}},
        {"a final that never comes: each at its limit", std::nullopt, {0.0, 3.0}, {limit, 3.0 + limit}},
        {"asked after the final: at once", 1.0, {1.5}, {1.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualScheduler scheduler;
        const auto due = [&] { return !c.finalAt || (*c.finalAt > 0 && scheduler.now() < seconds(*c.finalAt)); };
        AfterFinalTexts gate(scheduler, due, limit);
        std::vector<std::optional<double>> ran(c.askedAt.size());
        std::vector<int> order;
        for (std::size_t i = 0; i < c.askedAt.size(); ++i) {
            scheduler.postAfter(seconds(c.askedAt[i]), [&, i] {
                gate.run([&, i] {
                    ran[i] = std::chrono::duration<double>(scheduler.now()).count();
                    order.push_back(static_cast<int>(i));
                });
            }).detach();
        }
        scheduler.advanceSeconds(30);
        for (std::size_t i = 0; i < c.askedAt.size(); ++i) {
            ASSERT_TRUE(ran[i].has_value()) << i;
            EXPECT_NEAR(*ran[i], c.ranAt[i], AfterFinalTexts::pollInterval + 0.001) << i;
        }
        for (std::size_t i = 1; i < order.size(); ++i)
            EXPECT_LT(order[i - 1], order[i]);
        EXPECT_FALSE(gate.isWaiting());
    }
}

}  // namespace
}  // namespace murmo
