#pragma once
// The logical units behind one SCSI target id, and the answers a target
// gives for a logical unit that does not exist.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "sim/scsi/devices/logical_unit.h"

namespace sim::scsi {

class ScsiTarget {
public:
    static constexpr std::size_t kMaxLuns = 8;

    // Installs `unit` at `lun`, replacing any unit there. Throws DeviceError
    // for a LUN of 8 or more.
    void attach(std::uint8_t lun, std::unique_ptr<LogicalUnit> unit);
    std::unique_ptr<LogicalUnit> detach(std::uint8_t lun);
    // The unit at `lun`, or nullptr when there is none (or lun >= kMaxLuns).
    LogicalUnit* unit(std::uint8_t lun) const;
    bool empty() const;
    // Passes a SCSI bus reset to every unit.
    void busReset();

private:
    std::array<std::unique_ptr<LogicalUnit>, kMaxLuns> units_;
};

// The answer for a command addressed to a LUN with no device: INQUIRY
// returns standard data with peripheral qualifier 3 and type 1Fh; REQUEST
// SENSE returns ILLEGAL REQUEST 25h/00h (LOGICAL UNIT NOT SUPPORTED); any
// other command ends with CHECK CONDITION for that sense.
Transaction noDeviceInquiry(std::span<const std::uint8_t> cdb);

}  // namespace sim::scsi
