/*
 * Decides which configured faults hit a command. The two take functions spend counters held in the
 * struct, so a repeated question can get a different answer, while firstMediumError() leaves the
 * state alone.
 */
#include "sim/scsi/devices/device_faults.h"

#include <algorithm>

#include "sim/scsi/devices/scsi_codes.h"
#include "sim/scsi/devices/sense_format.h"

namespace sim::scsi {

bool DeviceFaults::takeBusy()
{
    if (busyCommands == 0) return false;
    --busyCommands;
    return true;
}

// A rule whose count has run out is passed over, so a later rule for the same opcode, or the
// general counter, can still fire.
std::optional<SenseData> DeviceFaults::takeForcedCheck(std::uint8_t op)
{
    for (OpcodeCheck& rule : opcodeChecks) {
        if (rule.opcode != op) continue;
        if (rule.times) {
            if (*rule.times == 0) continue;
            --*rule.times;
        }
        return makeSense(rule.sense.key, rule.sense.asc, rule.sense.ascq);
    }
    if (checkCommands > 0 && op != opcode::kRequestSense) {
        --checkCommands;
        return makeSense(checkSense.key, checkSense.asc, checkSense.ascq);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> DeviceFaults::firstMediumError(std::uint64_t lba, std::uint64_t count) const
{
    std::optional<std::uint64_t> first;
    const std::uint64_t end = lba + count;
    // Asking for 5 blocks from 10 with a bad range of 4 from 12 gives 12. The lowest hit wins,
    // whatever the list order.
    for (const MediumErrorRange& r : mediumErrors) {
        const std::uint64_t rangeEnd = std::uint64_t{r.firstLba} + r.blockCount;
        const std::uint64_t lo = std::max<std::uint64_t>(lba, r.firstLba);
        if (r.blockCount == 0 || lo >= end || lo >= rangeEnd) continue;
        if (!first || lo < *first) first = lo;
    }
    if (!first) return std::nullopt;
    return static_cast<std::uint32_t>(*first);
}

}  // namespace sim::scsi
