// The one virtual clock and its event queue. Time only moves when something charges it (a
// bus cycle, a stall) or when an idle system jumps to its next event. Events that fall due
// while time is charged run in time order, each with now() equal to its own time; events of
// the same time run in the order they were scheduled, and an event scheduled by another
// event for the current time runs in the same pass.
//
// Choices: an event scheduled for a time already past runs at now() (time never goes back);
// an event that charges time itself (a nested advance) runs the events that fall due on the
// way and the outer pass never moves time back; a chain of events that keeps rescheduling at
// the same instant is a model fault and ends in std::logic_error after kLivelockEvents runs
// at that instant, rather than hanging the run.
#pragma once

#include "sim/machine/sim_time.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace sim {

class Clock {
public:
    using EventId = std::uint64_t;

    // Events run at one instant before the clock calls it a livelock.
    static constexpr std::uint64_t kLivelockEvents = 10'000'000;

    SimTime now() const { return now_; }

    // Charge dt of simulated time, running every event that falls due on the way.
    void advance(SimTime dt)
    {
        SimTime target = now_ + dt;
        if (target >= nextDue_) {
            runDueUntil(target);
        } else {
            now_ = target;
        }
    }

    EventId schedule(SimTime at, std::function<void()> action);
    EventId scheduleIn(SimTime delay, std::function<void()> action) { return schedule(now_ + delay, std::move(action)); }
    // False when the event has already run, was cancelled or never existed.
    bool cancel(EventId id);

    bool hasEvents() const { return !events_.empty(); }
    std::size_t pendingEvents() const { return events_.size(); }
    SimTime nextEventTime() const { return nextDue_; }
    std::uint64_t eventsRun() const { return eventsRun_; }

    // Jump to the next event and run it (and every other event of that same time).
    // Returns false when the queue is empty.
    bool runNextEvent();

private:
    void runDueUntil(SimTime target);
    void refreshNextDue();

    struct Key {
        SimTime at;
        EventId id;
        bool operator<(const Key& other) const { return at != other.at ? at < other.at : id < other.id; }
    };

    SimTime now_ = 0;
    SimTime nextDue_ = kNever;
    EventId nextId_ = 1;
    std::uint64_t eventsRun_ = 0;
    std::map<Key, std::function<void()>> events_;
    std::map<EventId, SimTime> timeOf_;
};

}  // namespace sim
