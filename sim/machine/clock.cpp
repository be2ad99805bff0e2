// The event queue behind the virtual clock.
#include "sim/machine/clock.h"

#include <stdexcept>
#include <string>

namespace sim {

std::uint32_t Clock::takeSlot()
{
    if (freeSlots_.empty()) {
        slots_.emplace_back();
        return static_cast<std::uint32_t>(slots_.size() - 1);
    }
    const std::uint32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
}

void Clock::releaseSlot(std::uint32_t slot)
{
    Slot& s = slots_[slot];
    s.action.reset();
    s.heapIndex = kNotQueued;
    if (++s.generation == 0) s.generation = 1;  // id 0 means "no event" to every caller
    freeSlots_.push_back(slot);
}

Clock::EventId Clock::enqueue(SimTime at, std::uint32_t slot)
{
    heap_.push_back(Entry{at, nextOrder_++, slot});
    const auto index = static_cast<std::uint32_t>(heap_.size() - 1);
    slots_[slot].heapIndex = index;
    siftUp(index);
    refreshNextDue();
    return (EventId{slots_[slot].generation} << 32) | slot;
}

bool Clock::cancel(EventId id)
{
    const auto slot = static_cast<std::uint32_t>(id);
    const auto generation = static_cast<std::uint32_t>(id >> 32);
    if (slot >= slots_.size()) return false;
    const Slot& s = slots_[slot];
    if (s.generation != generation || s.heapIndex == kNotQueued) return false;
    removeAt(s.heapIndex);
    releaseSlot(slot);
    refreshNextDue();
    return true;
}

void Clock::place(std::uint32_t index, const Entry& entry)
{
    heap_[index] = entry;
    slots_[entry.slot].heapIndex = index;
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
    slots_[heap_[index].slot].heapIndex = kNotQueued;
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

void Clock::runDueUntil(SimTime target)
{
    SimTime instant = kNever;
    std::uint64_t atInstant = 0;
    while (!heap_.empty() && heap_.front().at <= target) {
        const SimTime at = heap_.front().at;
        const std::uint32_t slot = heap_.front().slot;
        // The event leaves the queue before it runs: it may schedule, cancel or charge time.
        removeAt(0);
        refreshNextDue();
        if (at > now_) now_ = at;
        if (at == instant) {
            if (++atInstant > kLivelockEvents) {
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
            ~Release() { clock.releaseSlot(slot); }
        } release{*this, slot};
        slots_[slot].action();
    }
    if (target > now_) now_ = target;
}

bool Clock::runNextEvent()
{
    if (heap_.empty()) return false;
    runDueUntil(nextDue_);
    return true;
}

}  // namespace sim
