/*
 * Models a tape drive over an image that is a row of entries, each a data record or a filemark;
 * position_ is the index of the next one. execute() picks a handler by opcode. Reads, filemarks
 * and motion do their work there, while a write only notes in pendingWrite_ what to expect, and
 * applyOut() records the bytes once they arrive. motion_ remembers what the tape was last doing,
 * so that streaming costs no new start, and pendingMotion_ holds time still owed by a command that
 * returned early.
 */
#include "sim/scsi/devices/sequential_tape.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sim/scsi/devices/cdb_fields.h"
#include "sim/scsi/devices/mode_sense.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "sim/scsi/devices/sense_format.h"

namespace sim::scsi {

namespace {

constexpr std::uint8_t kFilemarkAscq = 0x01;
constexpr std::uint8_t kBeginningAscq = 0x04;
constexpr std::uint8_t kEndOfDataAscq = 0x05;

// A negative residue keeps its two's complement form in the unsigned field: -500 becomes
// FFFFFE0Ch.
std::uint32_t residueField(std::int64_t residue)
{
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(residue));
}

SenseData filemarkSense(std::int64_t residue)
{
    SenseData s = makeSense(sense_key::kNoSense, 0x00, kFilemarkAscq, residueField(residue));
    s.filemark = true;
    return s;
}

// Unlike a filemark or the beginning of the tape, which use NO SENSE with a flag bit, the end of
// data has a sense key of its own.
SenseData endOfDataSense(std::int64_t residue)
{
    return makeSense(sense_key::kBlankCheck, 0x00, kEndOfDataAscq, residueField(residue));
}

SenseData beginningSense(std::int64_t residue)
{
    SenseData s = makeSense(sense_key::kNoSense, 0x00, kBeginningAscq, residueField(residue));
    s.endOfMedium = true;
    return s;
}

SenseData incorrectLengthSense(std::int64_t residue)
{
    SenseData s = makeSense(sense_key::kNoSense, 0x00, 0x00, residueField(residue));
    s.incorrectLength = true;
    return s;
}

SenseData mediumErrorSense(std::int64_t residue)
{
    return makeSense(sense_key::kMediumError, asc::kUnrecoveredReadError, 0, residueField(residue));
}

// SPACE count: 24-bit two's complement.
std::int32_t signedCount24(std::span<const std::uint8_t> cdb)
{
    const std::uint32_t raw = getBe24(cdb, 2);
    // Bit 23 is the sign: FFFFFFh is 16777215 - 16777216 = -1, one step backwards.
    return (raw & 0x800000) != 0 ? static_cast<std::int32_t>(raw) - 0x1000000 : static_cast<std::int32_t>(raw);
}

}  // namespace

Identity SequentialTape::defaultIdentity() { return {"SIMSCSI", "VIRTUAL TAPE", "1.0"}; }

SequentialTape::SequentialTape(const ImagePlace& image, Identity identity, Timing timing, DeviceFaults faults)
    : UnitBase(std::move(identity), timing, std::move(faults), /*removable=*/true), image_(image)
{}

void SequentialTape::flush() { image_.flush(); }

Transaction SequentialTape::notPresent(std::uint8_t op)
{
    return checkCondition(op, makeSense(sense_key::kNotReady, asc::kMediumNotPresent, 0));
}

// Charges the access time only when the kind of motion changes, so a run of reads pays it once.
// Time owed by an earlier immediate command is collected here and cleared, so it is charged a
// single time.
SimTime SequentialTape::startMotion(Motion direction)
{
    SimTime t = std::exchange(pendingMotion_, 0);
    if (motion_ != direction) t += timing().accessTime;
    motion_ = direction;
    return t;
}

// Computes the time from position_ to the given entry, so callers must change position_ only
// afterwards. The tape counts as stopped from then on, which makes the next read or write pay for
// a new start.
SimTime SequentialTape::repositionTo(std::size_t entry)
{
    const std::uint64_t from = image_.distanceTo(position_);
    const std::uint64_t to = image_.distanceTo(entry);
    const std::uint64_t passed = from > to ? from - to : to - from;
    motion_ = Motion::Stopped;
    return std::exchange(pendingMotion_, 0) + timing().accessTime +
           static_cast<SimTime>(passed) * timing().repositionPerByte;
}

