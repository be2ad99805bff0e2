/*
 * Combines what each port drives into the wired-OR levels of the bus and tells the participants
 * when those levels change. drive, driveData and releaseAll settle a running burst, edit the
 * port's own record and hand over to recompute, which stores the new levels, traces them, follows
 * the phase and only then starts notify. A callback therefore already reads the levels it is told
 * about. settleLines goes around this path: a settling burst uses it to move the levels without
 * trace, phase tracking or callbacks.
 */
#include "sim/scsi/bus/scsi_bus.h"

#include "sim/scsi/bus/data_burst.h"

#include <stdexcept>
#include <utility>

namespace sim::scsi {

std::uint16_t phaseSignals(BusPhase phase)
{
    // BusPhase values are the three phase lines shifted down by 6, so Status (6) gives 0x180,
    // which is CD | IO. phaseOf is the inverse.
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(phase) << 6);
}

BusPhase phaseOf(std::uint16_t signals) { return static_cast<BusPhase>((signals & signal::PhaseLines) >> 6); }

const char* phaseName(BusPhase phase)
{
    switch (phase) {
    case BusPhase::DataOut: return "DATA OUT";
    case BusPhase::DataIn: return "DATA IN";
    case BusPhase::Command: return "COMMAND";
    case BusPhase::Status: return "STATUS";
    case BusPhase::ReservedOut: return "RESERVED (MSG)";
    case BusPhase::ReservedIn: return "RESERVED (MSG, I/O)";
    case BusPhase::MessageOut: return "MESSAGE OUT";
    case BusPhase::MessageIn: return "MESSAGE IN";
    }
    return "?";
}

int highestId(std::uint8_t ids)
{
    for (int id = 7; id >= 0; --id) {
        if ((ids >> id) & 1) return id;
    }
    return -1;
}

namespace {

struct SignalName {
    std::uint16_t bit;
    const char* name;
};
// Lines that change together are traced in this order, with DATA after them.
constexpr SignalName kSignalNames[] = {
    {signal::BSY, "BSY"}, {signal::SEL, "SEL"}, {signal::RST, "RST"}, {signal::ATN, "ATN"}, {signal::ACK, "ACK"},
    {signal::REQ, "REQ"}, {signal::MSG, "MSG"}, {signal::CD, "CD"},   {signal::IO, "IO"},
};

}  // namespace

ScsiBus::ScsiBus(Clock& clock, Trace& trace, std::string name) : clock_(clock), trace_(trace), name_(std::move(name))
{
    // attach stops at kMaxPorts, so the vector never reallocates and a Driver reference stays
    // valid across an attach.
    drivers_.reserve(kMaxPorts);
}

ScsiBus::PortId ScsiBus::attach(BusParticipant& participant, std::string name)
{
    // A running burst was planned without asking the newcomer whether it ignores the handshake, so
    // it ends here.
    settleBurst();
    // The limit also keeps every port within the 32 bits of pendingChangers_.
    if (drivers_.size() >= kMaxPorts) {
        throw std::length_error("SCSI bus " + name_ + ": too many participants");
    }
    drivers_.push_back(Driver{&participant, std::move(name)});
    return drivers_.size() - 1;
}

void ScsiBus::detach(PortId port)
{
    releaseAll(port);
    // The entry stays in place with a null participant, because port ids are indexes into
    // drivers_.
    drivers_[port].participant = nullptr;
    if (port == burstInitiatorPort_) {
        burstInitiator_ = nullptr;
        burstInitiatorPort_ = kMaxPorts;
    }
}

void ScsiBus::offerBursts(PortId port, BurstInitiator& initiator)
{
    // Only the first offer sets the pointer. The count is not lowered by detach, so a second offer
    // rules out bursts for the rest of the bus's life.
    burstInitiator_ = ++burstOffers_ == 1 ? &initiator : nullptr;
    burstInitiatorPort_ = port;
}

bool ScsiBus::quietFor(PortId target) const
{
    for (PortId port = 0; port < drivers_.size(); ++port) {
        if (port == target || port == burstInitiatorPort_) continue;
        const BusParticipant* participant = drivers_[port].participant;
        if (participant != nullptr && !participant->ignoresHandshake()) return false;
    }
    return true;
}

void ScsiBus::settleRunningBurst() const
{
    BurstHolder* holder = burst_;
    // Cleared before the call, because the holder reads and sets the lines while it settles, and
    // drivenBy would otherwise come straight back here.
    burst_ = nullptr;
    holder->settleBurst();
}

void ScsiBus::settleLines(PortId port, std::uint16_t signals, bool drivingData, std::uint8_t data)
{
    Driver& d = drivers_[port];
    d.signals = signals;
    d.drivingData = drivingData;
    // A port that does not drive holds 0, so wiredOr can include every port without checking
    // drivingData.
    d.data = drivingData ? data : 0;
    wiredOr(signals_, data_);
}

void ScsiBus::wiredOr(std::uint16_t& signals, std::uint8_t& data) const
{
    signals = 0;
    data = 0;
    for (const Driver& d : drivers_) {
        signals |= d.signals;
        data |= d.data;
    }
}

std::uint8_t ScsiBus::dataExcept(PortId a, PortId b) const
{
    std::uint8_t data = 0;
    for (PortId port = 0; port < drivers_.size(); ++port) {
        if (port != a && port != b) data |= drivers_[port].data;
    }
    return data;
}

void ScsiBus::drive(PortId port, std::uint16_t mask, std::uint16_t value)
{
    settleBurst();
    Driver& d = drivers_[port];
    // Bits outside the mask keep their level: a port driving BSY | REQ (0x21) with mask REQ and
    // value 0 is left with BSY (0x01).
    std::uint16_t next = static_cast<std::uint16_t>((d.signals & ~mask) | (value & mask & signal::All));
    if (next == d.signals) return;
    d.signals = next;
    recompute(port);
}

