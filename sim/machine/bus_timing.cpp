// Names of the bus cycles, for traces and reports.
#include "sim/machine/bus_timing.h"

namespace sim {

const char* busCycleName(BusCycle cycle)
{
    switch (cycle) {
    case BusCycle::IsaMemory8: return "isa-memory-8";
    case BusCycle::IsaMemory16: return "isa-memory-16";
    case BusCycle::IsaIo8: return "isa-io-8";
    case BusCycle::IsaIo16: return "isa-io-16";
    case BusCycle::EisaIo: return "eisa-io";
    case BusCycle::EisaBurstDword: return "eisa-burst-dword";
    case BusCycle::Count: break;
    }
    return "unknown";
}

}  // namespace sim
