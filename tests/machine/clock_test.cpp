#include "sim/machine/clock.h"

#include "allocation_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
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
    EXPECT_EQ(log.entries, (Entries{{"first", 100}, {"second", 100}, {"same-instant", 100}, {"later-in-window", 150}}));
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

// One instant that events reach from every side: a batch scheduled long before (far enough,
// for the longer leads, to wait in the heap beyond the wheel), events an earlier event adds,
// events the top level adds once the instant is near, events the first events of the instant
// add for their own time and for a time already past, and one that charges time itself.
// Cancels hit each of those sources. Whatever the lead and wherever the instant falls round
// the wheel, the survivors run in the order they were scheduled.
TEST(Clock, EqualTimeEventsRunInScheduleOrderFromEverySourceAndEveryLead)
{
    constexpr SimTime kWheel = Clock::kWheelSize;
    const SimTime leads[] = {2, 3, 100, kWheel - 1, kWheel, kWheel + 1, 2 * kWheel, 3 * kWheel + 7, kSecond};
    const SimTime starts[] = {1000, 5 * kWheel - 3, 7 * kWheel - 1};
    for (SimTime start : starts) {
        for (SimTime lead : leads) {
            SCOPED_TRACE("start " + std::to_string(start) + ", lead " + std::to_string(lead));
            Clock clock;
            Log log;
            std::vector<std::pair<std::string, bool>> cancels;
            auto cancel = [&](const std::string& what, Clock::EventId id) {
                cancels.emplace_back(what, clock.cancel(id));
            };
            clock.advance(start);
            const SimTime at = start + lead;
            const SimTime middle = start + lead / 2;
            Clock::EventId p2 = 0;
            Clock::EventId e4 = 0;
            clock.schedule(at, [&] {
                log.entries.emplace_back("e1", clock.now());
                clock.scheduleIn(0, log.note(clock, "s1"));
                clock.schedule(clock.now() - 500, log.note(clock, "s2"));
                cancel("p2", p2);
                cancel("e4 while e1 runs", e4);
            });
            Clock::EventId e2 = clock.schedule(at, log.note(clock, "e2"));
            Clock::EventId e3 = clock.schedule(at, log.note(clock, "e3"));
            e4 = clock.schedule(at, log.note(clock, "e4"));
            clock.schedule(at, [&] {
                log.entries.emplace_back("e5", clock.now());
                clock.scheduleIn(0, log.note(clock, "s3"));
                clock.advance(0);  // runs the rest of the instant, s3 last, before e5 returns
                log.entries.emplace_back("e5 after its advance", clock.now());
            });
            cancel("e2", e2);
            clock.schedule(middle, [&] {
                log.entries.emplace_back("middle", clock.now());
                clock.schedule(at, log.note(clock, "p1"));
                cancel("e3", e3);
                p2 = clock.schedule(at, log.note(clock, "p2"));
                Clock::EventId p3 = clock.schedule(at, log.note(clock, "p3"));
                cancel("p3", p3);
                clock.schedule(at + 1, log.note(clock, "after"));
            });
            Clock::EventId x = clock.schedule(at, log.note(clock, "x"));
            EXPECT_EQ(clock.nextEventTime(), middle);

            clock.advance(middle - clock.now());
            EXPECT_EQ(clock.nextEventTime(), at);
            clock.schedule(at, log.note(clock, "l1"));
            cancel("x", x);
            cancel("e3 again", e3);
            if (at - 1 > clock.now()) clock.advance(at - 1 - clock.now());
            clock.schedule(at, log.note(clock, "l2"));
            EXPECT_EQ(clock.nextEventTime(), at);
            EXPECT_EQ(clock.pendingEvents(), 8u) << "e1, e4, e5, p1, p2, l1, l2 and after";

            clock.advance(at - clock.now());
            EXPECT_EQ(clock.nextEventTime(), at + 1);
            clock.advance(10);
            EXPECT_EQ(log.entries, (Entries{{"middle", middle},
                                            {"e1", at},
                                            {"e5", at},
                                            {"p1", at},
                                            {"l1", at},
                                            {"l2", at},
                                            {"s1", at},
                                            {"s2", at},
                                            {"s3", at},
                                            {"e5 after its advance", at},
                                            {"after", at + 1}}));
            EXPECT_EQ(cancels, (std::vector<std::pair<std::string, bool>>{{"e2", true},
                                                                          {"e3", true},
                                                                          {"p3", true},
                                                                          {"x", true},
                                                                          {"e3 again", false},
                                                                          {"p2", true},
                                                                          {"e4 while e1 runs", true}}));
            EXPECT_FALSE(clock.hasEvents());
        }
    }
}

// The rules stated plainly, for the queue to be checked against: every pending event in one
// list, and the first by (time, schedule order) runs next.
class PlainClock {
public:
    using EventId = std::uint64_t;

