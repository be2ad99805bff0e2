#pragma once
// CD-ROM device (peripheral type 5, removable) backed by a read-only image
// of 2048-byte blocks. The image must exist; its size sets the capacity (a
// trailing partial block is ignored). The disc holds one data track.
//
// Commands: TEST UNIT READY, REQUEST SENSE, READ(6), INQUIRY, MODE SENSE(6)
// (pages 01h, 0Dh, 3Fh), START STOP UNIT (with eject and load), PREVENT
// ALLOW MEDIUM REMOVAL, READ CAPACITY(10), READ(10) and READ TOC.
// Write commands end with DATA PROTECT 07h/27h/00h. After an eject, medium
// access answers NOT READY 3Ah/00h until the disc is loaded again.
#include <cstdint>
#include <filesystem>
#include <span>

#include "sim/scsi/devices/device_faults.h"
#include "sim/scsi/devices/identity.h"
#include "sim/scsi/devices/image_file.h"
#include "sim/scsi/devices/timing.h"
#include "sim/scsi/devices/unit_base.h"

namespace sim::scsi {

class CdRom final : public UnitBase {
public:
    static constexpr std::uint32_t kBlockSize = 2048;

    static Identity defaultIdentity();

    // Throws DeviceError if the image is missing, unreadable or smaller than
    // one block.
    explicit CdRom(const std::filesystem::path& image, Identity identity = defaultIdentity(),
                   Timing timing = Timing::cdrom(), DeviceFaults faults = {});

    std::string_view hostFailure() const override { return image_.failure(); }
    std::uint8_t peripheralType() const override { return 0x05; }
    std::uint64_t capacityBlocks() const { return blocks_; }

private:
    Transaction execute(std::span<const std::uint8_t> cdb) override;
    std::uint8_t applyOut(std::span<const std::uint8_t> data) override;

    // CHECK CONDITION when no disc is loaded or the disc is stopped.
    bool notReady(std::uint8_t op, Transaction& result);
    Transaction read(std::uint8_t op, std::uint64_t lba, std::uint32_t blocks);
    Transaction readToc(std::span<const std::uint8_t> cdb);
    Transaction modeSense(std::span<const std::uint8_t> cdb);
    Transaction startStop(std::span<const std::uint8_t> cdb);

    ImageFile image_;
    std::uint64_t blocks_;
    bool mediumPresent_ = true;
    bool stopped_ = false;
    bool preventRemoval_ = false;
};

}  // namespace sim::scsi