void SequentialTape::applyMotionTime(Transaction& t, SimTime motion, bool immediate)
{
    if (immediate) {
        // An immediate command reports status without waiting; the next command that moves the
        // tape pays this time.
        pendingMotion_ = motion;
    } else {
        t.accessTime = motion;
    }
}

// The handlers index the CDB up to byte 4 without checking its size, so a complete six-byte
// command is expected here.
Transaction SequentialTape::execute(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    switch (op) {
    case opcode::kTestUnitReady: return loaded_ ? good(op) : notPresent(op);
    case opcode::kRewind: return rewind(cdb);
    case opcode::kReadBlockLimits: return readBlockLimits(op);
    case opcode::kRead6: return read(cdb);
    case opcode::kWrite6: return write(cdb);
    case opcode::kWriteFilemarks: return writeFilemarks(cdb);
    case opcode::kSpace: return space(cdb);
    case opcode::kModeSense6: return modeSense(cdb);
    case opcode::kLoadUnload: return loadUnload(cdb);
    // Only remembered here; loadUnload() refuses to unload while it is set.
    case opcode::kPreventAllowRemoval: preventRemoval_ = (cdb[4] & 0x01) != 0; return good(op);
    default: return checkCondition(op, illegalRequest(asc::kInvalidOpcode));
    }
}

// Gathers all data at once and stops at the first condition, keeping the blocks read before it. In
// fixed mode the length counts blocks, otherwise it is the byte length of one record. A fixed read
// of 3 blocks that meets a filemark as the second entry returns one block with residue 2.
Transaction SequentialTape::read(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    const bool fixed = (cdb[1] & 0x01) != 0;
    const bool suppressIncorrectLength = (cdb[1] & 0x02) != 0;
    const std::uint32_t length = getBe24(cdb, 2);
    if (!loaded_) return notPresent(op);
    // Suppressing the length check makes sense only for variable blocks, so it is refused together
    // with the fixed bit.
    if ((fixed && suppressIncorrectLength) || (fixed && length > kMaxFixedBlocks)) {
        return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
    }
    // A zero length moves nothing, but still needs a loaded tape.
    if (length == 0) return good(op);

    const SimTime access = startMotion(Motion::Reading);
    std::vector<std::uint8_t> data;
    std::optional<SenseData> condition;

    if (fixed) {
        for (std::uint32_t done = 0; done < length && !condition; ++done) {
            const std::int64_t residue = std::int64_t{length} - done;
            // The end of data is tested before stepping, so position_ stays there and a later
            // write can append.
            if (position_ == image_.entryCount()) {
                condition = endOfDataSense(residue);
                break;
            }
            // The position moves past the entry whatever it turns out to be. After a filemark, a
            // bad block or a wrong length, the next read starts behind it.
            const std::size_t entry = position_++;
            if (image_.isFilemark(entry)) {
                // The block that failed is included in the residue, since none of its data is
                // transferred.
                condition = filemarkSense(residue);
            } else if (faults().firstMediumError(entry, 1)) {
                condition = mediumErrorSense(residue);
            } else if (image_.recordLength(entry) != kFixedBlockLength) {
                condition = incorrectLengthSense(residue);
            } else {
                const std::size_t at = data.size();
                data.resize(at + kFixedBlockLength);
                if (!image_.readRecord(entry, std::span(data).subspan(at))) {
                    // Takes back the space added for this block, so that only complete blocks
                    // reach the initiator.
                    data.resize(at);
                    condition = mediumErrorSense(residue);
                }
            }
        }
    } else if (position_ == image_.entryCount()) {
        condition = endOfDataSense(length);
    } else {
        const std::size_t entry = position_++;
        if (image_.isFilemark(entry)) {
            condition = filemarkSense(length);
        } else if (faults().firstMediumError(entry, 1)) {
            condition = mediumErrorSense(length);
        } else {
            const std::uint32_t record = image_.recordLength(entry);
            // At most the requested length is transferred; the rest of a longer record is skipped.
            data.resize(std::min(record, length));
            if (!image_.readRecord(entry, data)) {
                data.clear();
                condition = mediumErrorSense(length);
            } else if (record > length || (record < length && !suppressIncorrectLength)) {
                condition = incorrectLengthSense(std::int64_t{length} - record);
            }
        }
    }

    const auto moved = static_cast<std::uint32_t>(data.size());
    Transaction t = dataIn(op, std::move(data), moved);
    t.accessTime = access;
    t.perByteTime = timing().perByteTime;
    // Applied last, so the data phase is already set up and the error status follows the data.
    if (condition) failKeepingData(t, *condition);
    return t;
}

