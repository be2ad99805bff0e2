/*
 * Checks the simulated physical memory from both sides: the host pointer a driver holds and the
 * physical address a bus master uses. Blocks are allocated contiguous or scattered, then cut into
 * physical runs, translated both ways, or read and written by physical address. Further tests
 * cover a full arena, release and reuse of frames, and repeatable placement. Each test builds its
 * own PhysicalMemory, so no frames carry over from one to the next.
 */
#include "sim/machine/physical_memory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>
#include <set>
#include <vector>

namespace sim {
namespace {

// The physically contiguous runs a block breaks into, as a scatter/gather builder sees them.
std::vector<std::pair<std::uint32_t, std::uint32_t>> runsOf(const PhysicalMemory& memory, const std::uint8_t* block,
                                                            std::uint32_t length)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    while (length > 0) {
        std::uint32_t run = memory.contiguousRun(block, length);
        // A zero run means the block is not backed here; without the break the loop would never
        // advance. It also guards the dereference below, and callers notice the gap because the
        // runs then add up to less than the length.
        if (run == 0) break;
        runs.emplace_back(*memory.physicalOf(block), run);
        block += run;
        length -= run;
    }
    return runs;
}

TEST(PhysicalMemory, AContiguousBlockIsOnePhysicalRun)
{
    PhysicalMemory memory;
    // The last argument is the offset within the first page. With it the block touches four
    // frames, yet has to come out as a single run.
    std::uint8_t* block = memory.allocate(3 * kPageSize + 100, Placement::Contiguous, 0x800);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kPageSize, 0x800u);
    auto runs = runsOf(memory, block, 3 * kPageSize + 100);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].second, 3 * kPageSize + 100);
    EXPECT_EQ(runs[0].first % kPageSize, 0x800u);
    EXPECT_GE(runs[0].first, 0x00100000u) << "frames start above the ISA hole";
}

TEST(PhysicalMemory, AScatteredBlockHasNoTwoAdjacentFrames)
{
    PhysicalMemory memory;
    memory.allocate(5 * kPageSize, Placement::Contiguous);  // other owners of frames around
    const std::uint32_t length = 64 * 1024;
    std::uint8_t* block = memory.allocate(length, Placement::Scattered, 0x123);
    memory.allocate(3 * kPageSize, Placement::Scattered);

    auto runs = runsOf(memory, block, length);
    // With no two frames adjacent, each run ends at a page boundary: 3805 bytes in the first page,
    // fifteen whole pages of 4096, and the remaining 291 (0x123) in the last, together 65536.
    ASSERT_EQ(runs.size(), 17u) << "a 64 KB buffer starting mid-page touches 17 pages";
    EXPECT_EQ(runs.front().second, kPageSize - 0x123);
    EXPECT_EQ(runs.back().second, 0x123u);
    std::uint32_t total = 0;
    std::set<std::uint32_t> frames;
    for (auto [physical, run] : runs) {
        total += run;
        frames.insert(physical / kPageSize);
    }
    EXPECT_EQ(total, length);
    ASSERT_EQ(frames.size(), 17u);
    // Looking only at the next higher frame is enough, since of two neighbours the lower one finds
    // the other.
    for (std::uint32_t frame : frames) {
        EXPECT_EQ(frames.count(frame + 1), 0u) << "frames " << frame << " and " << frame + 1 << " are adjacent";
    }
    bool descends = false;
    for (std::size_t i = 1; i < runs.size(); ++i) descends |= runs[i].first < runs[i - 1].first;
    EXPECT_TRUE(descends) << "successive pages should not only climb";
}

TEST(PhysicalMemory, HostAndPhysicalAddressesMapBothWays)
{
    PhysicalMemory memory;
    for (Placement placement : {Placement::Contiguous, Placement::Scattered}) {
        std::uint8_t* block = memory.allocate(6 * kPageSize, placement, 0x10);
        // The step of 1021 is smaller than a page and does not divide it, so every page is sampled
        // several times and at shifting offsets.
        for (std::uint32_t offset = 0; offset < 6 * kPageSize; offset += 1021) {
            std::optional<std::uint32_t> physical = memory.physicalOf(block + offset);
            ASSERT_TRUE(physical.has_value());
            EXPECT_EQ(memory.hostOf(*physical), block + offset);
        }
    }
    int outside = 0;
    EXPECT_FALSE(memory.physicalOf(&outside).has_value());
    EXPECT_FALSE(memory.contains(&outside));
    EXPECT_EQ(memory.contiguousRun(&outside, 100), 0u);
    EXPECT_EQ(memory.hostOf(0x000C8000), nullptr) << "below the arena";
    // This is 0x04100000, the first address past 64 MB counted from the arena's start at 1 MB.
    EXPECT_EQ(memory.hostOf(0x00100000u + (64u << 20)), nullptr) << "above the arena";
}

