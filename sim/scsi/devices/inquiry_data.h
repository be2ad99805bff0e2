#pragma once
// Standard INQUIRY data (36 bytes, ANSI version 2, response data format 2).
#include <cstdint>
#include <string_view>
#include <vector>

namespace sim::scsi {

inline constexpr std::uint32_t kStandardInquiryLength = 36;

// `qualifierAndType` is byte 0: peripheral qualifier (bits 7-5) and
// peripheral device type (bits 4-0). The strings are cut to their field
// width and padded with spaces; characters outside printable ASCII become
// spaces.
std::vector<std::uint8_t> standardInquiryData(std::uint8_t qualifierAndType, bool removable, std::string_view vendor,
                                              std::string_view product, std::string_view revision);

}  // namespace sim::scsi
