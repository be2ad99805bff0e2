// The signal-level SCSI bus: BSY, SEL, RST, ATN, ACK, REQ, MSG, C/D, I/O and the eight data
// lines, each wired-OR over every participant that drives it (open-collector, as on a
// single-ended SCSI-2 bus). A participant changes only what it drives; every change is
// traced and reported to the other participants, which react at later virtual times
// through the clock (bus settle, deskew, response delays), never synchronously.
//
// Notification rules:
//   - A drive that changes nothing visible on the bus (the wired-OR stays the same) is
//     neither traced nor reported.
//   - After a visible change every other participant's onBusChange runs once. A change
//     made from inside onBusChange is applied to the lines at once but reported only after
//     the current round; changes that pile up during one round are reported together, and
//     a participant is told of them unless it made all of them itself. Participants read
//     the lines (levels), so a coalesced report loses nothing they can see.
//
// Trace (source = the bus name, only while the trace is enabled):
//   - Signal "BSY", "SEL", "RST", "ATN", "ACK", "REQ", "MSG", "CD", "IO": width 1, value
//     the new level; Signal "DATA": width 8, value the new wired-OR byte.
//   - Phase, text the phase that begins: "BUS FREE", "ARBITRATION" (BSY without SEL after
//     bus free), "SELECTION" / "RESELECTION" (SEL with I/O clear / set), "RESET" (RST), and
//     once a selection has ended with BSY held, the information phase on MSG, C/D and I/O
//     ("DATA OUT", "DATA IN", "COMMAND", "STATUS", "MESSAGE OUT", "MESSAGE IN",
//     "RESERVED (MSG)", "RESERVED (MSG, I/O)") each time it changes while BSY is asserted;
//     an information phase is traced when the target first asserts REQ on its lines (the
//     lines themselves show up as Signal events when they change).
//
// The bus must outlive its participants (each detaches itself when it is destroyed).
//
// Left out: parity (the parity line is never driven), differential signalling, wide
// transfers, cable delay (every participant sees a change at the same virtual time).
#pragma once

#include "sim/machine/clock.h"
#include "sim/trace/trace.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::scsi {

namespace signal {
constexpr std::uint16_t BSY = 1 << 0;
constexpr std::uint16_t SEL = 1 << 1;
constexpr std::uint16_t RST = 1 << 2;
constexpr std::uint16_t ATN = 1 << 3;
constexpr std::uint16_t ACK = 1 << 4;
constexpr std::uint16_t REQ = 1 << 5;
constexpr std::uint16_t MSG = 1 << 6;
constexpr std::uint16_t CD = 1 << 7;
constexpr std::uint16_t IO = 1 << 8;
constexpr std::uint16_t All = 0x1FF;
constexpr std::uint16_t PhaseLines = MSG | CD | IO;
}  // namespace signal

// Information-transfer phases as the target shows them on MSG, C/D and I/O.
enum class BusPhase : std::uint8_t {
    DataOut = 0,
    DataIn = signal::IO >> 6,  // I/O
    Command = signal::CD >> 6,  // C/D
    Status = (signal::CD | signal::IO) >> 6,  // C/D, I/O
    ReservedOut = signal::MSG >> 6,  // MSG alone
    ReservedIn = (signal::MSG | signal::IO) >> 6,  // MSG, I/O
    MessageOut = (signal::MSG | signal::CD) >> 6,  // MSG, C/D
    MessageIn = (signal::MSG | signal::CD | signal::IO) >> 6,
};
std::uint16_t phaseSignals(BusPhase phase);
BusPhase phaseOf(std::uint16_t signals);
const char* phaseName(BusPhase phase);
// True for the phases in which the target drives the data lines (I/O asserted).
inline bool isInPhase(BusPhase phase) { return (phaseSignals(phase) & signal::IO) != 0; }

// SCSI-2 timing (single-ended, asynchronous), in nanoseconds.
namespace timing {
constexpr SimTime kArbitrationDelay = 2400;
constexpr SimTime kBusClearDelay = 800;
constexpr SimTime kBusFreeDelay = 800;
constexpr SimTime kBusSetDelay = 1800;
constexpr SimTime kBusSettleDelay = 400;
constexpr SimTime kDeskewDelay = 45;
constexpr SimTime kCableSkewDelay = 10;
constexpr SimTime kResetHoldTime = 25000;
constexpr SimTime kSelectionAbortTime = 200000;
constexpr SimTime kSelectionTimeout = 250 * 1000 * 1000;  // 250 ms, recommended
constexpr SimTime kTargetResponseDelay = 200;  // a target's reaction to ACK/ATN edges
}  // namespace timing

// Highest SCSI id whose bit is set in `ids` (bit 7 = id 7, the highest priority), or -1.
int highestId(std::uint8_t ids);

class ScsiBus;
class BurstInitiator;
class BurstHolder;

// Anything on the bus: the initiator chip of a host adapter, a target, another initiator.
class BusParticipant {
public:
    virtual ~BusParticipant() = default;
    // Called after any other participant changed the bus. Read the bus, schedule reactions.
    virtual void onBusChange(ScsiBus& bus) = 0;
    // True when, as the participant stands, changes of REQ, ACK and the data lines alone
    // (BSY held, nothing else changing) mean nothing to it and it reads the bus only when
    // told of a change. Data bursts (data_burst.h) need this of everyone but their two ends.
    virtual bool ignoresHandshake() const { return false; }
};

