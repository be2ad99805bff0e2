// The 5380 ISA SCSI board: a 16 KB window in the upper-memory area with an option ROM, a 5380
// protocol chip, a 128-byte host buffer with a block sequencer, a jumper register and a few
// bytes of board RAM. There is no processor on the board: the host runs every bus phase.
//
// Window (offsets from the window address):
//   0x0000-0x37FF ROM. Kinds 1-3: option ROM with the signature bytes at 11, 12 and 14..17
//                 (kind 1 "G"/"g" + "S", kind 2 "B"/"b", kind 3 "G"/"g" + "H"/"h", all
//                 "51-3"), code-like filler elsewhere. Kind 4 has no ROM fitted and reads
//                 0xFF throughout. Writes are guest errors.
//   0x3880-0x3887 the 5380's eight registers (chip_5380.h); register 6 is not wired.
//   0x3900        HOST_BUFFER, the host buffer's data port (block_engine.h).
//   0x3980        read BOARD_STATUS, write BOARD_CONTROL.
//   0x3981        BLOCK_COUNT.
//   0x3982        SWITCHES (read only): SCSI id in bits 7..5, interrupt jumpers in bits 2..0
//                 (kinds 1, 4: the level) or 1..0 (kinds 2, 3: a code for 10, 11, 12, 15).
//   0x3A00-0x3BFF board RAM: plain bytes, untouched by resets, zero at power-on. The driver
//                 keeps its copy of BOARD_CONTROL (CONTROL_SHADOW) at 0x3A09.
//   anything else: not decoded; reads 0xFF, writes dropped, both guest errors.
// Kind 3 is a 16-bit board (16-bit memory cycles): a wide access at HOST_BUFFER moves every
// byte of it through the data port (low byte first), a wide access elsewhere is split into
// byte accesses at consecutive offsets. Kinds 1, 2 and 4 are 8-bit boards: the ISA bus splits
// every 16-bit access into two 8-bit cycles at A and A+1 (and charges both), so a 16-bit move
// at HOST_BUFFER reaches the data port with one byte and the undecoded 0x3901 with the other.
//
// BOARD_CONTROL: bit 7 resets the board (the 5380 and the block sequencer; board RAM keeps its
// bytes) while written as 1; bit 6 block direction (1: target to host), checked against the
// chip's DMA start; bit 4 board interrupt enable; bits 5 and 3 are stored and read back but
// do nothing.
// BOARD_STATUS: bit 7 the chip is accessible (no block transfer holds it); bits 6..3 read back
// BOARD_CONTROL bits 6..3; bit 2 the host buffer is NOT ready for the next block; bit 1 (only
// with bit 2) a block is under way on the SCSI side: some but not all of its bytes received,
// or a loaded block being sent; bit 0 reads 0. Idle after power-on: 0x84.
// BLOCK_COUNT: see block_engine.h (counts down per block fully transferred on the SCSI side).
//
// The interrupt line (the level the jumpers select) is asserted while BOARD_CONTROL bit 4 is
// set and the 5380's interrupt latch is set; both are recomputed in updateInterrupt().
//
// Choices where the board's working is not documented: the block sequencer's start at the
// BLOCK_COUNT write after a START DMA write, its on-demand single-buffer working, the meaning
// of BLOCK_COUNT after an early stop, a read's early stop becoming visible only after a full
// block in the buffer has been read, the end of a block transfer when the target drops BSY
// (treated as an early stop rather than a hang), BOARD_STATUS bits 6..3 as a read-back of
// BOARD_CONTROL, bit 1 as "block under way", the board RAM range, and the board reset taking
// the 5380 with it.
//
// Left out: parity, the board's own BIOS code (the ROM holds filler), DMA channels (the board
// has none), any timing of the host-buffer port beyond the ISA memory cycle.
#pragma once

#include "sim/boards/v520x/block_engine.h"
#include "sim/boards/v520x/chip_5380.h"
#include "sim/boards/v520x/v520x_board_config.h"
#include "sim/machine/bus_device.h"
#include "sim/machine/interrupts.h"
#include "sim/machine/machine.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sim::boards {

class V520xBoard final : public BusDevice, private DmaPeer {
public:
    // Validates the configuration (std::invalid_argument) and attaches the window to the
    // machine's memory space and the chip to the bus.
    V520xBoard(Machine& machine, const V520xBoardConfig& config);
    ~V520xBoard() override;
    V520xBoard(const V520xBoard&) = delete;
    V520xBoard& operator=(const V520xBoard&) = delete;

    const V520xBoardConfig& config() const { return config_; }
    unsigned interruptLevel() const { return config_.interruptLevel(); }
    bool interruptAsserted() const { return line_.asserted(); }

    std::uint32_t read(std::uint32_t offset, unsigned width) override;
    void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;

private:
    std::uint32_t laneOffset(std::uint32_t offset, unsigned lane) const;
    std::uint32_t readWide(std::uint32_t offset, unsigned width);
    std::uint8_t readByte(std::uint32_t offset);
    std::uint8_t readHostBuffer();
    std::uint8_t hostBufferByte();
    void writeByte(std::uint32_t offset, std::uint8_t value);
    std::uint8_t boardStatus() const;
    void writeControl(std::uint8_t value);
    void writeBlockCount(std::uint8_t value);
    void resetBoard();
    void updateInterrupt();
    void guestError(const char* what, std::uint32_t offset, std::uint32_t value, unsigned width);
    bool chipHeld(std::uint32_t offset, std::uint8_t value, bool isWrite);

    // DmaPeer
    bool dmaReceive(std::uint8_t byte) override { return engine_.receive(byte); }
    bool dmaSend(std::uint8_t& byte) override { return engine_.send(byte); }
    void dmaByteSent() override { engine_.sent(); }
    void dmaStopped(StopReason reason) override;
    void dmaEnded() override;
    void note(const char* what, std::uint32_t value);
    void chipInterruptChanged() override { updateInterrupt(); }
    std::uint32_t dmaQuietBytes() const override { return engine_.quietBytes(); }
    void dmaReceiveQuietly(std::span<const std::uint8_t> bytes) override { engine_.receiveQuietly(bytes); }
    void dmaSendQuietly(std::span<std::uint8_t> bytes) override { engine_.sendQuietly(bytes); }

    Machine& machine_;
    V520xBoardConfig config_;
    std::vector<std::uint8_t> rom_;
    std::array<std::uint8_t, 0x200> ram_{};
    std::uint8_t control_ = 0;
    Chip5380 chip_;
    BlockEngine engine_;
    InterruptLine line_;
};

}  // namespace sim::boards
