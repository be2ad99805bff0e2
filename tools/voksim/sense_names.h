// Names for fixed-format SCSI-2 sense data as a person reads it: the sense key, and the
// additional sense code and qualifier from a table of the common SCSI-2 ones, e.g.
// "UNIT ATTENTION, power on or reset". A code outside the table is named by its numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace voksim {

struct SenseSummary {
    std::uint8_t key = 0;
    std::optional<std::uint8_t> asc;  // empty: the data stops before byte 12
    std::optional<std::uint8_t> ascq;  // empty: the data stops before byte 13
    std::optional<std::uint32_t> information;  // bytes 3..6 when the valid bit is set
    bool filemark = false, endOfMedium = false, incorrectLength = false;
    std::string text;
};

// Empty when the bytes are not fixed-format sense (response code 70h or 71h, key byte there).
std::optional<SenseSummary> summarizeSense(std::span<const std::uint8_t> data);

const char* senseKeyName(std::uint8_t key);
// Empty when the pair is not in the table.
std::optional<std::string> additionalSenseName(std::uint8_t asc, std::uint8_t ascq);

}  // namespace voksim
