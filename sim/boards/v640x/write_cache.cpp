/*
 * Sits in front of one unit, keeps written blocks in a map ordered by address and hands them on
 * later. begin() sorts the commands: a read is run by the unit and patched from the map, a write
 * that fits is answered here, and the rest go to the unit, after a write-back if they may touch
 * the medium. A cached write spans two calls: begin() makes room and sets pending_, then
 * finishOut() stores the data or abortTransaction() drops it. Write-backs drive the unit through
 * its own begin() and finishOut().
 */
#include "sim/boards/v640x/write_cache.h"

#include "sim/scsi/devices/cdb_fields.h"
#include "sim/scsi/devices/scsi_codes.h"

#include <algorithm>
#include <cstring>

namespace sim::boards {

namespace {

namespace opcode = scsi::opcode;

constexpr SimTime kAsyncByteTime = 200;  // the SCSI bus between the cache and the unit

struct BlockRange {
    std::uint64_t lba = 0;
    std::uint32_t blocks = 0;
    bool valid = false;
};

// Block range of a READ/WRITE(6) or (10); invalid for a CDB too short for its group.
BlockRange rangeOf(std::span<const std::uint8_t> cdb)
{
    BlockRange r;
    if (cdb.empty()) return r;
    if (cdb[0] == opcode::kRead6 || cdb[0] == opcode::kWrite6) {
        if (cdb.size() < 6) return r;
        r.lba = ((cdb[1] & 0x1Fu) << 16) | scsi::getBe16(cdb, 2);
        // A count of zero means 256 blocks in the six-byte form. In the ten-byte form it means no
        // blocks, which is why begin() tests for zero.
        r.blocks = cdb[4] == 0 ? 256 : cdb[4];
        r.valid = true;
    } else if (cdb[0] == opcode::kRead10 || cdb[0] == opcode::kWrite10) {
        if (cdb.size() < 10) return r;
        r.lba = scsi::getBe32(cdb, 2);
        r.blocks = scsi::getBe16(cdb, 7);
        r.valid = true;
    }
    return r;
}

// Commands that may run while the cache still holds data. An opcode missing here costs a
// write-back rather than exposing old data on the unit.
bool touchesNoMedium(std::uint8_t op)
{
    return op == opcode::kTestUnitReady || op == opcode::kRequestSense || op == opcode::kInquiry ||
           op == opcode::kModeSense6 || op == opcode::kReadCapacity10;
}

}  // namespace

WriteCache::WriteCache(scsi::LogicalUnit& unit, std::uint64_t capacityBlocks, std::uint32_t cacheBlocks)
    : unit_(unit), capacityBlocks_(capacityBlocks), cacheBlocks_(std::max<std::uint32_t>(cacheBlocks, 1))
{}

scsi::Transaction WriteCache::forward(std::span<const std::uint8_t> cdb, SimTime extraTime)
{
    scsi::Transaction t = unit_.begin(cdb);
    if (extraTime > 0) {
        t.accessTime += extraTime;
        t.mayDisconnect = true;
    }
    return t;
}

scsi::Transaction WriteCache::begin(std::span<const std::uint8_t> cdb)
{
    // If this stayed set after a write whose data never came, finishOut() would store the next
    // command's data at the old address.
    pending_ = false;
    const std::uint8_t op = cdb.empty() ? 0 : cdb[0];
    if (passThrough_) {
        // The cache is empty after a reset; the unit reports its unit attention itself.
        passThrough_ = false;
        return forward(cdb, 0);
    }

    const BlockRange range = rangeOf(cdb);
    if ((op == opcode::kRead6 || op == opcode::kRead10) && range.valid) {
        scsi::Transaction t = forward(cdb, 0);
        if (t.status == scsi::status::kGood && t.direction == scsi::DataDirection::In) {
            // For a read of blocks 100 to 107 with 98, 103 and 120 cached, the walk starts at 103,
            // copies it to byte offset 3 * 512 = 1536 and stops at 120.
            auto it = blocks_.lower_bound(static_cast<std::uint32_t>(range.lba));
            for (; it != blocks_.end() && it->first < range.lba + range.blocks; ++it) {
                const std::size_t at = static_cast<std::size_t>(it->first - range.lba) * kBlockSize;
                if (at + kBlockSize <= t.dataIn.size())
                    std::memcpy(t.dataIn.data() + at, it->second.data(), kBlockSize);
            }
        }
        return t;
    }

    // A write of no blocks, past the capacity or larger than the whole cache falls through to the
    // write-back path, where the unit itself answers it. The sum is 64 bits wide, so an address
    // near 0xFFFFFFFF does not wrap.
    if ((op == opcode::kWrite6 || op == opcode::kWrite10) && range.valid && range.blocks > 0 &&
        range.lba + range.blocks <= capacityBlocks_ && range.blocks <= cacheBlocks_) {
        // Room is made before the data phase so that the time it takes can be part of accessTime.
        const SimTime evictionTime = evictFor(range.blocks);
        scsi::Transaction t;
        t.opcode = op;
        t.direction = scsi::DataDirection::Out;
        t.length = range.blocks * kBlockSize;
        t.accessTime = kCacheWriteOverhead + evictionTime;
        t.mayDisconnect = evictionTime > 0;
        t.ready = false;
        pending_ = true;
        pendingWrite_ = {static_cast<std::uint32_t>(range.lba), range.blocks};
        return t;
    }

    if (op == opcode::kRezeroUnit || op == opcode::kSynchronizeCache10 || !touchesNoMedium(op)) {
        // The write-back runs its own commands on the unit, so it has to end before the unit
        // begins the host's command.
        const SimTime writeBackTime = writeBack();
        return forward(cdb, writeBackTime);
    }
    return forward(cdb, 0);
}

std::uint8_t WriteCache::finishOut(const scsi::Transaction& transaction, std::span<const std::uint8_t> dataOut)
{
    if (!pending_) {
        return unit_.finishOut(transaction, dataOut);
    }
    pending_ = false;
    const std::uint32_t complete =
        std::min<std::uint32_t>(pendingWrite_.blocks, static_cast<std::uint32_t>(dataOut.size() / kBlockSize));
    for (std::uint32_t i = 0; i < complete; ++i) {
        const std::uint8_t* block = dataOut.data() + static_cast<std::size_t>(i) * kBlockSize;
        blocks_[pendingWrite_.lba + i].assign(block, block + kBlockSize);
    }
    return scsi::status::kGood;
}

void WriteCache::abortTransaction(const scsi::Transaction& transaction)
{
    if (pending_) {
        pending_ = false;
        return;
    }
    unit_.abortTransaction(transaction);
}

void WriteCache::busReset()
{
    // Dirty data survives the reset: it goes to the unit before the unit sees the reset (a
    // data-out command of the unit left unfinished is replaced by the write-back). The
    // host's first command after the reset then goes straight to the unit, so that it sees
    // the unit attention.
    pending_ = false;
    writeBack();
    unit_.busReset();
    passThrough_ = true;
}

void WriteCache::flush()
{
    writeBack();
    unit_.flush();
}

// Writes the blocks from first up to, but not including, end. Each must be cached, as at() throws
// for a missing one, and the run may hold at most 0xFFFF blocks, the largest count that fits the
// two-byte field of WRITE(10).
SimTime WriteCache::writeBackRange(std::uint64_t first, std::uint64_t end)
{
    const std::uint32_t count = static_cast<std::uint32_t>(end - first);
    std::uint8_t cdb[10] = {opcode::kWrite10};
    scsi::putBe32(cdb, 2, static_cast<std::uint32_t>(first));
    scsi::putBe16(cdb, 7, count);
    scsi::Transaction t = unit_.begin(cdb);
    SimTime time = t.accessTime + t.completionTime;
    if (t.direction == scsi::DataDirection::Out) {
        std::vector<std::uint8_t> data;
        data.reserve(static_cast<std::size_t>(count) * kBlockSize);
        for (std::uint64_t lba = first; lba < end; ++lba) {
            const auto& block = blocks_.at(static_cast<std::uint32_t>(lba));
            data.insert(data.end(), block.begin(), block.end());
        }
        unit_.finishOut(t, data);
        time += static_cast<SimTime>(data.size()) * std::max(t.perByteTime, kAsyncByteTime);
    }
    // Erasing the run shrinks the map, which is what ends the loops in writeBack() and evictFor().
    for (std::uint64_t lba = first; lba < end; ++lba) blocks_.erase(static_cast<std::uint32_t>(lba));
    return time;
}

SimTime WriteCache::writeBack()
{
    SimTime time = 0;
    while (!blocks_.empty()) {
        const std::uint64_t first = blocks_.begin()->first;
        std::uint64_t end = first + 1;
        while (end - first < 0xFFFF && blocks_.count(static_cast<std::uint32_t>(end)) != 0) ++end;
        time += writeBackRange(first, end);
    }
    return time;
}

// With room for 8 blocks, 10 to 15 cached and 4 incoming, the run grows to 10 and 11 and stops,
// since 6 - 2 + 4 = 8 fits. Incoming blocks count as new even if they are already cached. The
// caller makes sure that incoming is no larger than the cache.
SimTime WriteCache::evictFor(std::uint32_t incoming)
{
    SimTime time = 0;
    while (!blocks_.empty() && blocks_.size() + incoming > cacheBlocks_) {
        const std::uint64_t first = blocks_.begin()->first;
        std::uint64_t end = first + 1;
        while (end - first < 0xFFFF && blocks_.count(static_cast<std::uint32_t>(end)) != 0 &&
               blocks_.size() - (end - first) + incoming > cacheBlocks_) {
            ++end;
        }
        time += writeBackRange(first, end);
    }
    return time;
}

}  // namespace sim::boards
