// The host buffer and block sequencer of the 5380 board.
#include "sim/boards/v520x/block_engine.h"

#include "sim/boards/v520x/board_map.h"
#include "sim/boards/v520x/chip_5380.h"

#include <algorithm>

namespace sim::boards {

using v520x_map::kBlockBytes;
using v520x_map::kMaximumBlocks;

void BlockEngine::reset()
{
    running_ = holdsChip_ = stopPending_ = holdsPartial_ = false;
    remaining_ = 0;
    fill_ = drained_ = 0;
    full_ = loaded_ = requestPending_ = false;
}

bool BlockEngine::writeCount(std::uint8_t value)
{
    if (holdsChip_) return false;
    // A written 0 becomes 256, which readCount() masks to eight bits and so shows as 0 again.
    remaining_ = value == 0 ? kMaximumBlocks : value;
    return true;
}

void BlockEngine::start(Direction direction)
{
    direction_ = direction;
    running_ = holdsChip_ = true;
    stopPending_ = holdsPartial_ = false;
    fill_ = drained_ = 0;
    full_ = loaded_ = requestPending_ = false;
    // The target may already be asking.
    chip_.resumeDma();
}

std::uint32_t BlockEngine::quietBytes() const
{
    if (!running_) return 0;
    const unsigned moved =
        direction_ == Direction::Receive ? (full_ ? kBlockBytes : fill_) : (loaded_ ? drained_ : kBlockBytes);
    // The block's last byte is left to receive() or send() and sent(), which do the block's
    // bookkeeping. With 100 bytes in, 128 - 1 - 100 = 27 may move quietly; a full receive buffer,
    // or a send without a loaded block, counts as 128 moved and gives 0.
    return moved + 1 < kBlockBytes ? kBlockBytes - 1 - moved : 0;
}

void BlockEngine::receiveQuietly(std::span<const std::uint8_t> bytes)
{
    // No bounds check here: the caller must stay within quietBytes().
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + fill_);
    fill_ += static_cast<unsigned>(bytes.size());
}

void BlockEngine::sendQuietly(std::span<std::uint8_t> bytes)
{
    std::copy_n(buffer_.begin() + drained_, bytes.size(), bytes.begin());
    drained_ += static_cast<unsigned>(bytes.size());
}

// The host has read the whole block: the buffer is empty again.
void BlockEngine::drainedBlock()
{
    full_ = false;
    fill_ = drained_ = 0;
    // A stop that stopped() put off ends here, once full_ is clear. After the last counted block
    // neither branch applies, as running_ is already false.
    if (stopPending_) {
        finishStop();
    } else if (running_) {
        chip_.resumeDma();
    }
}

bool BlockEngine::hostWrite(std::uint8_t value)
{
    if (direction_ != Direction::Send || !hostReady()) return false;
    buffer_[fill_++] = value;
    if (fill_ == kBlockBytes) {
        loaded_ = true;
        requestPending_ = false;
        drained_ = 0;
        chip_.resumeDma();
    }
    return true;
}

bool BlockEngine::receive(std::uint8_t byte)
{
    if (!running_ || direction_ != Direction::Receive || full_) return false;
    buffer_[fill_++] = byte;
    if (fill_ == kBlockBytes) {
        full_ = true;
        drained_ = 0;
        // Counted when the block is in from the target, not when the host has read it, so the last
        // block stays readable through full_ after running_ drops.
        if (--remaining_ == 0) {
            running_ = false;
            chip_.endOfDma();
        }
    }
    return true;
}

bool BlockEngine::send(std::uint8_t& byte)
{
    if (!running_ || direction_ != Direction::Send) return false;
    if (!loaded_) {
        // This is what makes hostReady() true for a send; until the target has asked, hostWrite()
        // refuses bytes.
        requestPending_ = true;
        return false;
    }
    byte = buffer_[drained_++];
    return true;
}

void BlockEngine::sent()
{
    // The block is counted only after its last byte has gone out, so a stop in mid-block leaves it
    // in remaining_.
    if (!loaded_ || drained_ < kBlockBytes) return;
    loaded_ = false;
    fill_ = drained_ = 0;
    if (--remaining_ == 0) {
        running_ = false;
        chip_.endOfDma();
    }
}

void BlockEngine::stopped()
{
    running_ = false;
    if (direction_ == Direction::Receive && full_) {
        // holdsChip_ stays set until the host has drained the block; drainedBlock() then calls
        // finishStop().
        stopPending_ = true;
        return;
    }
    finishStop();
}

void BlockEngine::ended()
{
    running_ = false;
    holdsChip_ = false;
}

void BlockEngine::finishStop()
{
    running_ = holdsChip_ = stopPending_ = false;
    requestPending_ = false;
    // A loaded send block counts as unfinished even if none of it has been sent.
    const bool unfinished = direction_ == Direction::Receive ? fill_ > 0 && !full_ : loaded_;
    if (unfinished && partialBlock_ == PartialBlock::Held) {
        // fill_ and loaded_ stay as they are, so blockInProgress() keeps reporting the block until
        // start() or reset().
        holdsPartial_ = true;
        return;
    }
    if (unfinished && partialBlock_ == PartialBlock::HandedOver && direction_ == Direction::Receive) {
        // The rest of the block is what the buffer held before.
        full_ = true;
        drained_ = 0;
        return;
    }
    if (!full_) fill_ = drained_ = 0;
    loaded_ = false;
}

}  // namespace sim::boards
