/*
 * Models a fixed disk on an image file, including the time its head needs to move. execute()
 * decodes a CDB and either finishes the command or, when data must come from the initiator,
 * records the job in pending_. applyOut() later takes that record and writes or compares the bytes
 * received, so such a command spans two calls. stopped_ gates medium access across commands, and
 * headCylinder_ carries the head position from one command to the next, which makes access times
 * depend on what ran before.
 */
#include "sim/scsi/devices/direct_access_disk.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "sim/scsi/devices/cdb_fields.h"
#include "sim/scsi/devices/device_error.h"
#include "sim/scsi/devices/mode_sense.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "sim/scsi/devices/sense_format.h"

namespace sim::scsi {

namespace {

constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 32;  // 32-bit LBA
// Geometry reported in the format and rigid disk pages.
constexpr std::uint32_t kHeads = 16;
// With 16 heads this makes 1008 blocks per cylinder, the divisor used for both seek timing and the
// reported cylinder count.
constexpr std::uint32_t kSectorsPerTrack = 63;
constexpr std::uint32_t kRotationRpm = 4500;  // as Timing::disk()'s rotation period

// Keeps bits 8 to 15 only, so a 24-bit field needs its top byte extracted separately. 4500 (1194h)
// splits into 11h and 94h.
std::uint8_t hi(std::uint32_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t lo(std::uint32_t v) { return static_cast<std::uint8_t>(v); }

ImageFile openImage(const ImagePlace& place, std::uint64_t capacityBlocks)
{
    const std::filesystem::path& path = place.file;
    ImageFile image = ImageFile::openOrCreate(place);
    const std::uint64_t size = image.size();
    if (size == 0) {
        // Checked before the multiplication below: at the limit, 2^32 blocks of 512 bytes is 2^41,
        // well within 64 bits.
        if (capacityBlocks == 0 || capacityBlocks > kMaxBlocks) {
            throw DeviceError("disk image '" + path.string() + "': capacity of " + std::to_string(capacityBlocks) +
                              " blocks is not usable");
        }
        if (!image.resize(capacityBlocks * DirectAccessDisk::kBlockSize)) {
            throw DeviceError("disk image '" + path.string() + "': cannot set its size");
        }
    } else {
        // Division rounds down, so 1300 bytes give 2 blocks, and a file of 1 to 511 bytes gives 0
        // and is refused.
        const std::uint64_t blocks = size / DirectAccessDisk::kBlockSize;
        if (blocks == 0 || blocks > kMaxBlocks) {
            throw DeviceError("disk image '" + path.string() + "': size of " + std::to_string(size) +
                              " bytes is not a usable capacity");
        }
    }
    return image;
}

}  // namespace

Identity DirectAccessDisk::defaultIdentity() { return {"SIMSCSI", "VIRTUAL DISK", "1.0"}; }

// blocks_ is computed from the size of image_, so image_ must stay declared before it: members are
// initialized in declaration order, and by then openImage() has grown an empty file.
DirectAccessDisk::DirectAccessDisk(const ImagePlace& image, std::uint64_t capacityBlocks, Identity identity,
                                   Timing timing, DeviceFaults faults)
    : UnitBase(std::move(identity), timing, std::move(faults), /*removable=*/false),
      image_(openImage(image, capacityBlocks)),
      blocks_(image_.size() / kBlockSize)
{}

void DirectAccessDisk::flush() { image_.flush(); }

// Adds up fixed access time, seek and average rotational delay. It also moves the head, so call it
// once per command; a second call would start from the new position and change the result.
SimTime DirectAccessDisk::mediaAccess(std::uint64_t lba, std::uint32_t blocks)
{
    const Timing& t = timing();
    // Zero cylinders selects a flat access time without mechanics, and keeps the cylinders - 1
    // below from going under zero.
    if (t.cylinders == 0) return t.accessTime;
    // Block 2016 is on cylinder 2. Blocks beyond the last cylinder of the timing model count as
    // being on that last one, so a large image still gets a valid distance.
    auto cylinderOf = [&](std::uint64_t block) {
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(block / (kHeads * kSectorsPerTrack), t.cylinders - 1));
    };
    const std::uint32_t target = cylinderOf(lba);
    // The values are unsigned, so the smaller is subtracted from the larger.
    const std::uint32_t distance = target > headCylinder_ ? target - headCylinder_ : headCylinder_ - target;
    SimTime seek = 0;
    if (distance > 0) {
        // 1 from one end of the stroke to the other.
        const double share = t.cylinders > 2 ? static_cast<double>(distance - 1) / (t.cylinders - 2) : 0.0;
        // Seek time grows with the square root of the distance. With 1002 cylinders, a move of 251
        // gives a share of 250/1000 = 0.25 and a root of 0.5, halfway between the track-to-track
        // and full-stroke times. A move of one cylinder costs exactly the track-to-track time.
        seek = t.trackToTrackSeek + static_cast<SimTime>(std::llround(
                                        static_cast<double>(t.fullStrokeSeek - t.trackToTrackSeek) * std::sqrt(share)));
    }
    // A transfer can end on a later cylinder than it began: 20 blocks from 1000 end at block 1019,
    // on cylinder 1.
    headCylinder_ = cylinderOf(lba + (blocks > 0 ? blocks - 1 : 0));
    // On average the wanted sector is half a turn away.
    return t.accessTime + seek + t.rotationPeriod / 2;
}

bool DirectAccessDisk::inRange(std::uint64_t lba, std::uint64_t blocks) const
{
    // Testing lba first keeps the subtraction from wrapping, and no sum is formed that could
    // overflow. On a 100-block disk, 2 blocks from 98 fit and 3 do not. A zero count still needs a
    // valid lba.
    return lba < blocks_ && blocks <= blocks_ - lba;
}

Transaction DirectAccessDisk::notReady(std::uint8_t op)
{
    return checkCondition(op, makeSense(sense_key::kNotReady, asc::kNotReady, 0x02));
}

// The stopped test comes before field and range checks, so a stopped unit answers NOT READY even
// to a bad address. MODE SENSE and START STOP UNIT skip that test; without this exception the unit
// could not be started again. Fields are read at fixed offsets, so the CDB must have the full
// length for its opcode.
Transaction DirectAccessDisk::execute(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    switch (op) {
    case opcode::kTestUnitReady: return stopped_ ? notReady(op) : good(op);
    case opcode::kRezeroUnit: {
        if (stopped_) return notReady(op);
        Transaction t = good(op);
        // Asking for a single block at 0 leaves the head on cylinder 0.
        t.accessTime = mediaAccess(0, 1);
        return t;
    }
    case opcode::kRead6:
    case opcode::kWrite6: {
        if (stopped_) return notReady(op);
        // The address has 21 bits, the top five in byte 1. Bytes 01h 02h 03h give block 66051.
        const std::uint32_t lba = ((cdb[1] & 0x1Fu) << 16) | getBe16(cdb, 2);
        // A zero count means 256 blocks in the six-byte commands only; the ten-byte forms below
        // keep it as zero.
        const std::uint32_t blocks = cdb[4] == 0 ? 256 : cdb[4];
        return op == opcode::kRead6 ? read(op, lba, blocks) : write(op, lba, blocks, OutKind::Write);
    }
    case opcode::kRead10:
    case opcode::kWrite10:
    case opcode::kWriteAndVerify10: {
        if (stopped_) return notReady(op);
        // Bit 0 asks for relative addressing, which is refused.
        if ((cdb[1] & 0x01) != 0) return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
        const std::uint32_t lba = getBe32(cdb, 2);
        const std::uint32_t blocks = getBe16(cdb, 7);
        if (op == opcode::kRead10) return read(op, lba, blocks);
        return write(op, lba, blocks, op == opcode::kWrite10 ? OutKind::Write : OutKind::WriteAndVerify);
    }
    case opcode::kVerify10: return stopped_ ? notReady(op) : verify(cdb);
    case opcode::kReadCapacity10: return stopped_ ? notReady(op) : readCapacity(cdb, blocks_, kBlockSize);
    case opcode::kModeSense6: return modeSense(cdb);
    case opcode::kStartStopUnit: return startStop(cdb);
    case opcode::kSynchronizeCache10: return stopped_ ? notReady(op) : synchronizeCache(cdb);
    default: return checkCondition(op, illegalRequest(asc::kInvalidOpcode));
    }
}

Transaction DirectAccessDisk::read(std::uint8_t op, std::uint64_t lba, std::uint32_t blocks)
{
    Transaction t = readBlocks(op, image_, kBlockSize, blocks_, lba, blocks);
    // A range outside the disk or a zero count leaves the head where it was.
    if (blocks > 0 && inRange(lba, blocks)) t.accessTime = mediaAccess(lba, blocks);
    return t;
}

Transaction DirectAccessDisk::write(std::uint8_t op, std::uint64_t lba, std::uint32_t blocks, OutKind kind)
{
    // This precedes the range check, so a zero-length write ends with GOOD whatever its address.
    if (blocks == 0) return good(op);
    if (!inRange(lba, blocks)) return checkCondition(op, illegalRequest(asc::kLbaOutOfRange));
    // Recorded only once the range is accepted, for applyOut() to pick up when the data arrives.
    // The cast loses nothing, as an lba in range is below 2^32.
    pending_ = PendingOut{kind, static_cast<std::uint32_t>(lba), blocks};
    Transaction t = dataOut(op, blocks * kBlockSize);
    t.accessTime = mediaAccess(lba, blocks);
    t.perByteTime = timing().perByteTime;
    if (kind == OutKind::WriteAndVerify) {
        // The verify pass reads the blocks back at the media rate.
        t.completionTime = static_cast<SimTime>(t.length) * timing().perByteTime;
    }
    return t;
}

Transaction DirectAccessDisk::verify(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    if ((cdb[1] & 0x01) != 0) return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
    const bool byteCheck = (cdb[1] & 0x02) != 0;
    const std::uint32_t lba = getBe32(cdb, 2);
    const std::uint32_t blocks = getBe16(cdb, 7);
    if (blocks == 0) return good(op);
    if (!inRange(lba, blocks)) return checkCondition(op, illegalRequest(asc::kLbaOutOfRange));
    // Comes before both variants, so an injected error ends the command with no pending_ record
    // made.
    if (std::optional<Transaction> error = injectedMediumError(op, lba, blocks)) return *error;
    const SimTime mediaTime = static_cast<SimTime>(blocks) * kBlockSize * timing().perByteTime;
    if (!byteCheck) {
        Transaction t = good(op);
        // There is no data phase to pace, so the time to pass over all the blocks is charged up
        // front.
        t.accessTime = mediaAccess(lba, blocks) + mediaTime;
        return t;
    }
    pending_ = PendingOut{OutKind::VerifyCompare, lba, blocks};
    Transaction t = dataOut(op, blocks * kBlockSize);
    t.accessTime = mediaAccess(lba, blocks);
    t.perByteTime = timing().perByteTime;
    return t;
}

// Second half of a write or comparing verify. Returns the SCSI status of the command, with sense
// data handed to failOut() on failure.
std::uint8_t DirectAccessDisk::applyOut(std::span<const std::uint8_t> data)
{
    if (!pending_) return failOut(makeSense(sense_key::kAbortedCommand, 0, 0));
    const PendingOut out = *pending_;
    // Cleared before any work, so each exit below leaves no job that later data could be applied
    // to.
    pending_.reset();
    // Only whole blocks count, capped at the number requested. If 1300 bytes arrive for 4 blocks,
    // 2 are processed, the last 276 bytes are dropped, and the short-transfer check below reports
    // lba + 2.
    const std::uint32_t whole =
        std::min<std::uint32_t>(out.blocks, static_cast<std::uint32_t>(data.size() / kBlockSize));
    const auto complete = data.first(std::size_t{whole} * kBlockSize);
    const std::uint64_t offset = std::uint64_t{out.lba} * kBlockSize;

    if (out.kind == OutKind::VerifyCompare) {
        std::vector<std::uint8_t> media(complete.size());
        if (!image_.read(offset, media)) {
            return failOut(makeSense(sense_key::kMediumError, asc::kUnrecoveredReadError, 0, out.lba));
        }
        // Both ranges have the same length, so the three-iterator form stays in bounds. A
        // difference at byte 1030 is in block 2 of the transfer, reported as out.lba + 2.
        const auto mismatch = std::mismatch(media.begin(), media.end(), complete.begin());
        if (mismatch.first != media.end()) {
            const auto block = static_cast<std::uint32_t>((mismatch.first - media.begin()) / kBlockSize);
            return failOut(makeSense(sense_key::kMiscompare, asc::kMiscompareDuringVerify, 0, out.lba + block));
        }
    } else if (!image_.write(offset, complete)) {
        return failOut(makeSense(sense_key::kMediumError, asc::kWriteError, 0, out.lba));
    }
    // Tested last, so a miscompare or write error in the blocks that did arrive takes precedence
    // over the short transfer.
    if (whole < out.blocks) {
        // The transfer stopped early: what arrived is applied, the rest is not.
        return failOut(makeSense(sense_key::kAbortedCommand, 0, 0, out.lba + whole));
    }
    return status::kGood;
}

Transaction DirectAccessDisk::modeSense(std::span<const std::uint8_t> cdb)
{
    // Rounds up so a partly filled cylinder is counted: 204800 blocks give 204 cylinders.
    const std::uint32_t cylinders =
        static_cast<std::uint32_t>((blocks_ + kHeads * kSectorsPerTrack - 1) / (kHeads * kSectorsPerTrack));
    ModeParameters params;
    // The block count field has 24 bits, so a larger disk reports FFFFFFh rather than a wrapped
    // value.
    params.blockCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks_, 0xFFFFFF));
    params.blockLength = kBlockSize;
    // A byte's position in each list decides its meaning, so the zeros are needed as placeholders.
    params.pages = {
        // Read-write error recovery: AWRE and ARRE off, 8 read and write retries.
        makeModePage(0x01, {0x00, 8, 0, 0, 0, 0, 8, 0, 0, 0}),
        // Format device: tracks per zone, sectors per track, bytes per sector,
        // interleave 1; hard-sectored.
        makeModePage(0x03, {hi(kHeads),
                            lo(kHeads),
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            hi(kSectorsPerTrack),
                            lo(kSectorsPerTrack),
                            hi(kBlockSize),
                            lo(kBlockSize),
                            0,
                            1,
                            0,
                            0,
                            0,
                            0,
                            0x40,
                            0,
                            0,
                            0}),
        // Rigid disk geometry: cylinders, heads, rotation rate.
        makeModePage(0x04, {static_cast<std::uint8_t>(cylinders >> 16),
                            hi(cylinders),
                            lo(cylinders),
                            static_cast<std::uint8_t>(kHeads),
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            0,
                            hi(kRotationRpm),
                            lo(kRotationRpm),
                            0,
                            0}),
        // Caching: write cache off (writes reach the medium before status),
        // read cache on, prefetch limits.
        makeModePage(0x08, {0x00, 0x00, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
    };
    ModeSenseResult result = buildModeSense6(cdb, params);
    if (result.error) return checkCondition(cdb[0], *result.error);
    return dataIn(cdb[0], std::move(result.data), cdb[4]);
}

Transaction DirectAccessDisk::startStop(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    const bool immediate = (cdb[1] & 0x01) != 0;
    const bool start = (cdb[4] & 0x01) != 0;
    Transaction t = good(op);
    // Must run before stopped_ is overwritten below. Spin-up time is charged only for a real
    // change from stopped to started, and not when the immediate bit is set.
    if (start && stopped_ && !immediate) t.accessTime = timing().startTime;
    stopped_ = !start;
    return t;
}

Transaction DirectAccessDisk::synchronizeCache(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    if ((cdb[1] & 0x01) != 0) return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
    // The range serves only for validation; the flush below covers the whole file whichever blocks
    // were named.
    const std::uint32_t lba = getBe32(cdb, 2);
    const std::uint32_t blocks = getBe16(cdb, 7);
    // A block count of zero means "to the last block".
    if (!inRange(lba, blocks == 0 ? 1 : blocks)) {
        return checkCondition(op, illegalRequest(asc::kLbaOutOfRange));
    }
    image_.flush();
    return good(op);
}

}  // namespace sim::scsi
