// The 5380 ISA board: window decode, ROM, board registers and RAM, and the interrupt line.
#include "sim/boards/v520x/v520x_board.h"

#include "sim/boards/common/guest_error.h"
#include "sim/boards/v520x/board_map.h"
#include "sim/boards/v520x/board_rom.h"

#include <utility>

namespace sim::boards {

using namespace v520x_map;

namespace {

// Runs inside the initialiser of config_, which is declared ahead of rom_, chip_ and line_. A bad
// set-up therefore throws before chip_ dereferences config_.bus, and before anything is built from
// an impossible kind or interrupt code.
const V520xBoardConfig& validated(const V520xBoardConfig& config)
{
    config.validate();
    return config;
}

// Puts the 8-bit cycle in all three fields for kinds 1, 2 and 4, so a wide access to them is not
// charged as a 16-bit one.
WindowCycles cyclesOf(const V520xBoardConfig& config)
{
    if (config.sixteenBit()) return isaMemoryCycles();
    return WindowCycles{BusCycle::IsaMemory8, BusCycle::IsaMemory8, BusCycle::IsaMemory8};
}

}  // namespace

V520xBoard::V520xBoard(Machine& machine, const V520xBoardConfig& config)
    : machine_(machine),
      config_(validated(config)),
      rom_(buildBoardRom(config_)),
      chip_(*config_.bus, machine.clock(), machine.trace(), config_.name + ".5380", *this),
      engine_(chip_, config_.partialBlock),
      line_(machine.interrupts(), config_.interruptLevel())
{
    machine_.memory().attach(config_.windowAddress, kWindowLength, *this, cyclesOf(config_), config_.name);
}

V520xBoard::~V520xBoard() { machine_.memory().detach(*this); }

// ---------------------------------------------------------------------------------------
// Window decode
// ---------------------------------------------------------------------------------------

// The byte of a wide access at byte lane `lane`. The 16-bit board moves every byte of an
// access at HOST_BUFFER through the data port; on an 8-bit board the ISA bus splits the access
// into byte cycles at consecutive addresses, whatever the board decodes there.
std::uint32_t V520xBoard::laneOffset(std::uint32_t offset, unsigned lane) const
{
    if (config_.sixteenBit() && offset == HOST_BUFFER) return HOST_BUFFER;
    return offset + lane;
}

// One byte from the data port, a data burst already brought up to date.
inline std::uint8_t V520xBoard::hostBufferByte()
{
    std::uint8_t value = 0;
    if (!engine_.hostRead(value)) guestError("host buffer read while no block is ready", HOST_BUFFER, value, 1);
    return value;
}

std::uint32_t V520xBoard::read(std::uint32_t offset, unsigned width)
{
    // A block transfer polls the status register and empties the data port byte by byte:
    // those two are decoded here, ahead of everything else.
    if (width == 1) {
        if (offset == HOST_BUFFER) return readHostBuffer();
        if (offset == BOARD_CONTROL_STATUS) return boardStatus();
        return readByte(offset);
    }
    return readWide(offset, width);
}

std::uint32_t V520xBoard::readWide(std::uint32_t offset, unsigned width)
{
    if (offset == HOST_BUFFER && config_.sixteenBit()) {
        // The 16-bit board's moves: every byte through the data port, the low one first.
        config_.bus->settleBurst();
        if (width == 2) {
            std::uint16_t pair = 0;
            if (engine_.hostReadPair(pair)) return pair;
            const std::uint32_t low = hostBufferByte();
            return low | static_cast<std::uint32_t>(hostBufferByte()) << 8;
        }
        std::uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(hostBufferByte()) << (8 * i);
        return value;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(readByte(laneOffset(offset, i))) << (8 * i);
    return value;
}

void V520xBoard::write(std::uint32_t offset, unsigned width, std::uint32_t value)
{
    if (width == 1) return writeByte(offset, static_cast<std::uint8_t>(value));
    for (unsigned i = 0; i < width; ++i) writeByte(laneOffset(offset, i), static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint8_t V520xBoard::readHostBuffer()
{
    // The buffer's side of a data burst is brought up to date first (a block in progress is
    // none of the host's business, but what it reads must still be true).
    config_.bus->settleBurst();
    return hostBufferByte();
}

std::uint8_t V520xBoard::readByte(std::uint32_t offset)
{
    // The data port and the status register first (the lanes of a wide access reach them here).
    if (offset == HOST_BUFFER) return readHostBuffer();
    if (offset == BOARD_CONTROL_STATUS) return boardStatus();
    if (offset < kRomBase + kRomLength) return rom_[offset - kRomBase];
    if (offset >= kChipBase && offset < kChipBase + kChipRegisters) {
        chipHeld(offset, 0, false);
        return chip_.read(offset - kChipBase);
    }
    if (offset >= kRamBase && offset < kRamBase + kRamLength) return ram_[offset - kRamBase];
    switch (offset) {
    case BLOCK_COUNT: return engine_.readCount();
    case SWITCHES: return config_.switches();
    default: guestError("read of an address the board does not decode", offset, 0xFF, 1); return 0xFF;
    }
}

void V520xBoard::writeByte(std::uint32_t offset, std::uint8_t value)
{
    if (offset < kRomBase + kRomLength) {
        guestError("write to the ROM", offset, value, 1);
        return;
    }
    if (offset >= kChipBase && offset < kChipBase + kChipRegisters) {
        chipHeld(offset, value, true);
        chip_.write(offset - kChipBase, value);
        return;
    }
    if (offset >= kRamBase && offset < kRamBase + kRamLength) {
        ram_[offset - kRamBase] = value;
        return;
    }
    switch (offset) {
    case HOST_BUFFER:
        config_.bus->settleBurst();
        if (!engine_.hostWrite(value)) guestError("host buffer write while it cannot take a block", offset, value, 1);
        return;
    case BOARD_CONTROL_STATUS: writeControl(value); return;
    case BLOCK_COUNT: writeBlockCount(value); return;
    case SWITCHES: guestError("write to the jumper register", offset, value, 1); return;
    default: guestError("write to an address the board does not decode", offset, value, 1); return;
    }
}

// While a block transfer holds the chip, the host has no business with it; the access is
// still served, and recorded.
bool V520xBoard::chipHeld(std::uint32_t offset, std::uint8_t value, bool isWrite)
{
    if (!engine_.holdsChip()) return false;
    guestError(isWrite ? "5380 written while a block transfer holds it" : "5380 read while a block transfer holds it",
               offset, value, 1);
    return true;
}

// ---------------------------------------------------------------------------------------
// Board registers
// ---------------------------------------------------------------------------------------

inline std::uint8_t V520xBoard::boardStatus() const
{
    std::uint8_t status = static_cast<std::uint8_t>(control_ & kControlReadBack);
    if (!engine_.holdsChip()) status |= BOARD_STATUS_CHIP_ACCESSIBLE;
    if (!engine_.hostReady()) status |= BOARD_STATUS_BUFFER_NOT_READY;
    if (engine_.blockInProgress()) status |= BOARD_STATUS_BLOCK_IN_PROGRESS;
    return status;
}

void V520xBoard::writeControl(std::uint8_t value)
{
    config_.bus->settleBurst();
    control_ = value;
    if (value & BOARD_CONTROL_RESET) resetBoard();
    updateInterrupt();
}

void V520xBoard::writeBlockCount(std::uint8_t value)
{
    config_.bus->settleBurst();
    if (!engine_.writeCount(value)) {
        guestError("BLOCK_COUNT written during a block transfer", BLOCK_COUNT, value, 1);
        return;
    }
    const Chip5380::DmaDirection armed = chip_.dmaDirection();
    if (armed == Chip5380::DmaDirection::None) return;
    const bool receive = armed == Chip5380::DmaDirection::Receive;
    if (receive != ((control_ & BOARD_CONTROL_RECEIVE) != 0)) {
        guestError("block direction in BOARD_CONTROL differs from the 5380's DMA start", BLOCK_COUNT, value, 1);
        return;
    }
    engine_.start(receive ? BlockEngine::Direction::Receive : BlockEngine::Direction::Send);
    note(receive ? "block receive started" : "block send started", value == 0 ? kMaximumBlocks : value);
}

void V520xBoard::dmaStopped(StopReason reason)
{
    engine_.stopped();
    static const char* const reasons[] = {
        "block transfer stopped early: phase mismatch", "block transfer stopped early: target left the bus",
        "block transfer stopped early: DMA mode cleared", "block transfer stopped early: bus reset"};
    note(reasons[static_cast<unsigned>(reason)], engine_.readCount());
}

void V520xBoard::dmaEnded()
{
    engine_.ended();
    note("block transfer count done", 0);
}

void V520xBoard::note(const char* what, std::uint32_t value)
{
    Trace& trace = machine_.trace();
    if (!trace.enabled()) return;
    TraceEvent e;
    e.time = machine_.clock().now();
    e.kind = TraceKind::Device;
    e.source = config_.name;
    e.name = "block-engine";
    e.value = value;
    e.text = what;
    trace.emit(e);
}

void V520xBoard::resetBoard()
{
    // Board RAM and control_ are left alone; writeControl() has already stored the new control
    // byte.
    engine_.reset();
    chip_.reset();
}

void V520xBoard::updateInterrupt()
{
    line_.set((control_ & BOARD_CONTROL_INTERRUPT_ENABLE) != 0 && chip_.interruptPending());
}

void V520xBoard::guestError(const char* what, std::uint32_t offset, std::uint32_t value, unsigned width)
{
    reportGuestError(machine_.trace(), machine_.clock().now(), config_.name, what,
                     {config_.windowAddress + offset, value, width});
}

}  // namespace sim::boards
