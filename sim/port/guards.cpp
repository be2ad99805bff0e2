// Memory invariants the stand-in checks after every callback.
//
// Guard bytes: each block handed to a miniport has bytes beside it filled with kGuardByte.
// A block of physical memory (data buffer, SRB extension, uncached extension) is guarded by
// the unused rest of its own pages (the allocator hands out whole pages), plus
// settings.guardBytes on each side when asked; a device or logical-unit extension by
// HeapBlock::kGuardWords on each side. A guard byte that changed is "write-outside-buffer";
// the guard is then filled again, so that one stray write is reported once.
//
// Completed requests: at completion the stand-in keeps a copy of the SRB and of its SRB
// extension, and protects the pages of its data buffer against writes (a write faults, and
// the page's earlier bytes are kept; write_watch.h). A difference found later is
// "write-after-completion". The SRB extension is watched until another request gets the
// block, the SRB itself while it is among the kWatchedCompletions most recent completions.
// The data buffer is taken only when its request is issued, so a later request would soon get
// its pages; instead they are held back, not handed out again, while the buffer is watched:
// as long as the SRB is, and while the buffers of later completions held with it add up to
// at most kWatchedBufferBytes (the newest completion's buffer is always watched). A check
// compares only the pages written since the watch began, so an untouched buffer costs it
// nothing. Should physical memory run out, the held buffers go back at once and their watch
// ends.
//
// Every callback ends in a check. Where the stand-in itself drops a guard or ends a watch, it
// checks first, unless nothing but the stand-in may have written memory since the last check
// (no clock event, no port routine, no call from the client): that check found all there is.
// Observers of completions and debug prints only read.
#include "sim/port/active_call.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace sim::port {

namespace {

constexpr std::uint8_t kGuardByte = 0xFD;
constexpr std::size_t kWatchedCompletions = 16;
constexpr std::size_t kWatchedBufferBytes = 64 * 1024;

// The first byte of the range that differs from the guard pattern, or length.
std::uint32_t firstChanged(const std::uint8_t* at, std::uint32_t length)
{
    static const auto pattern = [] {
        std::array<std::uint8_t, kPageSize> bytes;
        bytes.fill(kGuardByte);
        return bytes;
    }();
    for (std::uint32_t done = 0; done < length;) {
        std::uint32_t chunk = std::min<std::uint32_t>(length - done, kPageSize);
        if (std::memcmp(at + done, pattern.data(), chunk) != 0) {
            const std::uint8_t* hit =
                std::find_if(at + done, at + done + chunk, [](std::uint8_t b) { return b != kGuardByte; });
            return static_cast<std::uint32_t>(hit - at);
        }
        done += chunk;
    }
    return length;
}

// The first byte that differs between two ranges of one length, or length.
std::size_t firstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t length)
{
    if (std::memcmp(a, b, length) == 0) return length;
    return static_cast<std::size_t>(std::mismatch(a, a + length, b).first - a);
}

}  // namespace

std::uint8_t* PortDriverImpl::allocateGuarded(std::uint32_t bytes, Placement placement, std::uint32_t offsetInPage,
                                              GuardOwner owner)
{
    recheckMemory();

    std::uint32_t extra = settings_.guardBytes;
    std::uint32_t firstOffset = (offsetInPage + kPageSize - extra % kPageSize) % kPageSize;
    std::uint8_t* raw = nullptr;
    try {
        raw = machine_.physical().allocate(extra + bytes + extra, placement, firstOffset);
    } catch (const std::bad_alloc&) {
        // The buffers held for the watch of completed requests come before a new block.
        bool held = false;
        for (Aftermath& watched : aftermath_) {
            held = held || watched.buffer != nullptr;
            endWatchOfBuffer(watched);
        }
        if (!held) throw;
        raw = machine_.physical().allocate(extra + bytes + extra, placement, firstOffset);
    }
    std::uint8_t* block = raw + extra;
    std::uint8_t* front = pageStartOf(raw);
    std::uint8_t* back = block + bytes;
    std::uint8_t* end = pageEndOf(back + extra);
    std::fill(front, block, kGuardByte);
    std::fill(back, end, kGuardByte);
    guards_.push_back({front, static_cast<std::uint32_t>(block - front), block, true, owner});
    guards_.push_back({back, static_cast<std::uint32_t>(end - back), block, false, owner});
    guardedAllocations_[block] = raw;
    return block;
}

void PortDriverImpl::dropGuards(const std::uint8_t* block)
{
    std::erase_if(guards_, [&](const Guard& guard) { return guard.block == block; });
}

void PortDriverImpl::freeGuarded(std::uint8_t* block)
{
    auto found = guardedAllocations_.find(block);
    machine_.physical().release(found->second);
    guardedAllocations_.erase(found);
}

HeapBlock PortDriverImpl::allocateHeapBlock(std::size_t bytes, GuardOwner owner)
{
    std::size_t words = (std::max<std::size_t>(bytes, 1) + 7) / 8 + 2 * HeapBlock::kGuardWords;
    HeapBlock heap{std::make_unique<std::uint64_t[]>(words)};  // zero-filled
    auto* first = reinterpret_cast<std::uint8_t*>(heap.words.get());
    auto* block = reinterpret_cast<std::uint8_t*>(heap.base());
    auto* end = first + words * 8;
    std::fill(first, block, kGuardByte);
    std::fill(block + bytes, end, kGuardByte);
    guards_.push_back({first, static_cast<std::uint32_t>(block - first), block, true, owner});
    guards_.push_back({block + bytes, static_cast<std::uint32_t>(end - block - bytes), block, false, owner});
    return heap;
}

