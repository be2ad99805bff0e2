// Another initiator on the bus (a second host adapter, say), there to compete for the bus:
// from `startAt` on it waits for bus free, arbitrates with its own id, and when it wins it
// selects `targetId` with ATN and holds the bus. When nobody answers it waits `holdTime`
// (the selection time-out, 250 ms by default), releases the data lines, and a selection
// abort time later SEL and ATN, so that the bus goes free. When a target does answer it
// sends ABORT in MESSAGE OUT (and takes or gives zero bytes in any other phase the target
// shows) until the target goes bus free. It does this `attempts` times, each after the next
// bus free that follows `pauseBetween`. A lost arbitration (a higher id on the data lines,
// or SEL from the winner) counts as nothing: it tries again at the next bus free.
//
// Arbitration follows SCSI-2: bus free for a bus free delay, BSY and its id bit (within a
// bus set delay of the last bus free, so it joins a competitor that started on the same
// bus free), the arbitration delay, then SEL if no higher id is on the lines. It answers
// REQ reqResponseDelay after it sees it and releases ACK as soon as REQ goes away.
// RST releases everything; an attempt under way is lost and tried again.
#pragma once

#include "sim/machine/clock.h"
#include "sim/scsi/bus/arbitration.h"
#include "sim/scsi/bus/scsi_bus.h"

#include <cstdint>
#include <string>

namespace sim::scsi {

struct OtherInitiatorOptions {
    unsigned scsiId = 6;
    unsigned targetId = 5;  // an id where no device answers, usually
    SimTime startAt = 0;  // absolute time from which it wants the bus
    unsigned attempts = 1;  // how many times it takes the bus
    SimTime holdTime = timing::kSelectionTimeout;  // wait for the target's BSY
    SimTime pauseBetween = 0;  // after releasing the bus, before wanting it again
    SimTime reqResponseDelay = 500;  // REQ seen to ACK
};

struct OtherInitiatorStats {
    unsigned arbitrationsWon = 0;
    unsigned arbitrationsLost = 0;
    unsigned selectionTimeouts = 0;
    unsigned targetAnswered = 0;
    SimTime lastWonAt = -1;
    SimTime lastReleasedAt = -1;
};

class OtherInitiator final : public BusParticipant {
public:
    OtherInitiator(ScsiBus& bus, Clock& clock, OtherInitiatorOptions options);
    ~OtherInitiator() override;
    OtherInitiator(const OtherInitiator&) = delete;
    OtherInitiator& operator=(const OtherInitiator&) = delete;

    const OtherInitiatorStats& stats() const { return stats_; }
    bool done() const { return stage_ == Stage::Done; }
    bool holdsBus() const;

    void onBusChange(ScsiBus& bus) override;
    // Only its own selection and connection follow REQ and ACK.
    bool ignoresHandshake() const override { return stage_ != Stage::Selecting && stage_ != Stage::Connected; }

private:
    enum class Stage : std::uint8_t { Waiting, WaitBusFree, Arbitrating, Selecting, Connected, Done };
    enum class Timer : std::uint8_t {
        Start,
        Arbitrate,
        ArbitrationCheck,
        SelectIds,
        ReleaseBsy,
        SelectionTimeout,
        SelectionAbort,
        Ack,
    };

    void arm(Timer timer, SimTime delay);
    void cancelTimer();
    void onTimer(Timer timer);
    void wantBus();
    void release();
    void answerReq();

    ScsiBus& bus_;
    Clock& clock_;
    OtherInitiatorOptions options_;
    std::uint8_t idBit_;
    ScsiBus::PortId port_;
    Stage stage_ = Stage::Waiting;
    BusFreeWatch watch_;
    unsigned attemptsLeft_;
    bool acking_ = false;
    Clock::EventId timer_ = 0;
    OtherInitiatorStats stats_;
};

}  // namespace sim::scsi
