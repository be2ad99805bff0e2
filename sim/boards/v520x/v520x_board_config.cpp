// Defaults and checks of a 5380 board's set-up.
#include "sim/boards/v520x/v520x_board_config.h"

#include <stdexcept>

namespace sim::boards {

namespace {

// Indexed by the jumper code of kinds 2 and 3: code 1 selects level 11.
constexpr unsigned kCodedLevels[] = {10, 11, 12, 15};

bool codedInterrupt(unsigned kind) { return kind == 2 || kind == 3; }

}  // namespace

std::uint8_t V520xBoardConfig::familyByte() const
{
    if (family) return *family;
    switch (kind) {
    case 2: return 'B';
    case 4: return 0xFF;
    default: return 'G';
    }
}

std::uint8_t V520xBoardConfig::variantByte() const
{
    if (variant) return *variant;
    switch (kind) {
    case 1: return 'S';
    case 3: return 'H';
    case 4: return 0xFF;
    default: return ' ';
    }
}

unsigned V520xBoardConfig::interruptSelection() const
{
    if (interruptSelect) return *interruptSelect;
    return codedInterrupt(kind) ? 1 : 5;
}

std::uint8_t V520xBoardConfig::switches() const
{
    // Relies on the ranges checked by validate(), as a larger selection would spill into the id
    // bits. Id 7 with the default level 5 gives 0xE0 | 5 = 0xE5; with the default code 1 it gives
    // 0xE1.
    return static_cast<std::uint8_t>((scsiId << 5) | interruptSelection());
}

unsigned V520xBoardConfig::interruptLevel() const
{
    const unsigned select = interruptSelection();
    // The mask keeps the index inside the table even for a configuration that has not been
    // validated.
    return codedInterrupt(kind) ? kCodedLevels[select & 3] : select;
}

// Stops at the first bad setting. The kind is checked first because the interrupt limit depends on
// it.
void V520xBoardConfig::validate() const
{
    const std::string who = "board " + name + ": ";
    if (kind < 1 || kind > 4) throw std::invalid_argument(who + "kind must be 1, 2, 3 or 4");
    if (windowAddress != 0xC8000 && windowAddress != 0xCC000 && windowAddress != 0xD8000 && windowAddress != 0xDC000) {
        throw std::invalid_argument(who + "the window jumpers allow 0xC8000, 0xCC000, 0xD8000 or 0xDC000 only");
    }
    if (scsiId > 7) throw std::invalid_argument(who + "SCSI id must be 0 to 7");
    const unsigned select = interruptSelection();
    // The limit follows the kind: a selection of 5 is a level on kind 1 but is rejected as a code
    // on kind 2.
    if (codedInterrupt(kind) ? select > 3 : select > 7) {
        throw std::invalid_argument(who + (codedInterrupt(kind) ? "interrupt code must be 0 to 3 on kinds 2 and 3"
                                                                : "interrupt level must be 0 to 7 on kinds 1 and 4"));
    }
    if (bus == nullptr) throw std::invalid_argument(who + "no SCSI bus given");
}

}  // namespace sim::boards
