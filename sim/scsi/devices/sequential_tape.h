#pragma once
// Sequential-access device (peripheral type 1) backed by a tape image (see
// tape_image.h for the file format).
//
// Commands: TEST UNIT READY, REWIND, REQUEST SENSE, READ BLOCK LIMITS,
// READ(6), WRITE(6), WRITE FILEMARKS, SPACE (blocks, filemarks, end of
// data), INQUIRY, MODE SENSE(6) (page 10h, 3Fh), LOAD UNLOAD and PREVENT
// ALLOW MEDIUM REMOVAL.
//
// READ and WRITE use 512-byte blocks when FIXED is set and one record of
// the requested length otherwise; a fixed-block transfer is limited to
// 32768 blocks. Writing (data or filemarks) discards everything after the
// current position. Conditions met while reading or spacing end the
// command with CHECK CONDITION after the data read so far; the sense
// information field holds the residue (requested minus done, negative when
// spacing backwards or when a record is longer than requested):
//   filemark      NO SENSE, FILEMARK bit, 00h/01h, positioned past the filemark
//   end of data   BLANK CHECK 08h, 00h/05h
//   beginning     NO SENSE, EOM bit, 00h/04h (spacing backwards)
//   block length  NO SENSE, ILI bit (variable reads shorter than requested
//                 unless SILI; any read of a longer record)
// Tape motion is modelled: READ and WRITE start the tape unless it is
// already streaming in that direction; SPACE and REWIND take time in
// proportion to the tape passed. IMMED on REWIND and LOAD UNLOAD returns at
// once and the motion time is added to the next command that moves the tape.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "sim/scsi/devices/device_faults.h"
#include "sim/scsi/devices/identity.h"
#include "sim/scsi/devices/tape_image.h"
#include "sim/scsi/devices/timing.h"
#include "sim/scsi/devices/unit_base.h"

namespace sim::scsi {

class SequentialTape final : public UnitBase {
public:
    static constexpr std::uint32_t kFixedBlockLength = 512;
    static constexpr std::uint32_t kMaxFixedBlocks = 32768;

    static Identity defaultIdentity();

    // Opens the tape image, creating a blank tape if the file does not exist.
    // Throws DeviceError if it cannot be opened or is not a tape image.
    explicit SequentialTape(const ImagePlace& image, Identity identity = defaultIdentity(),
                            Timing timing = Timing::tape(), DeviceFaults faults = {});

    std::string_view hostFailure() const override { return image_.failure(); }
    std::uint8_t peripheralType() const override { return 0x01; }
    void flush() override;
    // Block address of the current position (records and filemarks from the
    // beginning of tape).
    std::size_t position() const { return position_; }
    bool loaded() const { return loaded_; }

private:
    enum class Motion { Stopped, Reading, Writing };
    struct PendingWrite {
        bool fixed;
        std::uint32_t bytes;
    };

    Transaction execute(std::span<const std::uint8_t> cdb) override;
    std::uint8_t applyOut(std::span<const std::uint8_t> data) override;
    void discardOut() override { pendingWrite_.reset(); }
    void onBusReset() override { motion_ = Motion::Stopped; }

    Transaction read(std::span<const std::uint8_t> cdb);
    Transaction write(std::span<const std::uint8_t> cdb);
    Transaction writeFilemarks(std::span<const std::uint8_t> cdb);
    Transaction space(std::span<const std::uint8_t> cdb);
    Transaction rewind(std::span<const std::uint8_t> cdb);
    Transaction loadUnload(std::span<const std::uint8_t> cdb);
    Transaction readBlockLimits(std::uint8_t op);
    Transaction modeSense(std::span<const std::uint8_t> cdb);
    Transaction notPresent(std::uint8_t op);

    // Time to get the tape moving in `direction` (0 when already streaming).
    SimTime startMotion(Motion direction);
    // Time to move the tape from the current position to `entry`.
    SimTime repositionTo(std::size_t entry);
    // Result of a command with IMMED: the motion is owed by the next command.
    void applyMotionTime(Transaction& t, SimTime motion, bool immediate);

    TapeImage image_;
    std::size_t position_ = 0;
    bool loaded_ = true;
    bool preventRemoval_ = false;
    Motion motion_ = Motion::Stopped;
    SimTime pendingMotion_ = 0;
    std::optional<PendingWrite> pendingWrite_;
};

}  // namespace sim::scsi
