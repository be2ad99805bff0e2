// The write cache of the caching board (EISA product byte 0x31), as a logical unit that sits
// between the adapter's SCSI engine and one direct-access unit.
//
// - WRITE(6) and WRITE(10) within the unit's capacity are taken into the cache: the data
//   phase runs at bus speed and the command ends GOOD at once; the unit sees nothing yet.
// - READ(6) and READ(10) go to the unit and the cached blocks are laid over its data, so the
//   host always reads what it wrote.
// - The cache is written back to the unit (WRITE(10) per run of consecutive blocks) on
//   REZERO UNIT (0x01, the flush command the host sends) and on SYNCHRONIZE CACHE(10), on
//   an explicit writeBack() (the adapter calls it at every reset), and partly when the
//   cache is full: the lowest cached blocks are evicted until the new write fits.
// - Every other command that touches the medium goes to the unit after the whole cache has
//   been written back (WRITE AND VERIFY, VERIFY and the like read the medium).
// - After a SCSI bus reset the first command goes to the unit whatever it is, so that the
//   host sees the unit attention.
// Left out: read caching, write-back timing beyond a per-run seek plus the media rate, which
// is added to the time of the command that caused it.
#pragma once

#include "sim/scsi/devices/logical_unit.h"
#include "sim/trace/trace.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace sim::boards {

class WriteCache final : public scsi::LogicalUnit {
public:
    static constexpr std::uint32_t kBlockSize = 512;
    // The controller's own work for a write taken into the cache.
    static constexpr SimTime kCacheWriteOverhead = 100 * 1000;  // 100 us

    // `capacityBlocks`: the unit's capacity; `cacheBlocks`: how many blocks the cache holds.
    WriteCache(scsi::LogicalUnit& unit, std::uint64_t capacityBlocks, std::uint32_t cacheBlocks);

    scsi::Transaction begin(std::span<const std::uint8_t> cdb) override;
    std::uint8_t finishOut(const scsi::Transaction& transaction, std::span<const std::uint8_t> dataOut) override;
    void abortTransaction(const scsi::Transaction& transaction) override;
    void busReset() override;
    void flush() override;

    std::uint8_t peripheralType() const override { return unit_.peripheralType(); }
    std::string_view vendor() const override { return unit_.vendor(); }
    std::string_view product() const override { return unit_.product(); }

    // Writes every cached block to the unit; returns the time the unit needed for it.
    SimTime writeBack();
    std::size_t cachedBlocks() const { return blocks_.size(); }

private:
    struct PendingWrite {
        std::uint32_t lba = 0;
        std::uint32_t blocks = 0;
    };

    SimTime writeBackRange(std::uint64_t first, std::uint64_t end);
    SimTime evictFor(std::uint32_t incoming);
    scsi::Transaction forward(std::span<const std::uint8_t> cdb, SimTime extraTime);

    scsi::LogicalUnit& unit_;
    std::uint64_t capacityBlocks_;
    std::uint32_t cacheBlocks_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> blocks_;  // lba -> one block
    bool pending_ = false;
    PendingWrite pendingWrite_;
    bool passThrough_ = false;
};

}  // namespace sim::boards
