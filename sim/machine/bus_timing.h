// Bus-cycle costs, the one table every register, port and bus-master access is charged from.
// Figures follow the published timing of the buses at their standard clocks: ISA at
// 8.33 MHz (120 ns per BCLK) with the default wait states, EISA at 8.33 MHz with its
// two-BCLK standard cycle and its one-BCLK burst.
#pragma once

#include "sim/base/sim_time.h"

#include <cstdint>

namespace sim {

enum class BusCycle : std::uint8_t {
    IsaMemory8,  // 8-bit ISA memory cycle: 6 BCLK (4 wait states) = 720 ns
    IsaMemory16,  // 16-bit ISA memory cycle: 3 BCLK (1 wait state) = 360 ns
    IsaIo8,  // 8-bit ISA I/O cycle: 6 BCLK = 720 ns
    IsaIo16,  // 16-bit ISA I/O cycle: 6 BCLK = 720 ns
    EisaIo,  // EISA standard I/O cycle, any width: 2 BCLK = 240 ns
    EisaBurstDword,  // EISA bus-master burst, per 32-bit transfer: 1 BCLK = 120 ns (33 MB/s)
    Count
};

constexpr SimTime busCycleCost(BusCycle cycle)
{
    switch (cycle) {
    case BusCycle::IsaMemory8: return 720;
    case BusCycle::IsaMemory16: return 360;
    case BusCycle::IsaIo8: return 720;
    case BusCycle::IsaIo16: return 720;
    case BusCycle::EisaIo: return 240;
    case BusCycle::EisaBurstDword: return 120;
    case BusCycle::Count: break;
    }
    return 0;
}

const char* busCycleName(BusCycle cycle);

// Bytes one cycle of the kind moves: an access wider than that takes several cycles.
constexpr unsigned busCycleBytes(BusCycle cycle)
{
    switch (cycle) {
    case BusCycle::IsaMemory8:
    case BusCycle::IsaIo8: return 1;
    case BusCycle::IsaMemory16:
    case BusCycle::IsaIo16: return 2;
    case BusCycle::EisaIo:
    case BusCycle::EisaBurstDword:
    case BusCycle::Count: break;
    }
    return 4;
}

// Bytes per second that back-to-back cycles of one kind can move.
constexpr double busCycleBytesPerSecond(BusCycle cycle, unsigned bytesPerCycle)
{
    return static_cast<double>(bytesPerCycle) * 1e9 / static_cast<double>(busCycleCost(cycle));
}

// Cost of moving n bytes by EISA bus-master burst (rounded up to whole dwords).
constexpr SimTime eisaBurstCost(std::uint32_t bytes)
{
    return static_cast<SimTime>((bytes + 3) / 4) * busCycleCost(BusCycle::EisaBurstDword);
}

}  // namespace sim
