#pragma once
// Behaviour shared by the device models: BUSY and CHECK CONDITION fault
// injection, UNIT ATTENTION after a bus reset, contingent sense data,
// INQUIRY and REQUEST SENSE, CDB length and control byte checks, the
// bookkeeping of a pending data-out command, the common timing rules
// (command overhead on every command, mayDisconnect from the threshold), and
// what the block devices (disk, CD-ROM) answer alike: READ from a block
// image, injected medium errors and READ CAPACITY.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sim/scsi/devices/device_faults.h"
#include "sim/scsi/devices/identity.h"
#include "sim/scsi/devices/image_file.h"
#include "sim/scsi/devices/logical_unit.h"
#include "sim/scsi/devices/timing.h"

namespace sim::scsi {

class UnitBase : public LogicalUnit {
public:
    Transaction begin(std::span<const std::uint8_t> cdb) final;
    // Throws std::logic_error if `transaction` is not the pending data-out command.
    std::uint8_t finishOut(const Transaction& transaction, std::span<const std::uint8_t> dataOut) final;
    void abortTransaction(const Transaction& transaction) final;
    void busReset() final;

    std::string_view vendor() const final { return identity_.vendor; }
    std::string_view product() const final { return identity_.product; }
    std::string_view revision() const { return identity_.revision; }

    const Timing& timing() const { return timing_; }
    // Live fault state: may be changed between commands.
    DeviceFaults& faults() { return faults_; }

protected:
    UnitBase(Identity identity, Timing timing, DeviceFaults faults, bool removable);

    // Runs a device command. The CDB holds at least the bytes its group code
    // implies. Times set here exclude the command overhead.
    virtual Transaction execute(std::span<const std::uint8_t> cdb) = 0;
    // Applies the data of the data-out command last returned by execute().
    virtual std::uint8_t applyOut(std::span<const std::uint8_t> dataOut) = 0;
    // The data-out command last returned by execute() will not be finished.
    virtual void discardOut() {}
    // Device state to drop on a bus reset (pending sense is handled here).
    virtual void onBusReset() {}

    static Transaction good(std::uint8_t op);
    // A data-in phase carrying `data` cut to `allocationLength` bytes.
    static Transaction dataIn(std::uint8_t op, std::vector<std::uint8_t> data, std::uint32_t allocationLength);
    // A data-out phase of `length` bytes whose status comes from applyOut().
    static Transaction dataOut(std::uint8_t op, std::uint32_t length);
    // CHECK CONDITION without a data phase; `sense` becomes the pending sense.
    Transaction checkCondition(std::uint8_t op, const SenseData& sense);
    // Turns `t` into CHECK CONDITION keeping its data phase.
    void failKeepingData(Transaction& t, const SenseData& sense);
    // CHECK CONDITION status for applyOut().
    std::uint8_t failOut(const SenseData& sense);

    // Block devices: `blocks` blocks of `blockSize` bytes at `lba` of a medium of
    // `capacity` blocks held in `image`, moved at the media rate after the
    // access time. LOGICAL BLOCK ADDRESS OUT OF RANGE past the end; MEDIUM ERROR
    // at an injected bad block or when the host file cannot be read.
    Transaction readBlocks(std::uint8_t op, const ImageFile& image, std::uint32_t blockSize, std::uint64_t capacity,
                           std::uint64_t lba, std::uint32_t blocks);
    // MEDIUM ERROR (unrecovered read error) at the first block of the range the
    // faults mark bad, found after the access time; nothing when none is.
    std::optional<Transaction> injectedMediumError(std::uint8_t op, std::uint64_t lba, std::uint32_t blocks);
    // READ CAPACITY(10) of a medium of `capacity` blocks of `blockSize` bytes.
    Transaction readCapacity(std::span<const std::uint8_t> cdb, std::uint64_t capacity, std::uint32_t blockSize);

private:
    Transaction dispatch(std::span<const std::uint8_t> cdb);
    Transaction inquiry(std::span<const std::uint8_t> cdb);
    Transaction requestSense(std::span<const std::uint8_t> cdb);
    void finalizeTiming(Transaction& t) const;

    Identity identity_;
    Timing timing_;
    DeviceFaults faults_;
    bool removable_;
    bool unitAttention_ = false;
    std::optional<SenseData> sense_;
    std::optional<std::uint8_t> pendingOut_;
};

}  // namespace sim::scsi
