// Misbehaviour a signal-level target can be told to show, set per target from a scenario or
// a test. Each fault fires once per command unless stated otherwise; none is on by default.
// Device-level faults (BUSY, CHECK CONDITION, medium errors) belong to the logical unit
// (sim/scsi/devices/device_faults.h); these are faults of the target's bus protocol.
//
//   noDevice          the target is not on the bus at all: it never answers a selection and
//                     never drives a line (the same as not creating it).
//   ignoreSelection   it never answers a selection; the initiator's selection times out.
//   reqStuck          it never withdraws REQ after the initiator's ACK of byte `index` of
//                     phase `phase` (COMMAND: CDB byte; DATA IN / DATA OUT: data offset of
//                     the transfer; STATUS: 0; MESSAGE IN / MESSAGE OUT: the n-th message
//                     byte of that direction since selection). It then hangs until RST.
//   reservedPhase     at `at` it presents a reserved phase with REQ: MSG alone, or MSG and
//                     I/O (`withIo`), and hangs there until RST. ACK is ignored.
//   dropOffBus        at `at` it releases BSY and every other line without DISCONNECT or
//                     COMMAND COMPLETE and forgets the command (the unit's transaction is
//                     aborted).
//   statusOverride    the STATUS byte sent, whatever the unit decided (the unit's own
//                     status still applies to it; only the byte on the bus changes).
//   extendedMessage   at `at` (right after selection, or before the data phase) it sends
//                     MESSAGE IN EXTENDED MESSAGE: 0x01, length 3, code 1 (SYNCHRONOUS DATA
//                     TRANSFER REQUEST), `period`, `offset`, one byte per REQ, and expects the
//                     initiator to answer with ATN. A MESSAGE REJECT drops the request and
//                     the command goes on asynchronously; with no answer at all it goes on
//                     asynchronously too (synchronous transfer is not modelled).
//   ignoreAtn         it never goes to MESSAGE OUT: ATN at selection leads straight to
//                     COMMAND, ATN later in the command is never answered.
//   reselectIdXor     XORed into the id bits it puts on the data bus when it reselects:
//                     the initiator's bit gives a reselection with that bit missing, another
//                     bit an extra id. 0: correct ids.
//   noCommandComplete it skips the STATUS phase: after the data (or the command) it sends
//                     only the COMMAND COMPLETE message and goes bus free.
//   stopEarly         it leaves the data phase after `stopEarly` bytes and goes to STATUS
//                     with the unit's status (a data-out unit gets the bytes received).
//   retryData         a retry of part of the data, as after an error the target detected:
//                     at data offset `saveAt` it sends SAVE DATA POINTER, at `restoreAt` (after
//                     it) RESTORE POINTERS, and then moves the data again from `saveAt`.
#pragma once

#include "sim/scsi/bus/scsi_bus.h"

#include <cstdint>
#include <optional>

namespace sim::scsi {

// A place in the life of a command where a fault strikes.
enum class FaultStage : std::uint8_t {
    Selection,  // straight after the target answered the selection and SEL went away
    Command,  // after the last CDB byte, before the unit's access time
    Data,  // in the data phase, before data byte `afterBytes` (0: before the first)
    Status,  // before the STATUS phase
    CommandComplete,  // before the COMMAND COMPLETE message
};
const char* faultStageName(FaultStage stage);

struct FaultPoint {
    FaultStage stage = FaultStage::Command;
    std::uint32_t afterBytes = 0;  // FaultStage::Data only
};

struct ReqStuckFault {
    BusPhase phase = BusPhase::Command;
    std::uint32_t index = 0;
};

struct ReservedPhaseFault {
    FaultPoint at{};
    bool withIo = false;  // false: MSG alone; true: MSG and I/O
};

enum class ExtendedMessagePoint : std::uint8_t { AfterSelection, BeforeData };

struct ExtendedMessageFault {
    ExtendedMessagePoint at = ExtendedMessagePoint::AfterSelection;
    std::uint8_t period = 25;  // transfer period factor (x 4 ns)
    std::uint8_t offset = 8;  // REQ/ACK offset
};

struct RetryFault {
    std::uint32_t saveAt = 0;
    std::uint32_t restoreAt = 0;
};

struct TargetFaults {
    bool noDevice = false;
    bool ignoreSelection = false;
    std::optional<ReqStuckFault> reqStuck;
    std::optional<ReservedPhaseFault> reservedPhase;
    std::optional<FaultPoint> dropOffBus;
    std::optional<std::uint8_t> statusOverride;
    std::optional<ExtendedMessageFault> extendedMessage;
    bool ignoreAtn = false;
    std::uint8_t reselectIdXor = 0;
    bool noCommandComplete = false;
    std::optional<std::uint32_t> stopEarly;
    std::optional<RetryFault> retryData;
};

}  // namespace sim::scsi
