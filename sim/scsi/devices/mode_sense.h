#pragma once
// MODE SENSE(6) parameter data: a 4-byte header, an optional 8-byte block
// descriptor and the selected pages.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "sim/scsi/devices/logical_unit.h"

namespace sim::scsi {

struct ModePage {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> bytes;  // whole page: code, page length, parameters
};

// Builds a page from its parameter bytes (everything after the length byte).
ModePage makeModePage(std::uint8_t code, std::initializer_list<std::uint8_t> parameters);

struct ModeParameters {
    std::uint8_t mediumType = 0;
    std::uint8_t deviceParameter = 0;  // header byte 2: write protect, buffered mode, speed
    std::uint8_t densityCode = 0;
    std::uint32_t blockCount = 0;  // block descriptor: capped at 0xFFFFFF
    std::uint32_t blockLength = 0;
    std::vector<ModePage> pages;  // ascending page codes
};

struct ModeSenseResult {
    std::vector<std::uint8_t> data;  // complete parameter data, before the allocation length
    std::optional<SenseData> error;
};

// Decodes DBD, PC and the page code of a MODE SENSE(6) CDB. Page 3Fh returns
// every page. Current and default values are the same; no field is
// changeable; saved values are not supported (ILLEGAL REQUEST 39h/00h).
// An unknown page is ILLEGAL REQUEST 24h/00h.
ModeSenseResult buildModeSense6(std::span<const std::uint8_t> cdb, const ModeParameters& params);

}  // namespace sim::scsi
