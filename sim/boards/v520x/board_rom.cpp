// The option ROM image of a 5380 board.
#include "sim/boards/v520x/board_rom.h"

#include "sim/boards/v520x/board_map.h"

#include <cstring>

namespace sim::boards {

using namespace v520x_map;

std::vector<std::uint8_t> buildBoardRom(const V520xBoardConfig& config)
{
    std::vector<std::uint8_t> rom(kRomLength, 0xFF);
    if (config.kind == 4) return rom;

    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = static_cast<std::uint8_t>(kRomLength / 512);
    rom[3] = 0xEB;  // a short jump over the signature to the entry code
    rom[4] = 0x20;
    for (std::uint32_t i = 5; i < ROM_SIGNATURE_FAMILY; ++i) rom[i] = 0x90;
    rom[ROM_SIGNATURE_FAMILY] = config.familyByte();
    rom[ROM_SIGNATURE_VARIANT] = config.variantByte();
    rom[13] = ' ';
    for (std::uint32_t i = 0; i < 4; ++i) {
        rom[ROM_SIGNATURE_MODEL + i] = i < config.model.size() ? static_cast<std::uint8_t>(config.model[i]) : 0;
    }
    static const char banner[] = " SCSI HOST ADAPTER BIOS\r\n";
    std::memcpy(&rom[18], banner, sizeof banner - 1);

    // Deterministic filler that looks like code, not like a pattern a probe could mistake.
    std::uint32_t x = 0x2545F491u;
    for (std::size_t i = 18 + sizeof banner - 1; i + 1 < rom.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        rom[i] = static_cast<std::uint8_t>(x >> 24);
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < rom.size(); ++i) sum = static_cast<std::uint8_t>(sum + rom[i]);
    rom.back() = static_cast<std::uint8_t>(0x100 - sum);
    return rom;
}

}  // namespace sim::boards