// Touches neither the image nor position_; it settles the byte count and the times, and leaves the
// recording to applyOut().
Transaction SequentialTape::write(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    const bool fixed = (cdb[1] & 0x01) != 0;
    const std::uint32_t length = getBe24(cdb, 2);
    if (!loaded_) return notPresent(op);
    if (fixed && length > kMaxFixedBlocks) {
        return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
    }
    if (length == 0) return good(op);
    const std::uint32_t bytes = fixed ? length * kFixedBlockLength : length;
    pendingWrite_ = PendingWrite{fixed, bytes};
    Transaction t = dataOut(op, bytes);
    t.accessTime = startMotion(Motion::Writing);
    t.perByteTime = timing().perByteTime;
    return t;
}

std::uint8_t SequentialTape::applyOut(std::span<const std::uint8_t> data)
{
    if (!pendingWrite_) return failOut(makeSense(sense_key::kAbortedCommand, 0, 0));
    // The pending write is copied and cleared first, so it is used up on every path below,
    // failures included.
    const PendingWrite pending = *pendingWrite_;
    pendingWrite_.reset();

    // A fixed-block write records the complete blocks that arrived; a
    // variable-block write records what arrived as one record.
    const std::size_t records = pending.fixed ? data.size() / kFixedBlockLength : !data.empty();
    const std::size_t recordLength = pending.fixed ? kFixedBlockLength : data.size();
    // Writing discards everything from the current position on, and appending then lands exactly
    // at position_. When no complete block arrived, the old contents stay.
    bool ok = records == 0 || image_.truncate(position_);
    for (std::size_t i = 0; ok && i < records; ++i) {
        ok = image_.appendRecord(data.subspan(i * recordLength, recordLength));
        // Advances per record, so after a failure the position is right behind the last one
        // written.
        if (ok) ++position_;
    }
    if (!ok) return failOut(makeSense(sense_key::kMediumError, asc::kWriteError, 0));
    // A short transfer still ends in an error after its data was recorded. With 4 fixed blocks
    // expected and 2.5 received, two are written and the half block is dropped.
    if (data.size() < pending.bytes) {
        return failOut(makeSense(sense_key::kAbortedCommand, 0, 0));
    }
    return status::kGood;
}

Transaction SequentialTape::writeFilemarks(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    const std::uint32_t count = getBe24(cdb, 2);
    if (!loaded_) return notPresent(op);
    Transaction t = good(op);
    if (count == 0) return t;  // nothing to write: buffered data is already on tape
    t.accessTime = startMotion(Motion::Writing);
    // As with data, filemarks overwrite: whatever followed the position is gone before the first
    // one is appended.
    bool ok = image_.truncate(position_);
    for (std::uint32_t i = 0; ok && i < count; ++i) {
        ok = image_.appendFilemark();
        if (ok) ++position_;
    }
    if (!ok) return checkCondition(op, makeSense(sense_key::kMediumError, asc::kWriteError, 0));
    return t;
}

