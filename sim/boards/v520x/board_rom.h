// The option ROM image of a 5380 board: 14 KB at the start of the window.
#pragma once

#include "sim/boards/v520x/v520x_board_config.h"

#include <cstdint>
#include <vector>

namespace sim::boards {

// Kinds 1 to 3: an option ROM header (0x55 0xAA, length in 512-byte units), the signature
// bytes at 11, 12 and 14..17, a banner, then deterministic code-like filler, and a last byte
// that makes the bytes sum to 0 modulo 256. Kind 4 has no ROM fitted: every byte reads 0xFF.
std::vector<std::uint8_t> buildBoardRom(const V520xBoardConfig& config);

}  // namespace sim::boards
