// A model's events: what a reset or the model's end takes off the clock, and what it leaves.
#include "sim/boards/common/model_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace boards_test {
namespace {

using sim::Clock;
using sim::kMicrosecond;
using sim::boards::ModelEvents;

class ModelEventsTest : public ::testing::Test {
protected:
    void runAll()
    {
        while (clock.hasEvents()) clock.runNextEvent();
    }

    Clock clock;
    std::vector<int> ran;
};

TEST_F(ModelEventsTest, CancelAllTakesEveryPendingEventOffTheClockAndLaterOnesStillRun)
{
    ModelEvents events(clock);
    events.after(1 * kMicrosecond, [this] { ran.push_back(1); });
    events.after(2 * kMicrosecond, [this] { ran.push_back(2); });
    clock.advance(1 * kMicrosecond);
    events.cancelAll();
    EXPECT_EQ(clock.pendingEvents(), 0u);
    events.after(1 * kMicrosecond, [this] { ran.push_back(3); });
    runAll();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST_F(ModelEventsTest, AModelThatIsGoneLeavesNoEventBehind)
{
    auto events = std::make_unique<ModelEvents>(clock);
    events->after(1 * kMicrosecond, [this] { ran.push_back(1); });
    events->at(5 * kMicrosecond, [this] { ran.push_back(2); });
    events.reset();
    EXPECT_EQ(clock.pendingEvents(), 0u);
    runAll();
    EXPECT_TRUE(ran.empty());
}

TEST_F(ModelEventsTest, CancelTakesOneEventAndIsFalseOnceItRan)
{
    ModelEvents events(clock);
    const Clock::EventId first = events.after(1 * kMicrosecond, [this] { ran.push_back(1); });
    const Clock::EventId second = events.after(2 * kMicrosecond, [this] { ran.push_back(2); });
    EXPECT_TRUE(events.cancel(second));
    EXPECT_FALSE(events.cancel(second));
    runAll();
    EXPECT_FALSE(events.cancel(first));
    EXPECT_EQ(ran, (std::vector<int>{1}));
}

// An event that schedules the next one and a reset from inside an event: the running event
// is no longer pending, so the reset takes only what is still to come.
TEST_F(ModelEventsTest, AnEventMayResetTheModelThatScheduledIt)
{
    ModelEvents events(clock);
    events.after(3 * kMicrosecond, [this] { ran.push_back(3); });
    events.after(1 * kMicrosecond, [&] {
        ran.push_back(1);
        events.cancelAll();
        events.after(1 * kMicrosecond, [this] { ran.push_back(2); });
    });
    runAll();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace boards_test
