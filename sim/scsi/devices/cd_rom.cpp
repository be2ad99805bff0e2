/*
 * Answers SCSI commands as a read-only CD-ROM drive whose disc is an image file holding one data
 * track. execute picks the handler by opcode and returns a Transaction holding the good status,
 * the data or the sense to report. Two flags, disc present and stopped, link the commands:
 * startStop changes them, and notReady tests them ahead of reads, writes, capacity and TOC. An
 * eject leaves the image open, so a later load brings back the same disc.
 */
#include "sim/scsi/devices/cd_rom.h"

#include <algorithm>
#include <optional>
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

// With 2^32 blocks the last address is 0xFFFFFFFF, the highest a 32-bit LBA can name.
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 32;
constexpr std::uint8_t kLeadOutTrack = 0xAA;
constexpr std::uint8_t kDataTrackControl = 0x14;  // ADR 1 (position), control 4 (data)

ImageFile openImage(const std::filesystem::path& path)
{
    // With an error code, a failed lookup counts as a missing file and ends in DeviceError, not in
    // a filesystem exception.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        throw DeviceError("CD-ROM image '" + path.string() + "' does not exist");
    }
    ImageFile image = ImageFile::openExisting(path, ImageFile::Access::ReadOnly);
    // The division drops a partial block at the end, so an image shorter than one block counts as
    // zero blocks and is refused.
    const std::uint64_t blocks = image.size() / CdRom::kBlockSize;
    if (blocks == 0 || blocks > kMaxBlocks) {
        throw DeviceError("CD-ROM image '" + path.string() + "': size of " + std::to_string(image.size()) +
                          " bytes is not a usable capacity");
    }
    return image;
}

// Address as minute, second, frame including the 2-second lead-in offset.
void putMsf(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t lba)
{
    // 150 frames are 2 seconds at 75 frames each. LBA 10000 becomes frame 10150, giving minute 2,
    // second 15, frame 25, stored in binary.
    const std::uint64_t frames = lba + 150;
    out[at] = 0;
    out[at + 1] = static_cast<std::uint8_t>(frames / (60 * 75));
    out[at + 2] = static_cast<std::uint8_t>((frames / 75) % 60);
    out[at + 3] = static_cast<std::uint8_t>(frames % 75);
}

}  // namespace

Identity CdRom::defaultIdentity() { return {"SIMSCSI", "VIRTUAL CDROM", "1.0"}; }

// Members are initialised in declaration order, so image_ has to be declared before blocks_, which
// reads its size.
CdRom::CdRom(const std::filesystem::path& image, Identity identity, Timing timing, DeviceFaults faults)
    : UnitBase(std::move(identity), timing, std::move(faults), /*removable=*/true),
      image_(openImage(image)),
      blocks_(image_.size() / kBlockSize)
{}

bool CdRom::notReady(std::uint8_t op, Transaction& result)
{
    // Tested before stopped_ because an eject sets both conditions, and the missing disc is the
    // one to report.
    if (!mediumPresent_) {
        result = checkCondition(op, makeSense(sense_key::kNotReady, asc::kMediumNotPresent, 0));
        return true;
    }
    if (stopped_) {
        result = checkCondition(op, makeSense(sense_key::kNotReady, asc::kNotReady, 0x02));
        return true;
    }
    return false;
}

Transaction CdRom::execute(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    Transaction result;
    switch (op) {
    case opcode::kTestUnitReady: return notReady(op, result) ? result : good(op);
    case opcode::kRead6: {
        if (notReady(op, result)) return result;
        // The mask removes the LUN bits and leaves a 21-bit address: byte 1 = 0x21 with bytes 2-3
        // zero gives LBA 65536.
        const std::uint32_t lba = ((cdb[1] & 0x1Fu) << 16) | getBe16(cdb, 2);
        // In the 6-byte form a length of 0 means 256 blocks; READ(10) below passes its 0 on
        // unchanged.
        return read(op, lba, cdb[4] == 0 ? 256 : cdb[4]);
    }
    case opcode::kRead10:
        if (notReady(op, result)) return result;
        if ((cdb[1] & 0x01) != 0) return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
        return read(op, getBe32(cdb, 2), getBe16(cdb, 7));
    case opcode::kWrite6:
    case opcode::kWrite10:
    case opcode::kWriteAndVerify10:
    case opcode::kWrite12:
        // Readiness comes first, so a write to an empty drive reports NOT READY and not write
        // protection.
        if (notReady(op, result)) return result;
        return checkCondition(op, makeSense(sense_key::kDataProtect, asc::kWriteProtected, 0));
    case opcode::kReadCapacity10: return notReady(op, result) ? result : readCapacity(cdb, blocks_, kBlockSize);
    case opcode::kReadToc: return notReady(op, result) ? result : readToc(cdb);
    case opcode::kModeSense6: return modeSense(cdb);
    // Must not go through notReady, or a stopped or ejected unit could never be started again.
    case opcode::kStartStopUnit: return startStop(cdb);
    // The flag blocks just the eject in startStop; a plain stop is still accepted.
    case opcode::kPreventAllowRemoval: preventRemoval_ = (cdb[4] & 0x01) != 0; return good(op);
    default: return checkCondition(op, illegalRequest(asc::kInvalidOpcode));
    }
}