std::string PortDriverImpl::ownerName(const GuardOwner& owner) const
{
    switch (owner.kind) {
    case GuardedKind::DataBuffer: return "the data buffer of " + requestName(requests_[owner.index]);
    case GuardedKind::SrbExtension:
        return "SRB extension " + std::to_string(owner.detail) + " of " + adapterName(*candidates_[owner.index]);
    case GuardedKind::UncachedExtension: return "the uncached extension of " + adapterName(*candidates_[owner.index]);
    case GuardedKind::DeviceExtension: return "the device extension of " + adapterName(*candidates_[owner.index]);
    case GuardedKind::LogicalUnitExtension:
        return "the logical-unit extension of path " + std::to_string(owner.detail >> 16) + " target " +
               std::to_string((owner.detail >> 8) & 0xFF) + " lun " + std::to_string(owner.detail & 0xFF) + " of " +
               adapterName(*candidates_[owner.index]);
    }
    return "?";
}

PortDriverImpl::MemoryTurn PortDriverImpl::memoryTurn() const
{
    std::uint64_t calls = 0;
    for (std::uint64_t n : routineCalls_) calls += n;
    return {machine_.clock().eventsRun(), calls, clientCalls_};
}

void PortDriverImpl::recheckMemory()
{
    if (memoryCheckedAt_ != memoryTurn()) checkMemory();
}

void PortDriverImpl::checkMemory()
{
    memoryCheckedAt_ = memoryTurn();
    for (Guard& guard : guards_) {
        std::uint32_t changed = firstChanged(guard.at, guard.length);
        if (changed == guard.length) continue;
        // Relative to the block's first byte: negative before it, its size or more after it.
        auto offset = static_cast<std::ptrdiff_t>(guard.at + changed - static_cast<const std::uint8_t*>(guard.block));
        violate("write-outside-buffer", "a byte " + std::string(guard.beforeBlock ? "before" : "after") + " " +
                                            ownerName(guard.owner) + " was written (at offset " +
                                            std::to_string(offset) + ")");
        std::fill(guard.at, guard.at + guard.length, kGuardByte);
    }
    for (Aftermath& watched : aftermath_) {
        Request& request = requests_[watched.request];
        auto report = [&](const char* part, std::size_t offset) {
            violate("write-after-completion", std::string(part) + " of " + requestName(request) +
                                                  " was written at offset " + std::to_string(offset) +
                                                  " after the request had completed");
        };
        auto* srb = reinterpret_cast<std::uint8_t*>(&request.srb);
        auto* kept = reinterpret_cast<std::uint8_t*>(&watched.srb);
        if (std::size_t at = firstDifference(srb, kept, sizeof request.srb); at != sizeof request.srb) {
            report("the SRB", at);
            watched.srb = request.srb;
        }
        std::size_t extensionSize = watched.extensionBytes.size();
        if (watched.srbExtension != nullptr) {
            std::size_t at = firstDifference(watched.srbExtension, watched.extensionBytes.data(), extensionSize);
            if (at != extensionSize) {
                report("the SRB extension", at);
                std::copy_n(watched.srbExtension, extensionSize, watched.extensionBytes.begin());
            }
        }
        if (watched.buffer != nullptr) {
            std::size_t at = watched.bufferWatch->firstChange();
            if (at != watched.bufferLength) {
                report("the data buffer", at);
                endWatchOfBuffer(watched);  // its bytes are no longer the completion's; reported once
            }
        }
    }
}

void PortDriverImpl::retireCompletion(const Request& request)
{
    const RequestInFlight& flight = *request.flight;
    std::uint8_t* buffer = flight.buffer;
    if (buffer != nullptr) {
        recheckMemory();
        dropGuards(buffer);
    }
    if (!settings_.checkWritesAfterCompletion) {
        if (buffer != nullptr) freeGuarded(buffer);
        return;
    }
    if (aftermath_.size() == kWatchedCompletions) {
        endWatchOfBuffer(aftermath_.front());
        aftermath_.pop_front();
    }
    Aftermath& watched = aftermath_.emplace_back();
    watched.request = request.id;
    watched.srb = request.srb;
    watched.srbExtension = flight.srbExtension;
    if (flight.srbExtension != nullptr) {
        watched.extensionBytes.assign(
            flight.srbExtension,
            flight.srbExtension + miniports_[adapters_[request.adapter]->miniport].init.SrbExtensionSize);
    }
    if (buffer == nullptr) return;
    watched.buffer = buffer;
    watched.bufferLength = request.dataLength;
    watched.bufferWatch = std::make_unique<WriteWatch>(buffer, request.dataLength);
    // Older buffers past the bound go back, oldest first.
    std::size_t held = watched.bufferLength;
    for (auto older = std::next(aftermath_.rbegin()); older != aftermath_.rend(); ++older) {
        if (older->buffer == nullptr) continue;
        held += older->bufferLength;
        if (held > kWatchedBufferBytes) endWatchOfBuffer(*older);
    }
}

void PortDriverImpl::endWatchOfBuffer(Aftermath& watched)
{
    if (watched.buffer == nullptr) return;
    watched.bufferWatch.reset();  // writable again before the pages go back
    freeGuarded(watched.buffer);
    watched.buffer = nullptr;
    watched.bufferLength = 0;
}

void PortDriverImpl::endWatchOfSrbExtension(const std::uint8_t* block)
{
    for (Aftermath& watched : aftermath_) {
        if (watched.srbExtension == block) watched.srbExtension = nullptr;
    }
}

}  // namespace sim::port
