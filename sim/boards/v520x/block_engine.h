// The board's host buffer and block sequencer: 128 bytes between the ISA side (one data port)
// and the 5380's DMA handshake on the SCSI side.
//
// The sequencer starts at the BLOCK_COUNT write that follows a START DMA write to the chip
// and holds the chip (BOARD_STATUS bit 7 clear) until the count is done or the transfer
// stops early. It works on demand and with the one buffer only, never ahead of the host:
//   - receive: the bytes of each REQ in DATA IN fill the buffer; a full block is ready for
//     the host (BOARD_STATUS bit 2 clear) and the target's next REQ waits until the host has
//     read all 128 bytes;
//   - send: the buffer is ready for the host once it is empty and the target asks for the
//     next byte; the 128 bytes the host writes are then sent one per REQ.
//
// BLOCK_COUNT counts down once per block fully transferred on the SCSI side; after the
// transfer it reads 0, after an early stop the number of blocks not fully transferred. Since
// the host never runs ahead of the SCSI side, a block-aligned early stop leaves BLOCK_COUNT
// equal to the blocks the host has not moved (the driver's n): nothing is given back, and the
// saved pointer is the first byte not yet delivered (read) or sent (write). A read that stops
// with a full block in the buffer keeps the chip held until the host has read that block, so
// the stop is seen only after it. What happens to the bytes of a block the target did not
// finish is a setting (PartialBlock): dropped, held (shown as a block under way until the
// next start), or handed over to the host as if whole. Such a stop is not block-aligned and
// cannot be resumed exactly by a block driver, as BLOCK_COUNT counts no bytes.
#pragma once

#include "sim/boards/v520x/board_map.h"
#include "sim/boards/v520x/v520x_board_config.h"

#include <array>
#include <cstdint>
#include <span>

namespace sim::boards {

class Chip5380;

class BlockEngine {
public:
    enum class Direction : std::uint8_t { Receive, Send };

    BlockEngine(Chip5380& chip, PartialBlock partialBlock) : chip_(chip), partialBlock_(partialBlock) {}

    void reset();

    // BLOCK_COUNT. A write while the sequencer runs is refused (false).
    bool writeCount(std::uint8_t value);
    std::uint8_t readCount() const { return static_cast<std::uint8_t>(remaining_ & 0xFF); }

    void start(Direction direction);

    // Host side. False: the buffer was not ready for the access (the access is dropped; a
    // read then returns the byte at the buffer's position without moving on).
    bool hostRead(std::uint8_t& value)
    {
        if (direction_ != Direction::Receive || !full_) {
            value = buffer_[drained_ % v520x_map::kBlockBytes];
            return false;
        }
        value = buffer_[drained_++];
        if (drained_ == v520x_map::kBlockBytes) drainedBlock();
        return true;
    }
    // Two bytes at once, the first in the low half, when both are in the block ready for the
    // host; false (nothing read) otherwise, for the caller to read them one by one.
    bool hostReadPair(std::uint16_t& value)
    {
        if (direction_ != Direction::Receive || !full_ || drained_ + 2 > v520x_map::kBlockBytes) return false;
        value = static_cast<std::uint16_t>(buffer_[drained_] | buffer_[drained_ + 1] << 8);
        drained_ += 2;
        if (drained_ == v520x_map::kBlockBytes) drainedBlock();
        return true;
    }
    bool hostWrite(std::uint8_t value);

    bool holdsChip() const { return holdsChip_; }
    bool hostReady() const
    {
        if (direction_ == Direction::Receive) return full_;
        return running_ && !loaded_ && requestPending_;
    }
    bool blockInProgress() const
    {
        if (!running_ && !holdsPartial_) return false;
        if (direction_ == Direction::Receive) return fill_ > 0 && !full_;
        return loaded_;
    }
    bool running() const { return running_; }
    // Bytes the SCSI side can move from here on with nothing but the bytes changing: up to,
    // not including, the byte that fills the buffer (receive) or empties it (send), which
    // the host sees and which may end the count.
    std::uint32_t quietBytes() const;
    // At most quietBytes() of them, as receive() / send() would take or give them one by one.
    void receiveQuietly(std::span<const std::uint8_t> bytes);
    void sendQuietly(std::span<std::uint8_t> bytes);

    // SCSI side, called through the chip's DMA handshake.
    bool receive(std::uint8_t byte);
    bool send(std::uint8_t& byte);
    void sent();
    void stopped();
    void ended();

private:
    void finishStop();
    void drainedBlock();

    Chip5380& chip_;
    PartialBlock partialBlock_;
    Direction direction_ = Direction::Receive;
    bool running_ = false;  // the count is not done and no stop has happened
    bool holdsChip_ = false;
    bool stopPending_ = false;  // receive: stop once the full block has been read
    bool holdsPartial_ = false;  // stopped with an unfinished block kept (PartialBlock::Held)
    unsigned remaining_ = 0;  // blocks not fully transferred on the SCSI side
    std::array<std::uint8_t, v520x_map::kBlockBytes> buffer_{};
    unsigned fill_ = 0;  // receive: bytes in from the target; send: bytes in from the host
    unsigned drained_ = 0;  // receive: bytes read by the host; send: bytes sent to the target
    bool full_ = false;  // receive: a complete block awaits the host
    bool loaded_ = false;  // send: a complete block is with the board
    bool requestPending_ = false;  // send: the target asks for a byte the board does not have
};

}  // namespace sim::boards
