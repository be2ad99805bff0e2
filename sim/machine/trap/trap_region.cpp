#include "sim/machine/trap/trap_region.h"

#include "sim/machine/trap/published_region.h"

#include <sys/mman.h>

#include <algorithm>
#include <stdexcept>

extern "C" {
ULONG HostPlainRegionBase = 0;
ULONG HostPlainRegionSize = 0;
}

namespace sim::trap {

namespace {

constexpr std::uintptr_t kPage = 4096;

}  // namespace

TrapRegion::TrapRegion(std::size_t bytes)
{
    // At a fixed host address when it is free, so that mapped windows (which debug texts
    // print) get the same addresses in every process.
    constexpr std::uintptr_t kPreferredRegionAddress = 0x30000000;  // far from the program, its heap and mmap area
    void* region = mmap(reinterpret_cast<void*>(kPreferredRegionAddress), bytes, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (region == MAP_FAILED || region != reinterpret_cast<void*>(kPreferredRegionAddress)) {
        if (region != MAP_FAILED) munmap(region, bytes);
        region = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    if (region == MAP_FAILED) throw std::runtime_error("window trap: cannot reserve the trapping address region");
    base_ = reinterpret_cast<std::uintptr_t>(region);
    size_ = bytes;
}

void TrapRegion::publish(bool served) const
{
    HostPlainRegionBase = served ? static_cast<ULONG>(base_) : 0;
    HostPlainRegionSize = served ? static_cast<ULONG>(size_) : 0;
}

std::uintptr_t TrapRegion::reserve(std::size_t length)
{
    std::size_t pages = (std::max<std::size_t>(length, 1) + kPage - 1) / kPage;
    std::size_t take = (pages + 1) * kPage;  // the slice and its guard page
    if (take > size_ - used_) {
        throw std::length_error("window trap: the trapping region has no room for " + std::to_string(length) +
                                " more bytes");
    }
    std::uintptr_t slice = base_ + used_;
    used_ += take;
    ++held_;
    return slice;
}

void TrapRegion::release(std::uintptr_t slice)
{
    if (!contains(slice) || held_ == 0)
        throw std::logic_error("window trap: a slice given back that was not handed out");
    if (--held_ == 0) used_ = 0;
}

}  // namespace sim::trap
