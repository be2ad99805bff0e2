// The window of the 5380 ISA board as the hardware decodes it: where the ROM, the chip, the
// host buffer, the board registers and the board RAM sit, and the bits of the board's own
// registers. The chip's registers and bits live with the chip (chip_5380.h).
#pragma once

#include <cstdint>

namespace sim::boards::v520x_map {

constexpr std::uint32_t kWindowLength = 0x4000;

constexpr std::uint32_t kRomBase = 0x0000;  // option ROM, 14 KB
constexpr std::uint32_t kRomLength = 0x3800;
constexpr std::uint32_t ROM_SIGNATURE_FAMILY = 11;
constexpr std::uint32_t ROM_SIGNATURE_VARIANT = 12;
constexpr std::uint32_t ROM_SIGNATURE_MODEL = 14;  // four bytes

constexpr std::uint32_t kChipBase = 0x3880;  // 5380 register n at kChipBase + n
constexpr std::uint32_t kChipRegisters = 8;

constexpr std::uint32_t HOST_BUFFER = 0x3900;  // one address: the host buffer's data port
constexpr std::uint32_t BOARD_CONTROL_STATUS = 0x3980;
constexpr std::uint32_t BLOCK_COUNT = 0x3981;
constexpr std::uint32_t SWITCHES = 0x3982;

constexpr std::uint32_t kRamBase = 0x3A00;  // board RAM (the driver keeps CONTROL_SHADOW at 0x3A09)
constexpr std::uint32_t kRamLength = 0x200;

// BOARD_CONTROL (write)
constexpr std::uint8_t BOARD_CONTROL_RESET = 0x80;
constexpr std::uint8_t BOARD_CONTROL_RECEIVE = 0x40;  // block direction: target to host
constexpr std::uint8_t BOARD_CONTROL_INTERRUPT_ENABLE = 0x10;
constexpr std::uint8_t kControlReadBack = 0x78;  // bits 6..3 read back in BOARD_STATUS

// BOARD_STATUS (read)
constexpr std::uint8_t BOARD_STATUS_CHIP_ACCESSIBLE = 0x80;
constexpr std::uint8_t BOARD_STATUS_BUFFER_NOT_READY = 0x04;
constexpr std::uint8_t BOARD_STATUS_BLOCK_IN_PROGRESS = 0x02;

constexpr unsigned kBlockBytes = 128;
constexpr unsigned kMaximumBlocks = 256;  // BLOCK_COUNT 0 means 256

}  // namespace sim::boards::v520x_map
