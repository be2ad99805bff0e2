#include "sim/machine/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sim {
namespace {

// What ran, and what the clock said when it did.
struct Log {
    std::vector<std::pair<std::string, SimTime>> entries;
    std::function<void()> note(Clock& clock, std::string what)
    {
        return [this, &clock, what] { entries.emplace_back(what, clock.now()); };
    }
};

using Entries = std::vector<std::pair<std::string, SimTime>>;

TEST(Clock, EventsRunInTimeOrderThenScheduleOrderEachAtItsOwnTime)
{
    Clock clock;
    Log log;
    clock.schedule(300, log.note(clock, "c"));
    clock.schedule(100, log.note(clock, "a1"));
    clock.schedule(200, log.note(clock, "b"));
    clock.schedule(100, log.note(clock, "a2"));
    clock.schedule(100, log.note(clock, "a3"));

    clock.advance(250);
    EXPECT_EQ(log.entries, (Entries{{"a1", 100}, {"a2", 100}, {"a3", 100}, {"b", 200}}));
    EXPECT_EQ(clock.now(), 250);
    EXPECT_EQ(clock.nextEventTime(), 300);

    // The target time itself is due.
    clock.advance(50);
    EXPECT_EQ(log.entries.back(), (std::pair<std::string, SimTime>{"c", 300}));
    EXPECT_FALSE(clock.hasEvents());
    EXPECT_EQ(clock.nextEventTime(), kNever);
}

TEST(Clock, EventsScheduledByAnEventJoinTheSamePassWhenDue)
{
    Clock clock;
    Log log;
    clock.schedule(100, [&] {
        log.entries.emplace_back("first", clock.now());
        clock.scheduleIn(0, log.note(clock, "same-instant"));
        clock.scheduleIn(50, log.note(clock, "later-in-window"));
        clock.scheduleIn(500, log.note(clock, "beyond"));
    });
    clock.schedule(100, log.note(clock, "second"));

    clock.advance(200);
    EXPECT_EQ(log.entries,
              (Entries{{"first", 100}, {"second", 100}, {"same-instant", 100}, {"later-in-window", 150}}));
    EXPECT_EQ(clock.now(), 200);
    EXPECT_EQ(clock.nextEventTime(), 600);
}

TEST(Clock, CancelledEventsNeverRunAndTheNextDueTimeFollows)
{
    Clock clock;
    Log log;
    Clock::EventId early = clock.schedule(100, log.note(clock, "early"));
    clock.schedule(400, log.note(clock, "late"));
    Clock::EventId victim = 0;
    clock.schedule(200, [&] { EXPECT_TRUE(clock.cancel(victim)); });
    victim = clock.schedule(300, log.note(clock, "victim"));

    EXPECT_TRUE(clock.cancel(early));
    EXPECT_FALSE(clock.cancel(early)) << "an event cancels once";
    EXPECT_FALSE(clock.cancel(12345)) << "an unknown id";
    EXPECT_EQ(clock.nextEventTime(), 200);

    clock.advance(1000);
    EXPECT_EQ(log.entries, (Entries{{"late", 400}}));
}

TEST(Clock, RunNextEventJumpsAnIdleSystemToItsNextInstant)
{
    Clock clock;
    Log log;
    clock.advance(10);
    clock.schedule(5 * kSecond, log.note(clock, "a"));
    clock.schedule(5 * kSecond, [&] {
        log.entries.emplace_back("b", clock.now());
        clock.scheduleIn(0, log.note(clock, "b-follow-up"));
        clock.scheduleIn(1, log.note(clock, "next-instant"));
    });

    ASSERT_TRUE(clock.runNextEvent());
    EXPECT_EQ(clock.now(), 5 * kSecond);
    EXPECT_EQ(log.entries, (Entries{{"a", 5 * kSecond}, {"b", 5 * kSecond}, {"b-follow-up", 5 * kSecond}}));

    ASSERT_TRUE(clock.runNextEvent());
    EXPECT_EQ(clock.now(), 5 * kSecond + 1);
    EXPECT_FALSE(clock.runNextEvent());
    EXPECT_EQ(clock.now(), 5 * kSecond + 1);
}

TEST(Clock, AdvanceRunsEveryPeriodOfASelfReschedulingEvent)
{
    Clock clock;
    int ticks = 0;
    std::function<void()> tick = [&] {
        ++ticks;
        EXPECT_EQ(clock.now(), ticks * kMicrosecond);
        clock.scheduleIn(kMicrosecond, tick);
    };
    clock.schedule(kMicrosecond, tick);

    // One advance across many periods, then many small ones that straddle periods.
    clock.advance(kMillisecond);
    EXPECT_EQ(ticks, 1000);
    for (int i = 0; i < 3000; ++i) clock.advance(333);
    EXPECT_EQ(clock.now(), kMillisecond + 999 * kMicrosecond);
    EXPECT_EQ(ticks, 1999);
}

TEST(Clock, AnEventReschedulingAtItsOwnInstantForeverIsReportedNotHung)
{
    Clock clock;
    std::function<void()> spin = [&] { clock.scheduleIn(0, spin); };
    clock.schedule(10, spin);
    EXPECT_THROW(clock.advance(20), std::logic_error);
}

TEST(Clock, TimeNeverGoesBack)
{
    Clock clock;
    Log log;
    clock.advance(1000);
    clock.schedule(10, log.note(clock, "past"));
    // An event that charges time itself (a model that stalls) runs what falls due on the
    // way; the outer pass then continues from the later time.
    clock.schedule(1500, [&] { clock.advance(2000); });
    clock.schedule(2500, log.note(clock, "during-nested"));
    clock.schedule(1800, log.note(clock, "overtaken"));

    clock.advance(1);
    EXPECT_EQ(log.entries, (Entries{{"past", 1000}}));
    clock.advance(1000);
    EXPECT_EQ(log.entries, (Entries{{"past", 1000}, {"overtaken", 1800}, {"during-nested", 2500}}));
    EXPECT_EQ(clock.now(), 3500);
}

// The heap against a plain reference: a seeded mix of schedules at few distinct times (so
// that equal times are common), cancels and runs must keep the order "time, then schedule
// order" exactly.
TEST(Clock, ScheduleCancelAndRunKeepTimeThenScheduleOrderUnderChurn)
{
    Clock clock;
    std::vector<std::pair<SimTime, int>> ran;
    std::vector<std::pair<std::pair<SimTime, int>, Clock::EventId>> live;
    std::uint32_t seed = 12345;
    auto random = [&](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    int number = 0;
    for (int step = 0; step < 5000; ++step) {
        if (live.empty() || random(3) != 0) {
            SimTime at = clock.now() + static_cast<SimTime>(random(8)) * 10;
            int n = number++;
            Clock::EventId id = clock.schedule(at, [&ran, &clock, n] { ran.emplace_back(clock.now(), n); });
            live.push_back({{at, n}, id});
        } else {
            std::size_t pick = random(static_cast<std::uint32_t>(live.size()));
            EXPECT_TRUE(clock.cancel(live[pick].second));
            EXPECT_FALSE(clock.cancel(live[pick].second));
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick));
        }
        if (random(50) == 0) {
            SimTime until = clock.now() + static_cast<SimTime>(random(40));
            std::vector<std::pair<SimTime, int>> due;
            std::erase_if(live, [&](const auto& entry) {
                if (entry.first.first > until) return false;
                due.push_back(entry.first);
                return true;
            });
            std::sort(due.begin(), due.end());
            ran.clear();
            clock.advance(until - clock.now());
            ASSERT_EQ(ran, due) << "at step " << step;
        }
    }
    EXPECT_EQ(clock.pendingEvents(), live.size());
}