// Walks entry by entry on a local target, and moves position_ only at the end. A condition does
// not undo the motion: the tape stays where the walk stopped.
Transaction SequentialTape::space(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    enum Code : std::uint8_t { kBlocks = 0, kFilemarks = 1, kEndOfData = 3 };
    const std::uint8_t code = cdb[1] & 0x07;
    const std::int32_t count = signedCount24(cdb);
    if (!loaded_) return notPresent(op);
    if (code != kBlocks && code != kFilemarks && code != kEndOfData) {
        return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
    }
    // A count of 0 is a no-op, except for the end-of-data code, which ignores the count.
    if (code != kEndOfData && count == 0) return good(op);

    std::size_t target = position_;
    std::optional<SenseData> condition;
    const std::size_t end = image_.entryCount();
    if (code == kEndOfData) {
        target = end;
    } else if (count > 0) {
        for (std::int32_t done = 0; done < count;) {
            if (target == end) {
                condition = endOfDataSense(count - done);
                break;
            }
            // Stepping first leaves the tape behind a filemark that stops the walk. Spacing 5
            // blocks over two records and a filemark ends after the mark with residue 3.
            const bool filemark = image_.isFilemark(target++);
            if (code == kFilemarks) {
                if (filemark) ++done;
            } else if (filemark) {
                condition = filemarkSense(count - done);
                break;
            } else {
                ++done;
            }
        }
    } else {
        // Going backwards both numbers are negative: with count -5 and done -2 the residue is -3.
        for (std::int32_t done = 0; done > count;) {
            if (target == 0) {
                condition = beginningSense(count - done);
                break;
            }
            // Stepping back first leaves the tape in front of the entry just passed, on the side
            // of the beginning.
            const bool filemark = image_.isFilemark(--target);
            if (code == kFilemarks) {
                if (filemark) --done;
            } else if (filemark) {
                condition = filemarkSense(count - done);
                break;
            } else {
                --done;
            }
        }
    }

    Transaction t = good(op);
    // Must come before the assignment below, because the distance is measured from the old
    // position_.
    t.accessTime = repositionTo(target);
    position_ = target;
    if (condition) failKeepingData(t, *condition);
    return t;
}

Transaction SequentialTape::rewind(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    if (!loaded_) return notPresent(op);
    Transaction t = good(op);
    // repositionTo() has already folded older owed time into its result, so a second immediate
    // rewind adds to the first instead of erasing it.
    applyMotionTime(t, repositionTo(0), (cdb[1] & 0x01) != 0);
    position_ = 0;
    return t;
}

Transaction SequentialTape::loadUnload(std::span<const std::uint8_t> cdb)
{
    const std::uint8_t op = cdb[0];
    const bool immediate = (cdb[1] & 0x01) != 0;
    const bool load = (cdb[4] & 0x01) != 0;
    const bool toEnd = (cdb[4] & 0x04) != 0;
    if (load && toEnd) return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
    // Checked before anything changes, so a refused unload leaves the tape loaded and in place.
    if (!load && preventRemoval_) {
        return checkCondition(op, makeSense(sense_key::kIllegalRequest, asc::kMediumRemovalPrevented, 0x02));
    }
    SimTime motion = 0;
    if (loaded_) motion += repositionTo(0);  // rewinds first in either case
    // Loading a tape that is already loaded costs the rewind alone; unloading it costs the rewind
    // plus the start time.
    if (!loaded_ || !load) motion += timing().startTime;
    motion_ = Motion::Stopped;
    position_ = 0;
    loaded_ = load;
    // Unloading also asks the host to commit what was written.
    if (!load) image_.flush();
    Transaction t = good(op);
    applyMotionTime(t, motion, immediate);
    return t;
}

// Needs no loaded tape: the limits belong to the drive. The maximum takes three bytes, the minimum
// of 1 byte takes two.
Transaction SequentialTape::readBlockLimits(std::uint8_t op)
{
    std::vector<std::uint8_t> data(6, 0);
    putBe24(data, 1, TapeImage::kMaxRecordLength);
    putBe16(data, 4, 1);
    return dataIn(op, std::move(data), 6);
}

Transaction SequentialTape::modeSense(std::span<const std::uint8_t> cdb)
{
    ModeParameters params;
    params.deviceParameter = 0x10;  // buffered mode 1, not write protected
    params.blockLength = kFixedBlockLength;
    // Device configuration: buffer ratios, no compression, no partitions.
    params.pages = {makeModePage(0x10, {0, 0, 0x80, 0x80, 0, 0, 0, 0, 0x18, 0, 0, 0, 0, 0})};
    ModeSenseResult result = buildModeSense6(cdb, params);
    if (result.error) return checkCondition(cdb[0], *result.error);
    return dataIn(cdb[0], std::move(result.data), cdb[4]);
}

}  // namespace sim::scsi
