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
// The queue is a wheel and a heap over one set of reusable slots that hold the events'
// callables:
//
// - a wheel of kWheelSize one-nanosecond buckets for the near future, every time below
//   `horizon_` (which is never more than kWheelSize past now()). A bucket holds the events of
//   exactly one time, in a list in the order they were scheduled, so the equal-time rule
//   costs nothing: scheduling appends, running takes the head. A bitmap of non-empty
//   buckets finds the next due time in a few word operations.
// - a binary heap of (time, schedule order) for every time at or past `horizon_`. When an
//   event is scheduled at or past the horizon but within kWheelSize of now(), the horizon
//   moves to now() + kWheelSize first, and the heap's events below the new horizon move into
//   the wheel in heap order. An event of the heap at time t was scheduled before the horizon
//   passed t, and an event scheduled into the wheel at t after it, so a bucket's list stays
//   in schedule order. While the wheel is empty, the heap's first event runs from the heap.
//
// Scheduling, cancelling and running a near event take a few steps whatever the number of
// pending events; far events take O(log n) in the heap, once each, before they move into
// the wheel or run. Nothing is allocated once the slots and the heap have grown to the
// run's largest number of pending events. An event id names a slot and the slot's
// generation, so the id of an event that has run or was cancelled never reaches a later
// event of the same slot.
#pragma once

