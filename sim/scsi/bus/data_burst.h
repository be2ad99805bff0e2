// Data bursts: a run of DATA IN or DATA OUT bytes that the connected target and the
// initiator's DMA handshake move without an event per REQ/ACK edge.
//
// Every byte of a burst takes the same steps and times as the per-byte handshake: REQ (the
// initiator takes or gives the byte), ACK ackDelay later (the target latches the byte), REQ
// negated the target's reqReleaseDelay after that, ACK released ackRelease later, and the
// next REQ when the target's data cycle allows. A burst is planned only over bytes where
// nothing else can happen: no fault or retry point, no disconnection, no end of the
// initiator's count, no byte the initiator would have to hold, and no other event due before
// its last byte ends. While it runs the bus lines still show the moment it began; whoever
// looks at the lines or drives them (or schedules an event inside the burst) settles it
// first: both ends take the state, the line levels and the one pending event that the
// per-byte handshake would have at that moment, and the bytes go on one by one from there.
// Bursts are left out while the bus's signals are traced and while any other participant
// would react to REQ, ACK or the data lines.
#pragma once

#include "sim/base/sim_time.h"
#include "sim/scsi/bus/scsi_bus.h"

#include <cstdint>
#include <span>

namespace sim::scsi {

// Where the byte in flight stands, in the order of its handshake.
enum class BurstStep : std::uint8_t {
    ReqOn,  // REQ asserted; the initiator's ACK is due
    AckOn,  // ACK asserted; the target's REQ release is due
    ReqOff,  // REQ negated; the initiator's ACK release is due
    AckOff,  // ACK released; the target's next REQ is due
};

// The initiator's side of a burst: a DMA handshake that answers each REQ by itself.
class BurstInitiator {
public:
    virtual ~BurstInitiator() = default;
    // How many of the next bytes in `phase` the initiator answers in its plain per-byte way,
    // with nothing else happening on its side (no hold, no end of its count); 0: none now.
    virtual std::uint32_t burstBytes(BusPhase phase) const = 0;
    virtual SimTime burstAckDelay() const = 0;  // REQ to ACK
    virtual SimTime burstAckRelease() const = 0;  // REQ negated to ACK released
    // The REQs of the next bytes, in order. DATA IN: the initiator takes the data lines of
    // each; DATA OUT: it fills in what it puts on the data lines for each (0 where it does
    // not drive them).
    // The ACK and its release that follow change nothing more on the initiator's side.
    virtual void burstTake(std::span<const std::uint8_t> lines) = 0;
    virtual void burstGive(std::span<std::uint8_t> lines) = 0;
    // The burst ends with its last byte at `step`: take that step's handshake state and line
    // levels; `eventAt` is when the initiator's pending event is due (ReqOn, ReqOff).
    virtual void burstSettle(BurstStep step, SimTime eventAt) = 0;
};

// The side that runs a burst (the target), told to settle it.
class BurstHolder {
public:
    virtual ~BurstHolder() = default;
    virtual void settleBurst() = 0;
};

}  // namespace sim::scsi
