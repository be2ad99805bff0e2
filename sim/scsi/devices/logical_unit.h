#pragma once
// Transaction-level interface of a SCSI logical unit.
//
// A target engine hands a complete CDB to begin(), which decides everything
// the target will do for the command: the data phase (direction, length and,
// for data-in, the bytes), the delays around it, and the status when it is
// already known. For data-out commands the engine collects the bytes and
// passes them to finishOut(), which applies them and returns the status.
//
// A CHECK CONDITION normally has no data phase (length 0). The sequential
// access device is the exception: for a read stopped by a filemark, an
// incorrect block length or the end of data it transfers the data read
// before the condition, followed by CHECK CONDITION status.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sim/base/sim_time.h"

namespace sim::scsi {

enum class DataDirection { None, In, Out };

// Sense data in the form it is reported by REQUEST SENSE (fixed format).
struct SenseData {
    std::uint8_t key = 0, asc = 0, ascq = 0;
    std::uint32_t information = 0;
    bool valid = false;  // the information field holds a value
    bool filemark = false;  // sequential access: a filemark was read
    bool endOfMedium = false;  // sequential access: end or beginning of medium
    bool incorrectLength = false;  // block length did not match the request
};

// What the target will do for one command, decided when the CDB is complete.
struct Transaction {
    std::uint8_t opcode = 0;
    DataDirection direction = DataDirection::None;
    std::uint32_t length = 0;  // bytes of the data phase (0: no data phase)
    std::vector<std::uint8_t> dataIn;  // for In: exactly `length` bytes
    SimTime accessTime = 0;  // before the data phase (seek, tape motion, spin-up)
    SimTime perByteTime = 0;  // media rate during the data phase (0: buffer speed)
    SimTime completionTime = 0;  // after the data phase, before status
    bool mayDisconnect = false;  // a real target would disconnect for accessTime/completionTime
    std::uint8_t status = 0;  // final status when `ready`
    bool ready = true;  // false: status comes from finishOut (data-out commands)
};

class LogicalUnit {
public:
    virtual ~LogicalUnit();

    // Decodes the CDB. Reads fetch their data here; errors set the sense data.
    virtual Transaction begin(std::span<const std::uint8_t> cdb) = 0;
    // Applies the data of a data-out command begun last and returns the status.
    // `dataOut` may be shorter than the transaction length if the transfer
    // stopped early: the complete blocks that arrived are applied.
    virtual std::uint8_t finishOut(const Transaction& transaction, std::span<const std::uint8_t> dataOut) = 0;
    // The initiator gave up on the command (reset, abort) before it finished.
    virtual void abortTransaction(const Transaction&) {}
    // SCSI bus reset: a UNIT ATTENTION (29h/00h) is reported on the next
    // command other than INQUIRY and REQUEST SENSE.
    virtual void busReset() = 0;
    // Pushes written data to the backing image (also done on destruction).
    virtual void flush() {}
    // The first host I/O error on the backing image, empty when none. The command that met
    // it was answered with an error, but the fault is the host's, not the medium's: whoever
    // runs the unit must stop rather than report it as a device error.
    virtual std::string_view hostFailure() const { return {}; }

    virtual std::uint8_t peripheralType() const = 0;  // 0 disk, 1 tape, 5 CD-ROM
    virtual std::string_view vendor() const = 0;
    virtual std::string_view product() const = 0;
};

}  // namespace sim::scsi
