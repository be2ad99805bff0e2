#pragma once
// Faults a device model can be told to produce. The struct is both the
// configuration and the live state: counters go down as faults fire.
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/scsi/devices/logical_unit.h"

namespace sim::scsi {

struct ForcedSense {
    std::uint8_t key = 0x04;  // HARDWARE ERROR
    std::uint8_t asc = 0x44;  // INTERNAL TARGET FAILURE
    std::uint8_t ascq = 0x00;
};

// CHECK CONDITION for every command with `opcode`, `times` times
// (std::nullopt: every time).
struct OpcodeCheck {
    std::uint8_t opcode = 0;
    ForcedSense sense{};
    std::optional<std::uint32_t> times;
};

// Blocks that cannot be read: READ and VERIFY touching them end with
// MEDIUM ERROR 03h/11h/00h. On a tape the block address counts the
// records and filemarks from the beginning of the tape.
struct MediumErrorRange {
    std::uint32_t firstLba = 0;
    std::uint32_t blockCount = 1;
};

struct DeviceFaults {
    std::uint32_t busyCommands = 0;  // answer BUSY for the next N commands
    std::uint32_t checkCommands = 0;  // CHECK CONDITION with checkSense for the next N
        // commands other than REQUEST SENSE
    ForcedSense checkSense{};
    std::vector<OpcodeCheck> opcodeChecks;
    std::vector<MediumErrorRange> mediumErrors;

    // Consumes one BUSY answer if any is left.
    bool takeBusy();
    // Consumes the forced CHECK CONDITION that applies to `op`, if any.
    // Opcode rules are looked at before the command counter.
    std::optional<SenseData> takeForcedCheck(std::uint8_t op);
    // First unreadable block in [lba, lba + count).
    std::optional<std::uint32_t> firstMediumError(std::uint64_t lba, std::uint64_t count) const;
};

}  // namespace sim::scsi
