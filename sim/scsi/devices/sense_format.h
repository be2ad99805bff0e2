#pragma once
// Encoding of sense data in the fixed (70h) format and the sense values the
// device models report.
#include <cstdint>
#include <vector>

#include "sim/scsi/devices/logical_unit.h"

namespace sim::scsi {

inline constexpr std::uint32_t kFixedSenseLength = 18;

// 18 bytes: response code 70h, flags and key, information, additional length
// 10, ASC, ASCQ.
std::vector<std::uint8_t> encodeFixedSense(const SenseData& sense);

SenseData makeSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0);
SenseData makeSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::uint32_t information);
SenseData illegalRequest(std::uint8_t asc);

}  // namespace sim::scsi
