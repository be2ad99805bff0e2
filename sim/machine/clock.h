// The one virtual clock and its event queue. Time only moves when something charges it (a
// bus cycle, a stall) or when an idle system jumps to its next event. Events that fall due
// while time is charged run in time order, each with now() equal to its own time; events of
// the same time run in the order they were scheduled.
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
    bool cancel(EventId id);

    bool hasEvents() const { return !events_.empty(); }
    SimTime nextEventTime() const { return nextDue_; }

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
    std::map<Key, std::function<void()>> events_;
    std::map<EventId, SimTime> timeOf_;
};

}  // namespace sim