    SimTime now() const { return now_; }
    std::size_t pendingEvents() const { return pending_.size(); }
    SimTime nextEventTime() const { return pending_.empty() ? kNever : first()->at; }

    EventId schedule(SimTime at, std::function<void()> action)
    {
        pending_.push_back({std::max(at, now_), ++lastId_, std::move(action)});
        return lastId_;
    }
    bool cancel(EventId id)
    {
        auto event = std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
        if (event == pending_.end()) return false;
        pending_.erase(event);
        return true;
    }
    void advance(SimTime dt)
    {
        const SimTime target = now_ + dt;
        while (!pending_.empty() && first()->at <= target) {
            Pending event = std::move(*first());
            pending_.erase(first());
            now_ = std::max(now_, event.at);
            event.action();
        }
        now_ = std::max(now_, target);
    }
    bool runNextEvent()
    {
        if (pending_.empty()) return false;
        advance(first()->at - now_);
        return true;
    }

private:
    struct Pending {
        SimTime at;
        EventId id;  // ids grow in schedule order
        std::function<void()> action;
    };
    std::vector<Pending>::const_iterator first() const
    {
        return std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
            return std::pair(a.at, a.id) < std::pair(b.at, b.id);
        });
    }
    std::vector<Pending>::iterator first()
    {
        return pending_.begin() + (std::as_const(*this).first() - pending_.cbegin());
    }

    SimTime now_ = 0;
    EventId lastId_ = 0;
    std::vector<Pending> pending_;
};

// What one clock did under a seeded load: each record is an event that ran (or, with event
// -1, the state after a step of the top level), with what the clock said at that moment.
struct Record {
    int event;
    SimTime now;
    SimTime next;
    std::size_t pending;
    int cancelled;  // the event a cancel named (-1: none) and what the cancel returned
    bool cancelResult;
    bool operator==(const Record&) const = default;
};

// Events whose behaviour follows from their number alone, so that two clocks that keep the
// same rules see the same load: each adds up to two events at times near and far, on shared
// grid times and in the past, may cancel any event ever scheduled (pending, running, run or
// cancelled) and may charge time itself.
template <typename ClockType>
class SeededLoad {
public:
    explicit SeededLoad(std::uint32_t seed) : seed_(seed) {}

    std::vector<Record> run()
    {
        for (int step = 0; step < kSteps; ++step) {
            const int self = kTopLevel + step;
            add(self, 0);
            if (draw(self, 1) % 2 == 0) add(self, 2);
            const int victim = draw(self, 3) % 3 == 0 ? pickVictim(self) : -1;
            const bool result = victim >= 0 && clock_.cancel(ids_[static_cast<std::size_t>(victim)]);
            if (draw(self, 4) % 5 == 0) {
                clock_.runNextEvent();
            } else {
                clock_.advance(advanceFor(draw(self, 5)));
            }
            records_.push_back({-1, clock_.now(), clock_.nextEventTime(), clock_.pendingEvents(), victim, result});
        }
        return records_;
    }

private:
    static constexpr int kSteps = 3000;
    static constexpr int kTopLevel = 1 << 20;
    static constexpr std::size_t kMostEvents = 40000;

    std::uint32_t draw(int who, int what) const
    {
        std::uint32_t h = seed_ * 0x9E3779B1u ^ static_cast<std::uint32_t>(who) * 0x85EBCA77u ^
                          static_cast<std::uint32_t>(what) * 0xC2B2AE3Du;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        h *= 0x297A2D39u;
        return h ^ (h >> 15);
    }

    SimTime timeFor(std::uint32_t h) const
    {
        const SimTime now = clock_.now();
        const SimTime wheel = Clock::kWheelSize;
        const auto value = static_cast<SimTime>(h >> 3);
        switch (h % 8) {
        case 0: return now;
        case 1: return now - 1 - value % 50;  // already past
        case 2: return now + value % 8;  // the next few instants
        case 3: return now + wheel - 2 + value % 5;  // about the wheel's reach
        case 4: return (now / 256 + 1 + value % 6) * 256;  // shared near grid times
        case 5: return (now / 4096 + 1 + value % 3) * 4096;  // shared far grid times
        case 6: return now + 100 + value % 900;
        default: return now + 5000 + value % 3 * wheel;  // far
        }
    }
    static SimTime advanceFor(std::uint32_t h)
    {
        const SimTime steps[] = {0, 1, 5, 64, 300, Clock::kWheelSize, 2500, 9000};
        return steps[h % 8];
    }
    int pickVictim(int who) const { return static_cast<int>(draw(who, 6) % ids_.size()); }

