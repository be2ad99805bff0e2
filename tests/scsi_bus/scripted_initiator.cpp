/*
 * Plays an initiator by driving the bus signals itself and moving the simulated clock forward
 * while it waits. command chains the stages: arbitrate wins the bus, select hands it to the
 * target, and follow answers each REQ according to the phase the target sets. follow uses up the
 * Script's messages and bytes and records what happened in an Exchange, ending on bus free, a
 * time-out, a stuck REQ, a reserved phase or a scripted reset.
 */
#include "scripted_initiator.h"

#include "sim/scsi/bus/arbitration.h"
#include "sim/scsi/bus/scsi_messages.h"

#include <algorithm>
#include <string>

namespace sim::scsi::testing {

namespace {
constexpr SimTime kReaction = 100;  // the initiator's own delay before each action
}

// Runs of bytes in one phase collapse to one entry. Reselection is not a transfer, so MESSAGE IN
// before a disconnect and after the return also merges into one.
std::vector<BusPhase> Exchange::phases() const
{
    std::vector<BusPhase> out;
    for (const Transfer& t : transfers) {
        if (out.empty() || out.back() != t.phase) out.push_back(t.phase);
    }
    return out;
}

ScriptedInitiator::ScriptedInitiator(ScsiBus& bus, Clock& clock, unsigned id)
    : bus_(bus), clock_(clock), id_(id), idBit_(static_cast<std::uint8_t>(1u << id))
{
    port_ = bus_.attach(*this, "initiator" + std::to_string(id));
}

// Steps from one clock event to the next and tests done first, so a condition that comes true
// exactly at the deadline still counts. From 1000 with a timeout of 500 and events at 1200 and
// 1800, it looks at 1000, 1200 and 1500, then gives up.
bool ScriptedInitiator::waitFor(const std::function<bool()>& done, SimTime timeout)
{
    SimTime deadline = clock_.now() + timeout;
    while (!done()) {
        SimTime now = clock_.now();
        if (now >= deadline) return false;
        SimTime next = clock_.hasEvents() ? clock_.nextEventTime() : kNever;
        clock_.advance(std::min(next, deadline) - now);
    }
    return true;
}

// On success the port is left driving BSY, SEL and its own ID bit, which is the state select
// starts from. On a loss everything it drove is released.
bool ScriptedInitiator::arbitrate(SimTime timeout)
{
    SimTime deadline = clock_.now() + timeout;
    for (;;) {
        if (!waitFor([&] { return bus_.isFree(); }, deadline - clock_.now())) return false;
        pause(timing::kBusFreeDelay);
        // The bus may have been taken during the delay, so a refusal goes back to waiting with the
        // time that is left.
        if (watch_.mayArbitrate(bus_, clock_.now())) break;
    }
    bus_.driveData(port_, true, idBit_);
    bus_.drive(port_, signal::BSY, signal::BSY);
    pause(timing::kArbitrationDelay);
    // SEL means another device has already won. Otherwise the highest ID wins: with 0x60 on the
    // data lines, ID 5 loses to ID 6.
    if (bus_.asserted(signal::SEL) || higherIdPresent(bus_.data(), id_)) {
        bus_.releaseAll(port_);
        return false;
    }
    bus_.drive(port_, signal::SEL, signal::SEL);
    pause(timing::kBusClearDelay + timing::kBusSettleDelay);
    return true;
}

bool ScriptedInitiator::select(unsigned target, bool atn, SimTime timeout)
{
    bus_.driveData(port_, true, static_cast<std::uint8_t>(idBit_ | (1u << target)));
    // ATN goes up before BSY is dropped, so the target sees it as part of the selection.
    if (atn) bus_.drive(port_, signal::ATN, signal::ATN);
    pause(2 * timing::kDeskewDelay);
    // With our own BSY gone, any BSY seen below is the target's answer.
    bus_.drive(port_, signal::BSY, 0);
    if (!waitFor([&] { return bus_.asserted(signal::BSY); }, timeout)) {
        // The IDs come off first while SEL stays on for the abort time; only then is the bus let
        // go.
        bus_.driveData(port_, false, 0);
        pause(timing::kSelectionAbortTime);
        bus_.releaseAll(port_);
        return false;
    }
    pause(2 * timing::kDeskewDelay);
    bus_.driveData(port_, false, 0);
    bus_.drive(port_, signal::SEL, 0);
    return true;
}

bool ScriptedInitiator::receive(std::uint8_t& byte, bool raiseAtnBeforeAck)
{
    // Taken before ACK, because the target may change the data lines once it sees ACK.
    byte = bus_.data();
    pause(kReaction);
    // Raised before ACK so that the target finds ATN on when this byte's handshake ends. A REQ
    // that stays on for a millisecond makes the result false.
    if (raiseAtnBeforeAck) bus_.drive(port_, signal::ATN, signal::ATN);
    bus_.drive(port_, signal::ACK, signal::ACK);
    bool withdrawn = waitFor([&] { return !bus_.asserted(signal::REQ); }, kMillisecond);
    pause(kReaction);
    bus_.drive(port_, signal::ACK, 0);
    return withdrawn;
}

bool ScriptedInitiator::send(std::uint8_t byte, bool dropAtnBeforeAck)
{
    bus_.driveData(port_, true, byte);
    pause(kReaction);
    // Dropping ATN before the ACK of a message byte tells the target that it is the last one.
    if (dropAtnBeforeAck) bus_.drive(port_, signal::ATN, 0);
    bus_.drive(port_, signal::ACK, signal::ACK);
    bool withdrawn = waitFor([&] { return !bus_.asserted(signal::REQ); }, kMillisecond);
    pause(kReaction);
    bus_.drive(port_, signal::ACK, 0);
    bus_.driveData(port_, false, 0);
    return withdrawn;
}

bool ScriptedInitiator::reselectionPending() const
{
    // I/O sets a reselection apart from a selection, and BSY must be off, so arbitration still in
    // progress does not match.
    return (bus_.signals() & (signal::SEL | signal::IO | signal::BSY)) == (signal::SEL | signal::IO) &&
           (bus_.data() & idBit_) != 0;
}

bool ScriptedInitiator::answerReselection(SimTime timeout)
{
    if (!waitFor([&] { return reselectionPending(); }, timeout)) return false;
    pause(kReaction);
    // BSY is the answer to the target; it is held until the target drops SEL, then released.
    bus_.drive(port_, signal::BSY, signal::BSY);
    bool released = waitFor([&] { return !bus_.asserted(signal::SEL); }, kMillisecond);
    pause(kReaction);
    bus_.drive(port_, signal::BSY, 0);
    return released;
}

void ScriptedInitiator::setAtn(bool on) { bus_.drive(port_, signal::ATN, on ? signal::ATN : 0); }

void ScriptedInitiator::resetBus(SimTime hold)
{
    bus_.releaseAll(port_);
    bus_.drive(port_, signal::RST, signal::RST);
    pause(hold);
    bus_.drive(port_, signal::RST, 0);
}

Exchange ScriptedInitiator::follow(Script script)
{
    Exchange ex;
    std::size_t cdbPos = 0;
    std::size_t outPos = 0;
    bool reselectionExpected = false;
    for (;;) {
        bool happened = waitFor([&] { return bus_.asserted(signal::REQ) || bus_.isFree() || reselectionPending(); },
                                script.reqTimeout);
        if (!happened) {
            ex.end = Exchange::End::NoReq;
            return ex;
        }
        // Tested before the phase is read, as these signals are not a transfer. Target 3 calling
        // initiator 7 records 0x88.
        if (reselectionPending()) {
            ex.reselectionIds.push_back(bus_.data());
            answerReselection(kMillisecond);
            reselectionExpected = false;
            continue;
        }
        if (bus_.isFree()) {
            // After a DISCONNECT message a free bus is expected, so it waits for the target to
            // return. Without that message, or if the wait runs out, bus free ends the exchange.
            if (reselectionExpected && waitFor([&] { return reselectionPending(); }, script.reqTimeout)) {
                continue;
            }
            ex.end = Exchange::End::BusFree;
            setAtn(false);
            return ex;
        }
        BusPhase phase = bus_.phase();
        std::uint8_t byte = 0;
        bool handshake = true;
        switch (phase) {
        case BusPhase::MessageOut: {
            if (!script.messagesOut.empty()) {
                byte = script.messagesOut.front();
                script.messagesOut.pop_front();
            } else {
                byte = message::kNoOperation;
            }
            // The queue is already popped, so ATN falls with the last message; a NO OPERATION sent
            // from an empty queue drops it too.
            handshake = send(byte, script.messagesOut.empty());
            ex.messagesOut.push_back(byte);
            break;
        }
        case BusPhase::Command:
            byte = cdbPos < script.cdb.size() ? script.cdb[cdbPos] : 0;
            ++cdbPos;
            handshake = send(byte);
            // Equality marks the end once, so a target asking for extra bytes, which get zeros,
            // does not move the time.
            if (cdbPos == script.cdb.size()) ex.commandDoneAt = clock_.now();
            break;
        case BusPhase::DataOut:
            byte = outPos < script.dataOut.size() ? script.dataOut[outPos] : 0;
            ++outPos;
            handshake = send(byte);
            break;
        case BusPhase::DataIn: {
            std::uint32_t index = static_cast<std::uint32_t>(ex.dataIn.size());
            if (script.resetAtDataByte && *script.resetAtDataByte == index) {
                resetBus();
                ex.end = Exchange::End::NoReq;
                return ex;
            }
            if (ex.firstDataAt < 0) ex.firstDataAt = clock_.now();
            bool atn = script.atnAtDataByte && *script.atnAtDataByte == index;
            if (atn) {
                // Queued before the ACK that carries ATN, ready for the MESSAGE OUT phase it asks
                // for.
                for (std::uint8_t m : script.atnMessages) script.messagesOut.push_back(m);
            }
            handshake = receive(byte, atn);
            ex.dataIn.push_back(byte);
            break;
        }
        case BusPhase::Status:
            handshake = receive(byte);
            ex.status = byte;
            break;
        case BusPhase::MessageIn: {
            // Looks at the byte still on the bus, since the choice to raise ATN has to be made
            // before receive acknowledges it.
            bool reject = script.rejectExtendedMessage && bus_.data() == message::kExtendedMessage;
            if (reject) script.messagesOut.push_back(message::kMessageReject);
            handshake = receive(byte, reject);
            ex.messagesIn.push_back(byte);
            if (byte == message::kDisconnect) reselectionExpected = true;
            if (byte == message::kCommandComplete) ex.commandComplete = true;
            break;
        }
        case BusPhase::ReservedOut:
        case BusPhase::ReservedIn: ex.end = Exchange::End::ReservedPhase; return ex;
        }
        // A byte whose handshake got stuck is recorded as well.
        ex.transfers.push_back({phase, byte});
        if (!handshake) {
            ex.end = Exchange::End::ReqStuck;
            return ex;
        }
    }
}

Exchange ScriptedInitiator::command(unsigned target, std::optional<std::uint8_t> identify, Script script)
{
    if (!arbitrate()) return {};
    // ATN is raised only when there is an IDENTIFY to send, and that goes ahead of the scripted
    // messages. A failed arbitration or selection returns a default Exchange.
    if (!select(target, identify.has_value())) return {};
    if (identify) script.messagesOut.push_front(*identify);
    return follow(std::move(script));
}

}  // namespace sim::scsi::testing
