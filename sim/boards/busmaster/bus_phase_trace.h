// The bus phases a bus-master adapter's firmware puts its SCSI bus through, as the trace and
// the waveform show them: one Phase event per change, source the adapter, name "target<id>",
// address the target in bits 7..0 and the logical unit in bits 15..8, value the phase code
// below (the waveform's per-target vector), text the phase's name and the unit. Code 0 means
// the target is off the bus.
#pragma once

#include <cstdint>

namespace sim::boards {

enum class BusPhaseCode : std::uint8_t {
    BusFree = 0,
    Selection = 1,
    MessageOut = 2,
    Command = 3,
    DataIn = 4,
    DataOut = 5,
    Status = 6,
    MessageIn = 7,
    Reselection = 8,
};

const char* busPhaseName(BusPhaseCode phase);

}  // namespace sim::boards