    void add(int parent, int what)
    {
        if (ids_.size() >= kMostEvents) return;
        const int number = static_cast<int>(ids_.size());
        const SimTime at = timeFor(draw(parent, what));
        ids_.push_back(0);
        ids_.back() = clock_.schedule(at, [this, number] { ran(number); });
    }

    void ran(int number)
    {
        const std::uint32_t children[] = {0, 1, 1, 2};
        for (std::uint32_t child = 0; child < children[draw(number, 0) % 4]; ++child) {
            add(number, 1 + static_cast<int>(child));
        }
        const int victim = draw(number, 3) % 3 == 0 ? pickVictim(number) : -1;
        const bool result = victim >= 0 && clock_.cancel(ids_[static_cast<std::size_t>(victim)]);
        records_.push_back({number, clock_.now(), clock_.nextEventTime(), clock_.pendingEvents(), victim, result});
        if (depth_ < 3 && draw(number, 4) % 12 == 0) {
            ++depth_;
            clock_.advance(advanceFor(draw(number, 5)));
            --depth_;
        }
    }

    std::uint32_t seed_;
    ClockType clock_;
    std::vector<typename ClockType::EventId> ids_;
    std::vector<Record> records_;
    int depth_ = 0;
};

TEST(Clock, RunsASeededNestedLoadExactlyAsThePlainRulesDo)
{
    for (std::uint32_t seed : {1u, 2u, 3u, 77u, 4096u, 0xC0FFEEu}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Record> expected = SeededLoad<PlainClock>(seed).run();
        const std::vector<Record> got = SeededLoad<Clock>(seed).run();
        const auto ran = std::count_if(expected.begin(), expected.end(), [](const Record& r) { return r.event >= 0; });
        ASSERT_GT(ran, 10000) << "the load keeps the queue busy";
        const auto differs = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
        if (differs.first != expected.end() || differs.second != got.end()) {
            const auto at = differs.first - expected.begin();
            ADD_FAILURE() << "record " << at << " of " << expected.size() << " differs";
            if (differs.first != expected.end() && differs.second != got.end()) {
                const Record& want = *differs.first;
                const Record& have = *differs.second;
                ADD_FAILURE() << "expected event " << want.event << " at " << want.now << " (next " << want.next
                              << ", pending " << want.pending << ", cancel " << want.cancelled << "="
                              << want.cancelResult << "), got event " << have.event << " at " << have.now << " (next "
                              << have.next << ", pending " << have.pending << ", cancel " << have.cancelled << "="
                              << have.cancelResult << ")";
            }
        }
    }
}

// Once the queue has grown to its largest size, running, re-arming, scheduling far and
// cancelling allocate nothing, whether the heap of far events stays empty, empties and
// refills with every event, or feeds events into the wheel; a callable too large to keep
// inline is the one exception, and shows that the count works.
TEST(Clock, AWarmQueueAllocatesNothingPerEvent)
{
    struct Load {
        const char* name;
        bool rearm;  // every event cancels and re-arms one time-out a second away
        bool farEvents;  // a third of the events also replace an event beyond the wheel
    };
    const Load loads[] = {{"chains alone", false, false},
                          {"a time-out re-armed per event", true, false},
                          {"events from beyond the wheel", false, true},
                          {"both", true, true}};
    for (const Load& load : loads) {
        SCOPED_TRACE(load.name);
        Clock clock;
        Clock::EventId timeout = 0;
        Clock::EventId far = 0;
        struct Chain {
            Clock* clock;
            Clock::EventId* timeout;
            Clock::EventId* far;
            SimTime period;
            Load load;
            void operator()() const
            {
                if (load.rearm) {
                    clock->cancel(*timeout);
                    *timeout = clock->scheduleIn(kSecond, [] {});
                }
                if (load.farEvents && period % 3 == 0) {
                    clock->cancel(*far);
                    *far = clock->scheduleIn(Clock::kWheelSize + period * 10, [] {});
                }
                clock->scheduleIn(period, *this);
            }
        };
        for (int chain = 0; chain < 16; ++chain) {
            clock.scheduleIn(chain, Chain{&clock, &timeout, &far, 40 + 13 * chain, load});
        }
        clock.advance(kMillisecond);

        const std::uint64_t before = clock.eventsRun();
        allocations::start();
        clock.advance(5 * kMillisecond);
        const std::uint64_t whileRunning = allocations::counted();
        std::array<std::uint32_t, 32> payload{};
        clock.scheduleIn(1, [payload] { (void)payload; });
        const std::uint64_t withLargeCallable = allocations::counted();
        allocations::stop();

        EXPECT_GT(clock.eventsRun() - before, 50'000u);
        EXPECT_EQ(whileRunning, 0u);
        EXPECT_EQ(withLargeCallable, 1u);
    }
}

}  // namespace
}  // namespace sim
