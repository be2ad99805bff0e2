#include "sim/scsi/devices/unit_base.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "sim/scsi/devices/cdb_fields.h"
#include "sim/scsi/devices/inquiry_data.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "sim/scsi/devices/sense_format.h"

namespace sim::scsi {

UnitBase::UnitBase(Identity identity, Timing timing, DeviceFaults faults, bool removable)
    : identity_(std::move(identity)), timing_(timing), faults_(std::move(faults)), removable_(removable)
{}

Transaction UnitBase::begin(std::span<const std::uint8_t> cdb)
{
    if (pendingOut_) {  // a new command replaces a data-out command never finished
        discardOut();
        pendingOut_.reset();
    }
    Transaction t = dispatch(cdb);
    if (t.direction == DataDirection::Out && !t.ready) pendingOut_ = t.opcode;
    finalizeTiming(t);
    return t;
}

Transaction UnitBase::dispatch(std::span<const std::uint8_t> cdb)
{
    if (cdb.empty()) return checkCondition(0, illegalRequest(asc::kInvalidOpcode));
    const std::uint8_t op = cdb[0];

    if (faults_.takeBusy()) {
        Transaction t = good(op);
        t.status = status::kBusy;
        return t;
    }

    if (unitAttention_ && op != opcode::kInquiry && op != opcode::kRequestSense) {
        unitAttention_ = false;
        return checkCondition(op, makeSense(sense_key::kUnitAttention, asc::kResetOccurred, 0));
    }

    // Sense data describes the last command only: any command other than
    // REQUEST SENSE discards it.
    if (op != opcode::kRequestSense) sense_.reset();

    if (std::optional<SenseData> forced = faults_.takeForcedCheck(op)) {
        return checkCondition(op, *forced);
    }

    const std::size_t needed = cdbLengthForOpcode(op);
    if (needed == 0) return checkCondition(op, illegalRequest(asc::kInvalidOpcode));
    if (cdb.size() < needed) return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
    cdb = cdb.first(needed);
    // Linked commands are not supported: LINK and FLAG must be zero.
    if ((cdb[needed - 1] & 0x03) != 0) {
        return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
    }

    switch (op) {
    case opcode::kInquiry: return inquiry(cdb);
    case opcode::kRequestSense: return requestSense(cdb);
    default: return execute(cdb);
    }
}

Transaction UnitBase::inquiry(std::span<const std::uint8_t> cdb)
{
    const bool evpd = (cdb[1] & 0x01) != 0;
    if (evpd || cdb[2] != 0) return checkCondition(cdb[0], illegalRequest(asc::kInvalidFieldInCdb));
    return dataIn(cdb[0],
                  standardInquiryData(peripheralType() & 0x1F, removable_, identity_.vendor, identity_.product,
                                      identity_.revision),
                  cdb[4]);
}

Transaction UnitBase::requestSense(std::span<const std::uint8_t> cdb)
{
    SenseData reported;
    if (unitAttention_) {
        unitAttention_ = false;
        reported = makeSense(sense_key::kUnitAttention, asc::kResetOccurred, 0);
    } else if (sense_) {
        reported = *sense_;
    }
    sense_.reset();
    // An allocation length of zero asks for the first four bytes.
    const std::uint32_t allocation = cdb[4] == 0 ? 4 : cdb[4];
    return dataIn(cdb[0], encodeFixedSense(reported), allocation);
}

std::uint8_t UnitBase::finishOut(const Transaction& transaction, std::span<const std::uint8_t> data)
{
    if (!pendingOut_ || *pendingOut_ != transaction.opcode) {
        throw std::logic_error("finishOut without a pending data-out command");
    }
    pendingOut_.reset();
    sense_.reset();
    return applyOut(data.first(std::min<std::size_t>(data.size(), transaction.length)));
}

void UnitBase::abortTransaction(const Transaction& transaction)
{
    if (pendingOut_ && *pendingOut_ == transaction.opcode) {
        discardOut();
        pendingOut_.reset();
    }
}

void UnitBase::busReset()
{
    if (pendingOut_) {
        discardOut();
        pendingOut_.reset();
    }
    sense_.reset();
    unitAttention_ = true;
    onBusReset();
}

Transaction UnitBase::good(std::uint8_t op)
{
    Transaction t;
    t.opcode = op;
    t.status = status::kGood;
    return t;
}

Transaction UnitBase::dataIn(std::uint8_t op, std::vector<std::uint8_t> data, std::uint32_t allocationLength)
{
    Transaction t = good(op);
    if (data.size() > allocationLength) data.resize(allocationLength);
    t.length = static_cast<std::uint32_t>(data.size());
    t.direction = t.length > 0 ? DataDirection::In : DataDirection::None;
    t.dataIn = std::move(data);
    return t;
}

Transaction UnitBase::dataOut(std::uint8_t op, std::uint32_t length)
{
    Transaction t = good(op);
    if (length == 0) return t;
    t.direction = DataDirection::Out;
    t.length = length;
    t.ready = false;
    return t;
}

Transaction UnitBase::checkCondition(std::uint8_t op, const SenseData& sense)
{
    Transaction t = good(op);
    failKeepingData(t, sense);
    return t;
}

void UnitBase::failKeepingData(Transaction& t, const SenseData& sense)
{
    sense_ = sense;
    t.status = status::kCheckCondition;
    t.ready = true;
    if (t.direction == DataDirection::Out) {
        t.direction = DataDirection::None;
        t.length = 0;
    }
}

std::uint8_t UnitBase::failOut(const SenseData& sense)
{
    sense_ = sense;
    return status::kCheckCondition;
}

Transaction UnitBase::readBlocks(std::uint8_t op, const ImageFile& image, std::uint32_t blockSize,
                                 std::uint64_t capacity, std::uint64_t lba, std::uint32_t blocks)
{
    if (blocks == 0) return good(op);
    if (lba >= capacity || blocks > capacity - lba) {
        return checkCondition(op, illegalRequest(asc::kLbaOutOfRange));
    }
    if (std::optional<Transaction> error = injectedMediumError(op, lba, blocks)) return *error;
    std::vector<std::uint8_t> data(std::size_t{blocks} * blockSize);
    if (!image.read(lba * blockSize, data)) {
        return checkCondition(
            op, makeSense(sense_key::kMediumError, asc::kUnrecoveredReadError, 0, static_cast<std::uint32_t>(lba)));
    }
    const auto length = static_cast<std::uint32_t>(data.size());
    Transaction t = dataIn(op, std::move(data), length);
    t.accessTime = timing_.accessTime;
    t.perByteTime = timing_.perByteTime;
    return t;
}

std::optional<Transaction> UnitBase::injectedMediumError(std::uint8_t op, std::uint64_t lba, std::uint32_t blocks)
{
    const std::optional<std::uint32_t> bad = faults_.firstMediumError(lba, blocks);
    if (!bad) return std::nullopt;
    Transaction t = checkCondition(op, makeSense(sense_key::kMediumError, asc::kUnrecoveredReadError, 0, *bad));
    t.accessTime = timing_.accessTime;
    return t;
}

Transaction UnitBase::readCapacity(std::span<const std::uint8_t> cdb, std::uint64_t capacity, std::uint32_t blockSize)
{
    const std::uint8_t op = cdb[0];
    const bool pmi = (cdb[8] & 0x01) != 0;
    if ((cdb[1] & 0x01) != 0 || (!pmi && getBe32(cdb, 2) != 0)) {
        return checkCondition(op, illegalRequest(asc::kInvalidFieldInCdb));
    }
    std::vector<std::uint8_t> data(8);
    putBe32(data, 0, static_cast<std::uint32_t>(capacity - 1));
    putBe32(data, 4, blockSize);
    return dataIn(op, std::move(data), 8);
}

void UnitBase::finalizeTiming(Transaction& t) const
{
    t.accessTime += timing_.commandOverhead;
    if (t.length == 0) t.perByteTime = 0;
    const SimTime threshold = timing_.disconnectThreshold;
    t.mayDisconnect = threshold > 0 && (t.accessTime >= threshold || t.completionTime >= threshold);
}

}  // namespace sim::scsi
