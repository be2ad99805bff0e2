// The event queue behind the virtual clock.
#include "sim/machine/clock.h"

#include <stdexcept>
#include <string>

namespace sim {

Clock::EventId Clock::schedule(SimTime at, std::function<void()> action)
{
    if (at < now_) at = now_;
    EventId id = nextId_++;
    events_.emplace(Key{at, id}, std::move(action));
    timeOf_.emplace(id, at);
    if (at < nextDue_) nextDue_ = at;
    return id;
}

bool Clock::cancel(EventId id)
{
    auto time = timeOf_.find(id);
    if (time == timeOf_.end()) return false;
    events_.erase(Key{time->second, id});
    timeOf_.erase(time);
    refreshNextDue();
    return true;
}

void Clock::refreshNextDue()
{
    nextDue_ = events_.empty() ? kNever : events_.begin()->first.at;
}

void Clock::runDueUntil(SimTime target)
{
    SimTime instant = kNever;
    std::uint64_t atInstant = 0;
    while (!events_.empty()) {
        auto first = events_.begin();
        if (first->first.at > target) break;
        SimTime at = first->first.at;
        // The action leaves the queue before it runs: it may schedule, cancel or charge time.
        std::function<void()> action = std::move(first->second);
        timeOf_.erase(first->first.id);
        events_.erase(first);
        refreshNextDue();
        if (at > now_) now_ = at;
        if (at == instant) {
            if (++atInstant > kLivelockEvents) {
                throw std::logic_error("clock: events keep rescheduling at t=" + std::to_string(at) +
                                       " ns; simulated time cannot move on");
            }
        } else {
            instant = at;
            atInstant = 1;
        }
        ++eventsRun_;
        action();
    }
    if (target > now_) now_ = target;
}

bool Clock::runNextEvent()
{
    if (events_.empty()) return false;
    runDueUntil(nextDue_);
    return true;
}

}  // namespace sim