class ScsiBus {
public:
    ScsiBus(Clock& clock, Trace& trace, std::string name);
    ScsiBus(const ScsiBus&) = delete;
    ScsiBus& operator=(const ScsiBus&) = delete;

    // A participant's handle: what it drives. Index is stable for the bus's life.
    // At most kMaxPorts participants.
    using PortId = std::size_t;
    static constexpr std::size_t kMaxPorts = 32;
    PortId attach(BusParticipant& participant, std::string name);
    // The participant leaves the bus: its lines are released and it is told nothing more.
    void detach(PortId port);

    // Set the signals of `mask` to the bits of `value` as driven by this port.
    void drive(PortId port, std::uint16_t mask, std::uint16_t value);
    // Drive the data lines with a byte, or release them (driveData(port, false, 0)).
    void driveData(PortId port, bool driving, std::uint8_t byte);
    void releaseAll(PortId port);

    std::uint16_t signals() const
    {
        settleBurst();
        return signals_;
    }
    bool asserted(std::uint16_t signal) const { return (signals() & signal) != 0; }
    std::uint8_t data() const  // wired-OR of every driven byte; 0 when nobody drives
    {
        settleBurst();
        return data_;
    }
    std::uint16_t drivenBy(PortId port) const;
    bool drivingData(PortId port) const
    {
        settleBurst();
        return drivers_[port].drivingData;
    }
    BusPhase phase() const { return phaseOf(signals()); }
    // Neither BSY nor SEL asserted.
    bool isFree() const { return (signals() & (signal::BSY | signal::SEL)) == 0; }

    // Data bursts (data_burst.h). The initiator that can run them registers once; a bus
    // with more than one such initiator runs none.
    void offerBursts(PortId port, BurstInitiator& initiator);
    void allowBursts(bool allowed) { burstsAllowed_ = allowed; }
    // Whether buses made from now on allow bursts (a process-wide switch for tools that
    // build their buses out of reach, such as voksim's --per-byte-handshakes).
    static void burstsByDefault(bool allowed) { burstsByDefault_ = allowed; }
    // The initiator a burst can run with now, or nullptr: bursts are allowed and the signals
    // are not traced. The burst also needs quietFor(target).
    BurstInitiator* burstInitiator() const
    {
        return burstsAllowed_ && !trace_.wants(TraceKind::Signal) ? burstInitiator_ : nullptr;
    }
    // Every participant but `target` and the burst initiator ignores the handshake.
    bool quietFor(PortId target) const;
    PortId burstInitiatorPort() const { return burstInitiatorPort_; }
    // From here until `holder` settles it, the lines are what they were when the burst
    // began; any look at them or drive of them first asks the holder to settle.
    void holdBurst(BurstHolder& holder) { burst_ = &holder; }
    void settleBurst() const
    {
        if (burst_ != nullptr) settleRunningBurst();
    }
    // A settling burst sets `port`'s lines to what the per-byte handshake would have left
    // them at; nobody is told (everyone else ignores such changes) and nothing is traced.
    void settleLines(PortId port, std::uint16_t signals, bool drivingData, std::uint8_t data);
    // The data lines as driven by everyone but `a` and `b`.
    std::uint8_t dataExcept(PortId a, PortId b) const;

    Clock& clock() { return clock_; }
    Trace& trace() { return trace_; }
    const std::string& name() const { return name_; }
    const std::string& portName(PortId port) const { return drivers_[port].name; }

private:
    void settleRunningBurst() const;
    void wiredOr(std::uint16_t& signals, std::uint8_t& data) const;
    void recompute(PortId changer);
    void traceChanges(std::uint16_t oldSignals, std::uint8_t oldData);
    void trackPhase();
    void notify(PortId changer);

    struct Driver {
        BusParticipant* participant;
        std::string name;
        std::uint16_t signals = 0;
        bool drivingData = false;
        std::uint8_t data = 0;
    };
    Clock& clock_;
    Trace& trace_;
    std::string name_;
    std::vector<Driver> drivers_;
    std::uint16_t signals_ = 0;
    std::uint8_t data_ = 0;
    bool notifying_ = false;
    std::uint32_t pendingChangers_ = 0;  // ports whose changes still await their report
    enum class Condition : std::uint8_t { Free, Arbitration, Selection, Reselection, Reset, Connected };
    Condition condition_ = Condition::Free;  // Connected: a selection ended with BSY held
    BusPhase tracedPhase_ = BusPhase::DataOut;
    bool phaseTraced_ = false;

    static inline bool burstsByDefault_ = true;
    bool burstsAllowed_ = burstsByDefault_;
    BurstInitiator* burstInitiator_ = nullptr;
    PortId burstInitiatorPort_ = kMaxPorts;
    unsigned burstOffers_ = 0;
    mutable BurstHolder* burst_ = nullptr;
};

}  // namespace sim::scsi