void ScsiBus::driveData(PortId port, bool driving, std::uint8_t byte)
{
    settleBurst();
    Driver& d = drivers_[port];
    if (!driving) byte = 0;
    if (d.drivingData == driving && d.data == byte) return;
    d.drivingData = driving;
    d.data = byte;
    recompute(port);
}

void ScsiBus::releaseAll(PortId port)
{
    settleBurst();
    Driver& d = drivers_[port];
    if (d.signals == 0 && !d.drivingData) return;
    d.signals = 0;
    d.drivingData = false;
    d.data = 0;
    recompute(port);
}

std::uint16_t ScsiBus::drivenBy(PortId port) const
{
    settleBurst();
    return drivers_[port].signals;
}

void ScsiBus::recompute(PortId changer)
{
    std::uint16_t signals = 0;
    std::uint8_t data = 0;
    wiredOr(signals, data);
    // Another port may hold the same line, so releasing it here need not change the bus.
    if (signals == signals_ && data == data_) return;
    std::uint16_t oldSignals = signals_;
    std::uint8_t oldData = data_;
    signals_ = signals;
    data_ = data;
    if (trace_.wants(TraceKind::Signal)) traceChanges(oldSignals, oldData);
    trackPhase();
    notify(changer);
}

void ScsiBus::traceChanges(std::uint16_t oldSignals, std::uint8_t oldData)
{
    TraceEvent e;
    e.time = clock_.now();
    e.kind = TraceKind::Signal;
    e.source = name_;
    std::uint16_t changed = oldSignals ^ signals_;
    for (const SignalName& s : kSignalNames) {
        if ((changed & s.bit) == 0) continue;
        e.name = s.name;
        e.value = (signals_ & s.bit) ? 1 : 0;
        e.width = 1;
        trace_.emit(e);
    }
    if (oldData != data_) {
        e.name = "DATA";
        e.value = data_;
        e.width = 8;
        trace_.emit(e);
    }
}

// Follows the bus through its phases for the trace: bus free, arbitration, (re)selection,
// then the information phases of the connected target until the bus is free again.
void ScsiBus::trackPhase()
{
    // Most changes are the handshake of a connected target in a phase already traced.
    if (condition_ == Condition::Connected && (signals_ & (signal::RST | signal::SEL | signal::BSY)) == signal::BSY &&
        (!(signals_ & signal::REQ) || (phaseTraced_ && phaseOf(signals_) == tracedPhase_))) {
        return;
    }
    Condition cond;
    // RST outranks SEL, and SEL outranks BSY, whatever else is asserted.
    if (signals_ & signal::RST) {
        cond = Condition::Reset;
    } else if (signals_ & signal::SEL) {
        cond = (signals_ & signal::IO) ? Condition::Reselection : Condition::Selection;
    } else if (!(signals_ & signal::BSY)) {
        cond = Condition::Free;
    } else if (condition_ == Condition::Selection || condition_ == Condition::Reselection ||
               condition_ == Condition::Connected) {
        // BSY held when SEL goes away: the selected target has the bus.
        cond = Condition::Connected;
    } else {
        cond = Condition::Arbitration;
    }
    // An information phase begins with the target's first REQ on new phase lines.
    BusPhase ph = phase();
    bool changed = cond != condition_;
    if (cond == Condition::Connected) {
        bool newPhase = (signals_ & signal::REQ) && (!phaseTraced_ || ph != tracedPhase_);
        if (changed) phaseTraced_ = false;
        // Reaching Connected is not reported by itself; the event waits for REQ. Clearing
        // phaseTraced_ above lets a new connection trace a phase that the previous one also ended
        // in.
        changed = newPhase;
        if (newPhase) {
            phaseTraced_ = true;
            tracedPhase_ = ph;
        }
    }
    // Updated even when phases are not traced, since telling Connected from Arbitration depends on
    // the condition before it.
    condition_ = cond;
    if (!changed || !trace_.wants(TraceKind::Phase)) return;
    const char* text = "BUS FREE";
    switch (cond) {
    case Condition::Free: text = "BUS FREE"; break;
    case Condition::Arbitration: text = "ARBITRATION"; break;
    case Condition::Selection: text = "SELECTION"; break;
    case Condition::Reselection: text = "RESELECTION"; break;
    case Condition::Reset: text = "RESET"; break;
    case Condition::Connected: text = phaseName(ph); break;
    }
    TraceEvent e;
    e.time = clock_.now();
    e.kind = TraceKind::Phase;
    e.source = name_;
    e.name = "phase";
    e.text = text;
    trace_.emit(e);
}

void ScsiBus::notify(PortId changer)
{
    pendingChangers_ |= std::uint32_t{1} << changer;
    // A change made inside a callback only leaves its bit; the loop already running further up the
    // stack reports it.
    if (notifying_) return;
    notifying_ = true;
    while (pendingChangers_ != 0) {
        std::uint32_t changers = pendingChangers_;
        // Cleared before the round, so changes made during it are collected for the next one.
        pendingChangers_ = 0;
        for (std::size_t i = 0; i < drivers_.size(); ++i) {
            // Skips a port only if it is the sole changer: with changers 0b100 port 2 is passed
            // over, with 0b101 ports 0 and 2 are both told.
            if ((changers & ~(std::uint32_t{1} << i)) == 0) continue;
            // Looked up at each turn, so a participant detached earlier in the round is not
            // called.
            if (BusParticipant* p = drivers_[i].participant) p->onBusChange(*this);
        }
    }
    notifying_ = false;
}

}  // namespace sim::scsi