std::uint8_t CdRom::applyOut(std::span<const std::uint8_t>)
{
    // No command of this device takes data out.
    return failOut(makeSense(sense_key::kDataProtect, asc::kWriteProtected, 0));
}

Transaction CdRom::read(std::uint8_t op, std::uint64_t lba, std::uint32_t blocks)
{
    return readBlocks(op, image_, kBlockSize, blocks_, lba, blocks);
}

Transaction CdRom::readToc(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    const bool msf = (cdb[1] & 0x02) != 0;
    const std::uint8_t startTrack = cdb[6];
    // Tracks 0 and 1 both list the data track and the lead-out, 0xAA the lead-out alone.
    if (startTrack > 1 && startTrack != kLeadOutTrack) {
        return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
    }
    std::vector<std::uint8_t> out(4, 0);
    out[2] = 1;  // first track
    out[3] = 1;  // last track
    const auto addDescriptor = [&](std::uint8_t track, std::uint64_t lba) {
        const std::size_t at = out.size();
        out.resize(at + 8, 0);
        out[at + 1] = kDataTrackControl;
        out[at + 2] = track;
        if (msf) {
            putMsf(out, at + 4, lba);
        } else {
            putBe32(out, at + 4, static_cast<std::uint32_t>(lba));
        }
    };
    if (startTrack <= 1) addDescriptor(1, 0);
    // The lead-out starts at the block after the last data block, hence the block count itself.
    addDescriptor(kLeadOutTrack, blocks_);
    // The length leaves out its own two bytes: two descriptors make 4 + 16 = 20 bytes, so it reads
    // 18. It counts the full list, whatever allocation length the initiator gave.
    putBe16(out, 0, static_cast<std::uint32_t>(out.size() - 2));
    return dataIn(op, std::move(out), getBe16(cdb, 7));
}

Transaction CdRom::modeSense(std::span<const std::uint8_t> cdb)
{
    ModeParameters params;
    params.mediumType = 0x01;  // 120 mm data disc
    params.densityCode = 0x01;  // 2048-byte user data blocks
    // The block descriptor has 24 bits for the count, so larger discs report 0xFFFFFF.
    params.blockCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks_, 0xFFFFFF));
    params.blockLength = kBlockSize;
    params.pages = {
        // Read error recovery: 5 retries.
        makeModePage(0x01, {0x00, 5, 0, 0, 0, 0}),
        // CD-ROM parameters: inactivity timer, 60 seconds per minute, 75
        // frames per second.
        makeModePage(0x0D, {0, 0x02, 0, 60, 0, 75}),
    };
    ModeSenseResult result = buildModeSense6(cdb, params);
    if (result.error) return checkCondition(cdb[0], *result.error);
    return dataIn(cdb[0], std::move(result.data), cdb[4]);
}

Transaction CdRom::startStop(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    const bool immediate = (cdb[1] & 0x01) != 0;
    const bool start = (cdb[4] & 0x01) != 0;
    const bool loadEject = (cdb[4] & 0x02) != 0;
    Transaction t = good(op);
    if (loadEject && !start) {
        if (preventRemoval_) {
            return checkCondition(op, makeSense(sense_key::kIllegalRequest, asc::kMediumRemovalPrevented, 0x02));
        }
        mediumPresent_ = false;
        stopped_ = true;
        return t;
    }
    // Eject has already returned, so this is a load with start set; it must precede the presence
    // test below, which would otherwise refuse it.
    if (loadEject) mediumPresent_ = true;
    if (!mediumPresent_) {
        return checkCondition(op, makeSense(sense_key::kNotReady, asc::kMediumNotPresent, 0));
    }
    // Spin-up time is charged just for a real stopped-to-running change. With the immediate bit
    // the command ends without it, and the unit counts as ready at once.
    if (start && stopped_ && !immediate) t.accessTime = timing().startTime;
    stopped_ = !start;
    return t;
}

}  // namespace sim::scsi
