// A scripted SCSI-2 initiator for the bus tests: it arbitrates, selects, answers
// reselections and runs REQ/ACK handshakes by driving the bus and stepping the clock from
// event to event, and records what a real initiator would see of the target.
#pragma once

#include "sim/machine/clock.h"
#include "sim/scsi/bus/arbitration.h"
#include "sim/scsi/bus/scsi_bus.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace sim::scsi::testing {

// One byte of an information phase as the initiator saw it.
struct Transfer {
    BusPhase phase;
    std::uint8_t byte;
    bool operator==(const Transfer&) const = default;
};

// What the initiator saw of one command.
struct Exchange {
    enum class End { BusFree, NoReq, ReqStuck, ReservedPhase };
    End end = End::NoReq;
    std::vector<Transfer> transfers;  // every byte, in order
    std::vector<std::uint8_t> dataIn;
    std::vector<std::uint8_t> messagesIn;
    std::vector<std::uint8_t> messagesOut;
    std::vector<std::uint8_t> reselectionIds;  // the data lines of each reselection answered
    std::optional<std::uint8_t> status;
    bool commandComplete = false;
    SimTime firstDataAt = -1;
    SimTime commandDoneAt = -1;  // the last CDB byte's handshake ended

    std::vector<BusPhase> phases() const;  // the phases in order, each run of bytes once
};

struct Script {
    std::vector<std::uint8_t> cdb;
    std::vector<std::uint8_t> dataOut;
    std::deque<std::uint8_t> messagesOut;  // sent in MESSAGE OUT; NO OPERATION when empty
    bool rejectExtendedMessage = false;  // ATN on EXTENDED MESSAGE, then MESSAGE REJECT
    std::optional<std::uint32_t> atnAtDataByte;  // ATN while taking this data byte ...
    std::vector<std::uint8_t> atnMessages;  // ... to send these
    std::optional<std::uint32_t> resetAtDataByte;  // RST instead of taking this data byte
    SimTime reqTimeout = 20 * kMillisecond;  // the longest wait for the next REQ
};

class ScriptedInitiator final : public BusParticipant {
public:
    ScriptedInitiator(ScsiBus& bus, Clock& clock, unsigned id);
    void onBusChange(ScsiBus& bus) override { watch_.observe(bus, clock_.now()); }

    // Runs the clock event by event until `done` holds; false when `timeout` passed first.
    bool waitFor(const std::function<bool()>& done, SimTime timeout);
    void pause(SimTime duration) { clock_.advance(duration); }

    bool arbitrate(SimTime timeout = 10 * kMillisecond);  // true: won, BSY and SEL held
    bool select(unsigned target, bool atn, SimTime timeout = kMillisecond);
    // One handshake each; false when the target never withdrew REQ after ACK.
    bool receive(std::uint8_t& byte, bool raiseAtnBeforeAck = false);
    bool send(std::uint8_t byte, bool dropAtnBeforeAck = false);
    bool reselectionPending() const;
    bool answerReselection(SimTime timeout);
    void setAtn(bool on);
    void resetBus(SimTime hold = timing::kResetHoldTime);

    // Follows the target from the first REQ after selection to bus free (or a hang).
    Exchange follow(Script script);
    // Arbitration, selection with IDENTIFY (when `identify` is given) or without ATN,
    // then follow(). Selection failures end with End::NoReq and no transfers.
    Exchange command(unsigned target, std::optional<std::uint8_t> identify, Script script);

    ScsiBus::PortId port() const { return port_; }
    std::uint8_t idBit() const { return idBit_; }

private:
    ScsiBus& bus_;
    Clock& clock_;
    unsigned id_;
    std::uint8_t idBit_;
    ScsiBus::PortId port_;
    BusFreeWatch watch_;
};

}  // namespace sim::scsi::testing
