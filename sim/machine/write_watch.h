// Host memory watched for writes by page protection. The watched range's pages are made
// read-only; the first write into one of them faults, and the fault handler keeps a copy of
// the page as it was, makes the page writable again and lets the write go on. Reading the
// watch afterwards compares only the pages that were written, so a watch that saw no write
// costs nothing however large the range, and it finds exactly what a comparison with a copy
// taken at the start would find.
//
// The watched pages must belong to the watch's owner alone (nothing else may share them),
// and must be plain user memory: a write into them by the kernel (a read() into the range)
// would fail instead of faulting. The fault is taken by the window trap's SIGSEGV handler,
// which a watch asks to hand every fault outside the trap's own region to
// WriteWatch::serveFault first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

class WriteWatch {
public:
    // Protects the pages of [begin, begin + length) until the watch goes.
    WriteWatch(std::uint8_t* begin, std::size_t length);
    ~WriteWatch();
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    // The offset of the first byte of the range that differs from what it held when the
    // watch began, or the range's length when none does.
    std::size_t firstChange() const;

    // Called by the fault handler for a fault at `address`: true when the address lies in a
    // page of some watch that was still protected (the page is saved and made writable, and
    // the faulting write may run again), false when the fault is none of the watches'.
    static bool serveFault(std::uintptr_t address);

private:
    std::uint8_t* begin_;
    std::size_t length_;
    std::uintptr_t firstPage_;
    std::size_t pages_;
    std::vector<std::unique_ptr<std::uint8_t[]>> saved_;  // per page: its bytes before the first write
    std::size_t written_ = 0;
};

}  // namespace sim
