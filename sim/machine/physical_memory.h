// Simulated physical memory. Every buffer a bus-master adapter may reach (the port driver's
// uncached and SRB extensions, the class drivers' data buffers) is host memory carved from
// one arena whose 4 KB pages each carry a physical page frame. The placement of a block
// decides whether its pages get consecutive frames or frames that are never adjacent, so
// that scatter/gather paths see real breaks. Frame numbers are deterministic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

enum class Placement : std::uint8_t { Contiguous, Scattered };

constexpr std::uint32_t kPageSize = 4096;

class PhysicalMemory {
public:
    // arenaBytes: size of the host arena (a multiple of the page size); physicalBase: the
    // physical address of the lowest frame handed out (default 1 MB, above the ISA hole).
    explicit PhysicalMemory(std::size_t arenaBytes = 64u << 20, std::uint32_t physicalBase = 0x00100000);
    ~PhysicalMemory();
    PhysicalMemory(const PhysicalMemory&) = delete;
    PhysicalMemory& operator=(const PhysicalMemory&) = delete;

    // Zero-filled block of the given size. `offsetInPage` places the block's first byte at
    // that offset within its first page (so a buffer can start mid-page). Throws
    // std::bad_alloc when the arena is exhausted.
    std::uint8_t* allocate(std::uint32_t bytes, Placement placement, std::uint32_t offsetInPage = 0);
    void release(std::uint8_t* block);

    bool contains(const void* host) const;

    // Physical address of a host byte of the arena, or nothing outside it.
    std::optional<std::uint32_t> physicalOf(const void* host) const;
    // Bytes from `host` (at most maxLength) that are physically contiguous.
    std::uint32_t contiguousRun(const void* host, std::uint32_t maxLength) const;
    // Host byte behind a physical address, or nullptr where no frame is allocated.
    std::uint8_t* hostOf(std::uint32_t physical) const;

    // Bus-master access by an adapter. False (and nothing moved) when any byte of the range
    // has no allocated frame.
    bool read(std::uint32_t physical, std::span<std::uint8_t> out) const;
    bool write(std::uint32_t physical, std::span<const std::uint8_t> in);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace sim
