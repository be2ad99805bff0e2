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
//
// The queue is a binary heap of (time, schedule order) over reusable slots that hold the
// events' callables: scheduling, cancelling and running an event take O(log n) and allocate
// nothing once the slots and the heap have grown to the run's largest number of pending
// events. An event id names a slot and the slot's generation, so the id of an event that
// has run or was cancelled never reaches a later event of the same slot.
#pragma once

#include "sim/machine/event_action.h"
#include "sim/machine/sim_time.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace sim {

class Clock {
public:
    using EventId = std::uint64_t;

    // Told when an event is scheduled inside a watched stretch of time.
    class ScheduleWatcher {
    public:
        virtual ~ScheduleWatcher() = default;
        virtual void scheduleWatched() = 0;
    };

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

    template <typename Action>
    EventId schedule(SimTime at, Action&& action)
    {
        if (at <= watchUntil_) fireWatch();
        const std::uint32_t slot = takeSlot();
        actionOf(slot).emplace(std::forward<Action>(action));
        return enqueue(at < now_ ? now_ : at, slot);
    }
    template <typename Action>
    EventId scheduleIn(SimTime delay, Action&& action)
    {
        return schedule(now_ + delay, std::forward<Action>(action));
    }
    // False when the event has already run (or is running), was cancelled or never existed.
    bool cancel(EventId id);

    bool hasEvents() const { return pendingEvents() != 0; }
    std::size_t pendingEvents() const { return heap_.size() - (runningAtTop_ ? 1 : 0); }
    SimTime nextEventTime() const { return nextDue_; }
    std::uint64_t eventsRun() const { return eventsRun_; }

    // The first event scheduled for `until` or earlier (from now on) calls
    // watcher.scheduleWatched() before it is queued, and ends the watch. One watch at a time.
    void watchSchedules(SimTime until, ScheduleWatcher& watcher)
    {
        watchUntil_ = until;
        watcher_ = &watcher;
    }
    void endWatch()
    {
        watchUntil_ = -1;
        watcher_ = nullptr;
    }

    // Jump to the next event and run it (and every other event of that same time).
    // Returns false when the queue is empty.
    bool runNextEvent();

private:
    static constexpr std::uint32_t kNotQueued = UINT32_MAX;
    static constexpr std::uint32_t kChunkShift = 8;  // slots' callables live in chunks of 256
    static constexpr std::uint32_t kChunkSlots = 1u << kChunkShift;

    // 16 bytes, so that four entries share a cache line, with the time in two halves: the
    // high half rarely differs, so most comparisons are two 32-bit ones on this 32-bit
    // target. `order` is the schedule order; when it would wrap, the pending entries are
    // numbered afresh in the order they already have.
    struct Entry {
        std::uint32_t atLow;
        std::uint32_t atHigh;
        std::uint32_t order;
        std::uint32_t slot;
        SimTime at() const { return static_cast<SimTime>((std::uint64_t{atHigh} << 32) | atLow); }
        bool before(const Entry& other) const
        {
            if (atHigh != other.atHigh) return atHigh < other.atHigh;
            if (atLow != other.atLow) return atLow < other.atLow;
            return order < other.order;
        }
    };

    EventAction& actionOf(std::uint32_t slot) { return (*actions_[slot >> kChunkShift])[slot & (kChunkSlots - 1)]; }
    std::uint32_t takeSlot();
    void releaseSlot(std::uint32_t slot);
    EventId enqueue(SimTime at, std::uint32_t slot);
    void removeAt(std::uint32_t index);
    void place(std::uint32_t index, const Entry& entry)
    {
        heap_[index] = entry;
        heapIndex_[entry.slot] = index;
    }
    void siftUp(std::uint32_t index);
    void siftDown(std::uint32_t index);
    void popFront();
    void settleTop();
    void renumber();
    void runDueUntil(SimTime target);
    void fireWatch()
    {
        ScheduleWatcher* watcher = watcher_;
        endWatch();
        watcher->scheduleWatched();
    }
    void refreshNextDue();

    SimTime now_ = 0;
    SimTime nextDue_ = kNever;
    SimTime watchUntil_ = -1;  // no watch
    ScheduleWatcher* watcher_ = nullptr;
    std::uint32_t nextOrder_ = 0;
    std::uint64_t eventsRun_ = 0;
    std::vector<Entry> heap_;
    // The running event's entry is still heap_[0]: the first event it schedules takes that
    // place with one sift down, instead of a pop and a push (most events schedule one more).
    bool runningAtTop_ = false;
    // Per slot: where its entry is in the heap (kNotQueued when none) and its generation.
    std::vector<std::uint32_t> heapIndex_;
    std::vector<std::uint32_t> generation_;
    // Chunks stay put, so a running event's callable does not move while it schedules more.
    std::vector<std::unique_ptr<std::array<EventAction, kChunkSlots>>> actions_;
    std::vector<std::uint32_t> freeSlots_;
};

}  // namespace sim
