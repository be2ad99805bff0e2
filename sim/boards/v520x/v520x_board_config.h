// How a 5380 ISA board is set up for a scenario or a test: where its window sits, which kind
// it is, what its ROM signature says, its jumpers, and the SCSI bus it is cabled to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim::scsi {
class ScsiBus;
}

namespace sim::boards {

// What the block sequencer does with the bytes of a block the target did not finish when it
// leaves the data phase: the board's documentation leaves it open, so each plausible way is
// a setting.
enum class PartialBlock : std::uint8_t {
    Dropped,  // gone at the stop; the buffer is empty again (BOARD_STATUS bits 2, 1: 1, 0)
    Held,  // kept, not readable: BOARD_STATUS shows a block under way (bits 2, 1: 1, 1)
    // until the next block transfer or a board reset
    HandedOver,  // receive: made ready for the host as a whole block (bit 2: 0); past the
    // bytes that came, the host reads what the buffer held before. Send: as Dropped
};

struct V520xBoardConfig {
    std::uint32_t windowAddress = 0xC8000;  // 0xC8000, 0xCC000, 0xD8000 or 0xDC000
    unsigned kind = 1;  // 1 to 4
    // ROM bytes at offsets 11 and 12; unset: the kind's own (1: 'G' 'S', 2: 'B' ' ',
    // 3: 'G' 'H'). Kind 4 has no ROM and ignores them.
    std::optional<std::uint8_t> family;
    std::optional<std::uint8_t> variant;
    std::string model = "51-3";  // ROM offsets 14..17
    unsigned scsiId = 7;  // jumpers, SWITCHES bits 7..5 (kind 4 boards are
        // recognised by the driver with id 7 only)
    // Interrupt jumpers: kinds 1 and 4 the level itself (0..7, SWITCHES bits 2..0); kinds 2
    // and 3 a code 0..3 (SWITCHES bits 1..0) for level 10, 11, 12 or 15. Unset: level 5 on
    // kinds 1 and 4, code 1 (level 11) on kinds 2 and 3.
    std::optional<unsigned> interruptSelect;
    PartialBlock partialBlock = PartialBlock::Dropped;
    scsi::ScsiBus* bus = nullptr;  // the bus the board's connector is cabled to
    std::string name = "adapter0";  // trace source and window name

    std::uint8_t familyByte() const;
    std::uint8_t variantByte() const;
    unsigned interruptSelection() const;
    std::uint8_t switches() const;
    unsigned interruptLevel() const;
    bool sixteenBit() const { return kind == 3; }

    // Throws std::invalid_argument naming the setting that cannot be built.
    void validate() const;
};

}  // namespace sim::boards
