// The event queue behind the virtual clock: the wheel of the near future and the heap of
// the far one.
#include "sim/machine/clock.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sim {

std::uint32_t Clock::newSlot()
{
    const std::uint32_t slot = slotCount_;
    if ((slot & (kChunkSlots - 1)) == 0) {
        chunks_.push_back(std::make_unique<Slot[]>(kChunkSlots));
        if (slot == 0) firstChunk_ = chunks_.front().get();
    }
    ++slotCount_;
    return slot;
}

void Clock::enqueueBeyondHorizon(std::uint32_t slot, Slot& entry, SimTime at)
{
    if (at - now_ < SimTime{kWheelSize}) {
        moveHorizon();
        wheelInsert(slot, entry, at);
        return;
    }
    // Into the heap.
    if (heap_.empty()) {
        nextOrder_ = 0;
    } else if (nextOrder_ == UINT32_MAX) {
        renumber();
    }
    // Times are never negative: the clock starts at 0 and never goes back.
    const auto time = static_cast<std::uint64_t>(at);
    const auto index = static_cast<std::uint32_t>(heap_.size());
    heap_.push_back({static_cast<std::uint32_t>(time), static_cast<std::uint32_t>(time >> 32), nextOrder_++, slot});
    if (index == 0) {
        entry.place = 0;
    } else {
        siftUp(index);
    }
}

// The horizon moves to now() + kWheelSize, and the heap's events before it move into the
// wheel, earliest first: each lands behind nothing, since no event of its time could have
// been scheduled into the wheel while the horizon was not yet past that time.
void Clock::moveHorizon()
{
    horizon_ = now_ > kNever - SimTime{kWheelSize} ? kNever : now_ + SimTime{kWheelSize};
    while (!heap_.empty() && heap_.front().at() < horizon_) {
        const Entry first = heap_.front();
        popFront();
        wheelInsert(first.slot, slotAt(first.slot), first.at());
    }
}

// Takes the heap's first event out of the queue (the wheel being empty), and sets nextDue_
// to the one after it.
std::uint32_t Clock::takeFirstOfHeap()
{
    const std::uint32_t slot = heap_.front().slot;
    popFront();
    slotAt(slot).place = kNotQueued;
    nextDue_ = firstOfHeap();
    return slot;
}

bool Clock::cancel(EventId id)
{
    const auto slot = static_cast<std::uint32_t>(id);
    const auto generation = static_cast<std::uint32_t>(id >> 32);
    if (slot >= slotCount_) return false;
    Slot& entry = slotAt(slot);
    if (entry.generation != generation || entry.place == kNotQueued) return false;
    if ((entry.place & kInWheel) != 0) {
        const std::uint32_t bucket = entry.place & kWheelMask;
        Bucket& list = buckets_[bucket];
        if (entry.prev == kNone) {
            list.head = entry.next;
        } else {
            slotAt(entry.prev).next = entry.next;
        }
        if (entry.next == kNone) {
            list.tail = entry.prev;
        } else {
            slotAt(entry.next).prev = entry.prev;
        }
        --wheelCount_;
        if (list.head == kNone) {
            clearBucketBit(bucket);
            // The wheel held the next event; it was this one when their buckets agree.
            if ((static_cast<std::uint32_t>(nextDue_) & kWheelMask) == bucket) nextDueAfterWheelChange(nextDue_);
        }
    } else {
        if (entry.place + 1 == heap_.size()) {
            heap_.pop_back();  // the last entry leaves no hole
        } else {
            removeAt(entry.place);
        }
        if (wheelCount_ == 0) nextDue_ = firstOfHeap();
    }
    entry.place = kNotQueued;
    freeSlot(slot, entry);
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

void Clock::renumber()
{
    // A sorted array is a heap: sort by the order the entries have, then number them 0..n-1.
    std::sort(heap_.begin(), heap_.end(), [](const Entry& a, const Entry& b) { return a.before(b); });
    std::uint32_t order = 0;
    for (std::uint32_t index = 0; index < heap_.size(); ++index) {
        heap_[index].order = order++;
        slotAt(heap_[index].slot).place = index;
    }
    nextOrder_ = order;
}

void Clock::runDueUntil(SimTime target)
{
    SimTime instant = kNever;
    std::uint64_t atInstant = 0;
    for (;;) {
        const SimTime at = nextDue_;
        if (at > target) break;
        // The event leaves the queue before it runs (it may schedule, cancel or charge time),
        // and nextDue_ moves on to the one after it.
        std::uint32_t slot;
        if (wheelCount_ != 0) {
            const std::uint32_t bucket = static_cast<std::uint32_t>(at) & kWheelMask;
            Bucket& list = buckets_[bucket];
            slot = list.head;
            Slot& first = slotAt(slot);
            first.place = kNotQueued;
            list.head = first.next;
            --wheelCount_;
            if (list.head != kNone) {
                slotAt(list.head).prev = kNone;  // another event of the same time is next
            } else {
                clearBucketBit(bucket);
                nextDueAfterWheelChange(at);
            }
        } else if (!heap_.empty()) {
            slot = takeFirstOfHeap();
        } else {
            break;  // nothing queued (and the target is kNever)
        }
        Slot& entry = slotAt(slot);
        if (at > now_) now_ = at;
        if (at == instant) {
            if (++atInstant > kLivelockEvents) {
                freeSlot(slot, entry);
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
            Slot& entry;
            ~Release() { clock.freeSlot(slot, entry); }
        } release{*this, slot, entry};
        entry.action();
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