#include "sim/machine/event_action.h"
#include "sim/base/sim_time.h"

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
    // The near future the wheel covers, in nanoseconds (one bucket per nanosecond).
    static constexpr std::uint32_t kWheelSize = 1024;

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
        if (at < now_) at = now_;
        if (at <= watchUntil_) fireWatch();
        const std::uint32_t slot = takeSlot();
        Slot& entry = slotAt(slot);
        try {
            entry.action.emplace(std::forward<Action>(action));
        } catch (...) {
            freeSlot(slot, entry);
            throw;
        }
        if (at < horizon_) {
            wheelInsert(slot, entry, at);
        } else {
            enqueueBeyondHorizon(slot, entry, at);
        }
        if (at < nextDue_) nextDue_ = at;
        return (EventId{entry.generation} << 32) | slot;
    }
    template <typename Action>
    EventId scheduleIn(SimTime delay, Action&& action)
    {
        return schedule(now_ + delay, std::forward<Action>(action));
    }
    // False when the event has already run (or is running), was cancelled or never existed.
    bool cancel(EventId id);

    bool hasEvents() const { return pendingEvents() != 0; }
    std::size_t pendingEvents() const { return wheelCount_ + heap_.size(); }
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
    static constexpr std::uint32_t kNone = UINT32_MAX;
    static constexpr std::uint32_t kNotQueued = UINT32_MAX;
    static constexpr std::uint32_t kInWheel = 0x8000'0000u;  // place: a bucket, not a heap index
    static constexpr std::uint32_t kWheelMask = kWheelSize - 1;
    static constexpr std::uint32_t kWheelWords = kWheelSize / 32;
    static_assert((kWheelSize & kWheelMask) == 0 && kWheelWords <= 32, "one summary word covers the bitmap");
    static constexpr std::uint32_t kChunkShift = 8;  // slots live in chunks of 256
    static constexpr std::uint32_t kChunkSlots = 1u << kChunkShift;

    // 64 bytes per event on this target: its callable, its links in a bucket's list (or in
    // the free list), its generation and where it is queued.
    struct Slot {
        EventAction action;
        std::uint32_t next = kNone;
        std::uint32_t prev = kNone;
        std::uint32_t generation = 1;
        std::uint32_t place = kNotQueued;  // kNotQueued, kInWheel | bucket, or a heap index
    };

    struct Bucket {
        std::uint32_t head = kNone;
        std::uint32_t tail = kNone;
    };

    // 16 bytes, so that four entries share a cache line, with the time in two halves: the
    // high half rarely differs, so most comparisons are two 32-bit ones on this 32-bit
    // target. `order` is the schedule order among the heap's entries; when it would wrap,
    // the entries are numbered afresh in the order they already have.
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

    Slot& slotAt(std::uint32_t slot)
    {
        if (slot < kChunkSlots) return firstChunk_[slot];  // one load fewer for most runs
        return chunks_[slot >> kChunkShift][slot & (kChunkSlots - 1)];
    }
    std::uint32_t takeSlot()
    {
        if (freeHead_ == kNone) return newSlot();
        const std::uint32_t slot = freeHead_;
        freeHead_ = slotAt(slot).next;
        return slot;
    }
    std::uint32_t newSlot();
    void freeSlot(std::uint32_t slot, Slot& entry)
    {
        entry.action.reset();
        if (++entry.generation == 0) entry.generation = 1;  // id 0 means "no event" to every caller
        entry.next = freeHead_;
        freeHead_ = slot;
    }

    // Appends to the bucket of `at`, which lies in [now(), horizon_).
    void wheelInsert(std::uint32_t slot, Slot& entry, SimTime at)
    {
        const std::uint32_t bucket = static_cast<std::uint32_t>(at) & kWheelMask;
        entry.place = kInWheel | bucket;
        entry.next = kNone;
        Bucket& list = buckets_[bucket];
        if (list.head == kNone) {
            entry.prev = kNone;
            list.head = slot;
            wheelWords_[bucket >> 5] |= 1u << (bucket & 31);
            wheelSummary_ |= 1u << (bucket >> 5);
        } else {
            entry.prev = list.tail;
            slotAt(list.tail).next = slot;
        }
        list.tail = slot;
        ++wheelCount_;
    }
    void clearBucketBit(std::uint32_t bucket)
    {
        if ((wheelWords_[bucket >> 5] &= ~(1u << (bucket & 31))) == 0) wheelSummary_ &= ~(1u << (bucket >> 5));
    }
    // Buckets from `bucket` (itself included) to the first one that is not empty, going
    // round; the wheel must not be empty.
    std::uint32_t bucketsToNext(std::uint32_t bucket) const
    {
        const std::uint32_t word = bucket >> 5;
        const std::uint32_t here = wheelWords_[word] & (~0u << (bucket & 31));
        if (here != 0) return (word << 5 | static_cast<std::uint32_t>(__builtin_ctz(here))) - bucket;
        std::uint32_t words = wheelSummary_ & (~1u << word);  // the words after this one
        if (words == 0) words = wheelSummary_;  // round to the start
        const auto next = static_cast<std::uint32_t>(__builtin_ctz(words));
        const std::uint32_t found = next << 5 | static_cast<std::uint32_t>(__builtin_ctz(wheelWords_[next]));
        return (found - bucket) & kWheelMask;
    }
    void enqueueBeyondHorizon(std::uint32_t slot, Slot& entry, SimTime at);
    void moveHorizon();
    std::uint32_t takeFirstOfHeap();
    SimTime firstOfHeap() const { return heap_.empty() ? kNever : heap_.front().at(); }
    // After an event left the wheel: every event still in it lies in [from, from +
    // kWheelSize), and the heap's come after them.
    void nextDueAfterWheelChange(SimTime from)
    {
        if (wheelCount_ == 0) {
            nextDue_ = firstOfHeap();
        } else {
            nextDue_ = from + bucketsToNext(static_cast<std::uint32_t>(from) & kWheelMask);
        }
    }

    void removeAt(std::uint32_t index);
    void place(std::uint32_t index, const Entry& entry)
    {
        heap_[index] = entry;
        slotAt(entry.slot).place = index;
    }
    void siftUp(std::uint32_t index);
    void siftDown(std::uint32_t index);
    void popFront();
    void renumber();
    void runDueUntil(SimTime target);
    void fireWatch()
    {
        ScheduleWatcher* watcher = watcher_;
        endWatch();
        watcher->scheduleWatched();
    }

    SimTime now_ = 0;
    SimTime nextDue_ = kNever;
    SimTime horizon_ = 0;  // every event before it is in the wheel, every other one in the heap
    SimTime watchUntil_ = -1;  // no watch
    ScheduleWatcher* watcher_ = nullptr;
    std::uint64_t eventsRun_ = 0;
    std::uint32_t wheelCount_ = 0;
    std::uint32_t wheelSummary_ = 0;  // bit w: word w of wheelWords_ is not zero
    std::uint32_t freeHead_ = kNone;
    std::uint32_t slotCount_ = 0;
    std::uint32_t nextOrder_ = 0;
    std::array<std::uint32_t, kWheelWords> wheelWords_{};  // bit b: bucket b is not empty
    std::array<Bucket, kWheelSize> buckets_{};
    std::vector<Entry> heap_;
    // Chunks stay put, so a running event's callable does not move while it schedules more.
    std::vector<std::unique_ptr<Slot[]>> chunks_;
    Slot* firstChunk_ = nullptr;  // chunks_[0], the only chunk of most runs
};

}  // namespace sim
