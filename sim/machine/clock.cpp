// The event queue behind the virtual clock.
#include "sim/machine/clock.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sim {

std::uint32_t Clock::takeSlot()
{
    if (freeSlots_.empty()) {
        const auto slot = static_cast<std::uint32_t>(heapIndex_.size());
        if ((slot & (kChunkSlots - 1)) == 0) actions_.push_back(std::make_unique<std::array<EventAction, kChunkSlots>>());
        heapIndex_.push_back(kNotQueued);
        generation_.push_back(1);
        return slot;
    }
    const std::uint32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
}

void Clock::releaseSlot(std::uint32_t slot)
{
    actionOf(slot).reset();
    heapIndex_[slot] = kNotQueued;
    if (++generation_[slot] == 0) generation_[slot] = 1;  // id 0 means "no event" to every caller
    freeSlots_.push_back(slot);
}

Clock::EventId Clock::enqueue(SimTime at, std::uint32_t slot)
{
    if (nextOrder_ == UINT32_MAX) {
        settleTop();
        renumber();
    }
    // Times are never negative: the clock starts at 0 and never goes back.
    const auto time = static_cast<std::uint64_t>(at);
    const Entry entry{static_cast<std::uint32_t>(time), static_cast<std::uint32_t>(time >> 32), nextOrder_++, slot};
    if (runningAtTop_) {
        runningAtTop_ = false;
        place(0, entry);
        siftDown(0);
    } else {
        heap_.push_back(entry);
        siftUp(static_cast<std::uint32_t>(heap_.size() - 1));
    }
    refreshNextDue();
    return (EventId{generation_[slot]} << 32) | slot;
}

bool Clock::cancel(EventId id)
{
    const auto slot = static_cast<std::uint32_t>(id);
    const auto generation = static_cast<std::uint32_t>(id >> 32);
    if (slot >= heapIndex_.size() || generation_[slot] != generation || heapIndex_[slot] == kNotQueued) return false;
    settleTop();
    removeAt(heapIndex_[slot]);
    releaseSlot(slot);
    refreshNextDue();
    return true;
}

void Clock::siftUp(std::uint32_t index)
{
    const Entry entry = heap_[index];
    while (index > 0) {
        const std::uint32_t parent = (index - 1) / 2;
        if (!entry.before(heap_[parent])) break;
        place(index, heap_[parent]);
        index = parent;
    }
    place(index, entry);
}

void Clock::siftDown(std::uint32_t index)
{
    const Entry entry = heap_[index];
    const auto size = static_cast<std::uint32_t>(heap_.size());
    for (;;) {
        std::uint32_t child = 2 * index + 1;
        if (child >= size) break;
        if (child + 1 < size && heap_[child + 1].before(heap_[child])) ++child;
        if (!heap_[child].before(entry)) break;
        place(index, heap_[child]);
        index = child;
    }
    place(index, entry);
}

void Clock::removeAt(std::uint32_t index)
{
    heapIndex_[heap_[index].slot] = kNotQueued;
    const Entry last = heap_.back();
    heap_.pop_back();
    if (index == heap_.size()) return;
    place(index, last);
    if (index > 0 && last.before(heap_[(index - 1) / 2])) {
        siftUp(index);
    } else {
        siftDown(index);
    }
}

// The first entry leaves: its hole sinks along the earlier child to a leaf, where the last
// entry fills it and rises as far as it must (fewer comparisons than sifting the last entry
// down from the top, since it nearly always belongs near the bottom).
void Clock::popFront()
{
    heapIndex_[heap_.front().slot] = kNotQueued;
    const Entry last = heap_.back();
    heap_.pop_back();
    const auto size = static_cast<std::uint32_t>(heap_.size());
    if (size == 0) return;
    std::uint32_t hole = 0;
    for (;;) {
        std::uint32_t child = 2 * hole + 1;
        if (child >= size) break;
        if (child + 1 < size && heap_[child + 1].before(heap_[child])) ++child;
        place(hole, heap_[child]);
        hole = child;
    }
    place(hole, last);
    siftUp(hole);
}

void Clock::settleTop()
{
    if (!runningAtTop_) return;
    runningAtTop_ = false;
    popFront();
}

void Clock::refreshNextDue()
{
    if (!runningAtTop_) {
        nextDue_ = heap_.empty() ? kNever : heap_.front().at();
        return;
    }
    // Below a dead top, the earliest pending event is one of its two children.
    const auto size = heap_.size();
    if (size == 1) {
        nextDue_ = kNever;
    } else if (size == 2 || heap_[1].before(heap_[2])) {
        nextDue_ = heap_[1].at();
    } else {
        nextDue_ = heap_[2].at();
    }
}

void Clock::renumber()
{
    // A sorted array is a heap: sort by the order the entries have, then number them 0..n-1.
    std::sort(heap_.begin(), heap_.end(), [](const Entry& a, const Entry& b) { return a.before(b); });
    std::uint32_t order = 0;
    for (std::uint32_t index = 0; index < heap_.size(); ++index) {
        heap_[index].order = order++;
        heapIndex_[heap_[index].slot] = index;
    }
    nextOrder_ = order;
}

void Clock::runDueUntil(SimTime target)
{
    SimTime instant = kNever;
    std::uint64_t atInstant = 0;
    for (;;) {
        settleTop();
        if (heap_.empty() || heap_.front().at() > target) break;
        const SimTime at = heap_.front().at();
        const std::uint32_t slot = heap_.front().slot;
        // The event leaves the queue before it runs (it may schedule, cancel or charge time);
        // its entry stays at the top, dead, until something else needs the place.
        heapIndex_[slot] = kNotQueued;
        runningAtTop_ = true;
        refreshNextDue();
        if (at > now_) now_ = at;
        if (at == instant) {
            if (++atInstant > kLivelockEvents) {
                settleTop();
                releaseSlot(slot);
                throw std::logic_error("clock: events keep rescheduling at t=" + std::to_string(at) +
                                       " ns; simulated time cannot move on");
            }
        } else {
            instant = at;
            atInstant = 1;
        }
        ++eventsRun_;
        // The slot is freed after the action, even when the action throws.
        struct Release {
            Clock& clock;
            std::uint32_t slot;
            ~Release()
            {
                clock.settleTop();
                clock.releaseSlot(slot);
            }
        } release{*this, slot};
        actionOf(slot)();
    }
    if (target > now_) now_ = target;
}

bool Clock::runNextEvent()
{
    if (!hasEvents()) return false;
    runDueUntil(nextDue_);
    return true;
}

}  // namespace sim
