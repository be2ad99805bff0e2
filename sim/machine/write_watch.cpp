/*
 * Finds the lowest changed byte of a memory range by write-protecting its pages and copying a page
 * only when a write faults on it. The constructor protects the pages and enters the watch in a
 * process-wide list. On a fault, serveFault searches that list, saves the page and unprotects it,
 * and firstChange later compares the saved copies with live memory. A null entry in saved_ means
 * that no write has faulted in that page yet.
 */
#include "sim/machine/write_watch.h"

#include "sim/machine/trap/window_trap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

std::uintptr_t hostPageSize()
{
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// The watches alive in the process, for the fault handler. Few at a time (the stand-in
// keeps one per held completion buffer), so a list serves.
std::vector<WriteWatch*>& liveWatches()
{
    static std::vector<WriteWatch*> watches;
    return watches;
}

}  // namespace

WriteWatch::WriteWatch(std::uint8_t* begin, std::size_t length) : begin_(begin), length_(length)
{
    WindowTrap::instance().serveOutsideFaults(&WriteWatch::serveFault);  // its fault handler takes ours
    const std::uintptr_t page = hostPageSize();
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    firstPage_ = first & ~(page - 1);
    // Counts from the rounded-down page start, so a range straddling a boundary gets both pages:
    // with 4096-byte pages, begin 0x1ff0 and length 0x20 give 0x200f / 0x1000 = 2.
    pages_ = length == 0 ? 0 : (first + length - firstPage_ + page - 1) / page;
    saved_.resize(pages_);
    if (pages_ != 0 && ::mprotect(reinterpret_cast<void*>(firstPage_), pages_ * page, PROT_READ) != 0) {
        throw std::runtime_error("write watch: cannot protect the watched pages");
    }
    // Listed only once protection has succeeded: a throw above skips the destructor, which would
    // leave a dangling pointer here.
    liveWatches().push_back(this);
}

WriteWatch::~WriteWatch()
{
    std::erase(liveWatches(), this);
    if (pages_ != 0) ::mprotect(reinterpret_cast<void*>(firstPage_), pages_ * hostPageSize(), PROT_READ | PROT_WRITE);
}

std::size_t WriteWatch::firstChange() const
{
    if (written_ == 0) return length_;
    const std::uintptr_t page = hostPageSize();
    const auto first = reinterpret_cast<std::uintptr_t>(begin_);
    for (std::size_t i = 0; i < pages_; ++i) {
        if (!saved_[i]) continue;
        // The part of this page that lies in the range.
        const std::uintptr_t pageStart = firstPage_ + i * page;
        // Clips to the watched range, because neighbouring bytes on the first and last page may
        // change too.
        const std::uintptr_t from = std::max(pageStart, first);
        const std::uintptr_t to = std::min(pageStart + page, first + length_);
        const auto* now = reinterpret_cast<const std::uint8_t*>(from);
        const std::uint8_t* before = saved_[i].get() + (from - pageStart);
        const std::size_t bytes = to - from;
        if (std::memcmp(now, before, bytes) == 0) continue;
        return static_cast<std::size_t>(std::mismatch(now, now + bytes, before).first - begin_);
    }
    return length_;
}

bool WriteWatch::serveFault(std::uintptr_t address)
{
    const std::uintptr_t page = hostPageSize();
    for (WriteWatch* watch : liveWatches()) {
        // Unsigned subtraction wraps for addresses below the first page, so one comparison checks
        // both bounds.
        if (address - watch->firstPage_ >= watch->pages_ * page) continue;
        const std::size_t index = (address - watch->firstPage_) / page;
        if (watch->saved_[index]) return false;  // already writable: the fault is not a watched write
        const std::uintptr_t pageStart = watch->firstPage_ + index * page;
        watch->saved_[index] = std::make_unique<std::uint8_t[]>(page);
        // The copy must come before the page turns writable, while it still holds its old bytes.
        std::memcpy(watch->saved_[index].get(), reinterpret_cast<const void*>(pageStart), page);
        ++watch->written_;
        return ::mprotect(reinterpret_cast<void*>(pageStart), page, PROT_READ | PROT_WRITE) == 0;
    }
    return false;
}

}  // namespace sim