TEST(PhysicalMemory, BusMasterAccessRefusesRangesWithUnbackedBytes)
{
    PhysicalMemory memory;
    std::uint8_t* block = memory.allocate(2 * kPageSize, Placement::Contiguous);
    std::uint32_t physical = *memory.physicalOf(block);
    // Each byte holds the low eight bits of its offset, so the read at offset 4092 (0xFFC) has to
    // give FC to FF and then start again from 00 in the next frame.
    for (std::uint32_t i = 0; i < 2 * kPageSize; ++i) block[i] = static_cast<std::uint8_t>(i);

    std::array<std::uint8_t, 8> out{};
    EXPECT_TRUE(memory.read(physical + kPageSize - 4, out));  // across the frame boundary
    EXPECT_EQ(out, (std::array<std::uint8_t, 8>{0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x01, 0x02, 0x03}));

    const std::array<std::uint8_t, 8> in{1, 2, 3, 4, 5, 6, 7, 8};
    // Four of the eight bytes would still fit. The transfer is refused as a whole, and the old
    // value 0xFC at offset 8188 shows that not even the backed half was written.
    EXPECT_FALSE(memory.write(physical + 2 * kPageSize - 4, in)) << "runs past the block's last frame";
    EXPECT_EQ(block[2 * kPageSize - 4], 0xFC) << "nothing moved";
    // The filler makes a partial read visible: a refused read must leave the caller's buffer as it
    // was.
    out.fill(0xEE);
    EXPECT_FALSE(memory.read(physical + 2 * kPageSize - 4, out));
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_FALSE(memory.read(0xFFFFFFFCu, out)) << "wraps the 32-bit space";

    EXPECT_TRUE(memory.write(physical + 10, in));
    EXPECT_EQ(block[10], 1);
    EXPECT_EQ(block[17], 8);
}

TEST(PhysicalMemory, ReleasedFramesComeBackZeroFilled)
{
    PhysicalMemory memory(16 * kPageSize);
    std::uint8_t* block = memory.allocate(16 * kPageSize, Placement::Contiguous);
    std::uint32_t physical = *memory.physicalOf(block);
    block[100] = 0x77;
    // The block holds all sixteen frames, so even a single byte, which needs a frame of its own,
    // cannot be placed.
    EXPECT_THROW(memory.allocate(1, Placement::Contiguous), std::bad_alloc);
    memory.release(block);
    EXPECT_EQ(memory.hostOf(physical), nullptr);
    EXPECT_FALSE(memory.physicalOf(block).has_value());

    // Asking for the whole arena again leaves only one possible position, so byte 100 is the very
    // byte that was set to 0x77 and a missing clear could not go unnoticed.
    std::uint8_t* again = memory.allocate(16 * kPageSize, Placement::Contiguous);
    EXPECT_EQ(again[100], 0);
    memory.release(again);
    // Sixteen frames hold at most eight pages that are never neighbours.
    memory.release(memory.allocate(8 * kPageSize, Placement::Scattered));
    // The arena is empty again at this point, so the failure comes from the spacing alone: nine
    // pages with a gap between each pair need at least 17 frames.
    EXPECT_THROW(memory.allocate(9 * kPageSize, Placement::Scattered), std::bad_alloc);
}

TEST(PhysicalMemory, FrameNumbersDependOnlyOnTheCallSequence)
{
    auto frames = [] {
        PhysicalMemory memory;
        std::vector<std::uint32_t> physical;
        for (int i = 0; i < 4; ++i) {
            // Contiguous and scattered blocks alternate, so each kind has to be placed around
            // frames the other has taken.
            std::uint8_t* block = memory.allocate(3 * kPageSize, i % 2 ? Placement::Scattered : Placement::Contiguous);
            for (std::uint32_t page = 0; page < 3; ++page)
                physical.push_back(*memory.physicalOf(block + page * kPageSize));
        }
        return physical;
    };
    // Each call starts with a fresh memory and makes the same four allocations; all twelve
    // physical addresses must match, so placement may not depend on host addresses or on a seed
    // that varies.
    EXPECT_EQ(frames(), frames());
}

}  // namespace
}  // namespace sim