TEST(Clock, TheIdOfAFinishedEventNeverCancelsTheEventThatReusesItsSlot)
{
    Clock clock;
    Log log;
    Clock::EventId first = clock.schedule(100, log.note(clock, "first"));
    clock.advance(100);
    Clock::EventId cancelled = clock.schedule(200, log.note(clock, "cancelled"));
    EXPECT_TRUE(clock.cancel(cancelled));
    Clock::EventId reuse = clock.schedule(300, log.note(clock, "reuse"));

    EXPECT_FALSE(clock.cancel(first)) << "ran already";
    EXPECT_FALSE(clock.cancel(cancelled)) << "cancelled already";
    EXPECT_NE(reuse, first);
    EXPECT_NE(reuse, cancelled);
    EXPECT_NE(reuse, Clock::EventId{0});
    clock.advance(1000);
    EXPECT_EQ(log.entries, (Entries{{"first", 100}, {"reuse", 300}}));
}

TEST(Clock, ARunningEventCannotCancelItselfAndLargeCallablesRunToo)
{
    Clock clock;
    Clock::EventId self = 0;
    bool cancelledItself = true;
    self = clock.schedule(10, [&] { cancelledItself = clock.cancel(self); });
    // A callable larger than a slot holds inline is kept apart, and runs and dies the same.
    auto shared = std::make_shared<int>(0);
    std::array<std::uint32_t, 32> payload{};
    payload[31] = 7;
    clock.schedule(20, [payload, shared] { *shared += static_cast<int>(payload[31]); });
    clock.advance(100);
    EXPECT_FALSE(cancelledItself);
    EXPECT_EQ(*shared, 7);
    EXPECT_EQ(shared.use_count(), 1) << "the event's copy was destroyed once it ran";
}

}  // namespace
}  // namespace sim
