#pragma once
// Direct-access device (peripheral type 0) backed by an image file of
// 512-byte blocks.
//
// The image is created on demand as a sparse file of the requested
// capacity. An existing image keeps its size, which sets the capacity
// (a trailing partial block is ignored); an existing empty file is grown to
// the requested capacity. Written blocks go to the file at once.
//
// Commands: TEST UNIT READY, REZERO UNIT, REQUEST SENSE, READ(6), WRITE(6),
// INQUIRY, MODE SENSE(6) (pages 01h, 03h, 04h, 08h, 3Fh), START STOP UNIT,
// READ CAPACITY(10), READ(10), WRITE(10), WRITE AND VERIFY(10), VERIFY(10)
// (BYTCHK compares the data sent) and SYNCHRONIZE CACHE(10).
// While stopped by START STOP UNIT, medium access answers NOT READY 04h/02h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "sim/scsi/devices/device_faults.h"
#include "sim/scsi/devices/identity.h"
#include "sim/scsi/devices/image_file.h"
#include "sim/scsi/devices/timing.h"
#include "sim/scsi/devices/unit_base.h"

namespace sim::scsi {

class DirectAccessDisk final : public UnitBase {
public:
    static constexpr std::uint32_t kBlockSize = 512;
    static constexpr std::uint64_t kDefaultCapacityBlocks = 204800;  // 100 MB

    static Identity defaultIdentity();

    // Throws DeviceError if the image cannot be opened or created, or if its
    // capacity is zero or beyond 2^32 blocks.
    explicit DirectAccessDisk(const ImagePlace& image, std::uint64_t capacityBlocks = kDefaultCapacityBlocks,
                              Identity identity = defaultIdentity(), Timing timing = Timing::disk(),
                              DeviceFaults faults = {});

    std::string_view hostFailure() const override { return image_.failure(); }
    std::uint8_t peripheralType() const override { return 0x00; }
    std::uint64_t capacityBlocks() const { return blocks_; }
    void flush() override;

private:
    enum class OutKind { Write, WriteAndVerify, VerifyCompare };
    struct PendingOut {
        OutKind kind;
        std::uint32_t lba;
        std::uint32_t blocks;
    };

    Transaction execute(std::span<const std::uint8_t> cdb) override;
    std::uint8_t applyOut(std::span<const std::uint8_t> data) override;
    void discardOut() override { pending_.reset(); }

    Transaction read(std::uint8_t op, std::uint64_t lba, std::uint32_t blocks);
    Transaction write(std::uint8_t op, std::uint64_t lba, std::uint32_t blocks, OutKind kind);
    Transaction verify(std::span<const std::uint8_t> cdb);
    Transaction modeSense(std::span<const std::uint8_t> cdb);
    Transaction startStop(std::span<const std::uint8_t> cdb);
    Transaction synchronizeCache(std::span<const std::uint8_t> cdb);
    Transaction notReady(std::uint8_t op);
    bool inRange(std::uint64_t lba, std::uint64_t blocks) const;
    // Time to reach the blocks from where the head is (Timing's disk mechanics); the head is
    // on the last block's cylinder afterwards.
    SimTime mediaAccess(std::uint64_t lba, std::uint32_t blocks);

    ImageFile image_;
    std::uint64_t blocks_;
    bool stopped_ = false;
    std::uint32_t headCylinder_ = 0;
    std::optional<PendingOut> pending_;
};

}  // namespace sim::scsi
