/*
 * Plays one competing initiator as a state machine fed from two sides: clock events arrive in
 * onTimer, bus changes in onBusChange, and stage_ decides what either means. There is a single
 * timer slot, so arming a step drops whatever was pending. A pass runs from wantBus through
 * arbitration and selection to release, which starts the next pass or ends in Done. The bus need
 * not report a port's own changes back to it, so watch_ is fed by hand after drives that can make
 * the bus busy or free.
 */
#include "sim/scsi/bus/other_initiator.h"

#include "sim/scsi/bus/scsi_messages.h"

#include <algorithm>
#include <string>

namespace sim::scsi {

OtherInitiator::OtherInitiator(ScsiBus& bus, Clock& clock, OtherInitiatorOptions options)
    : bus_(bus),
      clock_(clock),
      options_(options),
      idBit_(static_cast<std::uint8_t>(1u << (options.scsiId & 7))),
      attemptsLeft_(options.attempts)
{
    port_ = bus_.attach(*this, "initiator" + std::to_string(options_.scsiId & 7));
    watch_.observe(bus_, clock_.now());
    if (attemptsLeft_ == 0) {
        stage_ = Stage::Done;
    } else {
        // startAt is absolute but the timer is relative; a start already past gives a negative
        // delay, which arm turns into 0.
        arm(Timer::Start, options_.startAt - clock_.now());
    }
}

OtherInitiator::~OtherInitiator()
{
    // The pending event captures this, so it must be cancelled before the object goes.
    cancelTimer();
    bus_.detach(port_);
}

bool OtherInitiator::holdsBus() const
{
    return stage_ == Stage::Arbitrating || stage_ == Stage::Selecting || stage_ == Stage::Connected;
}

void OtherInitiator::arm(Timer timer, SimTime delay)
{
    cancelTimer();
    timer_ = clock_.scheduleIn(std::max<SimTime>(delay, 0), [this, timer] {
        // Cleared before the handler runs, so the handler can arm the next step and a zero timer_
        // keeps meaning that nothing is pending.
        timer_ = 0;
        onTimer(timer);
    });
}

void OtherInitiator::cancelTimer()
{
    if (timer_ != 0) clock_.cancel(timer_);
    timer_ = 0;
}

void OtherInitiator::wantBus()
{
    stage_ = Stage::WaitBusFree;
    // On a busy bus no timer is set here; the change that frees it arms one in onBusChange.
    if (watch_.free()) arm(Timer::Arbitrate, watch_.earliestArbitration() - clock_.now());
}

void OtherInitiator::release()
{
    acking_ = false;
    stats_.lastReleasedAt = clock_.now();
    if (attemptsLeft_ > 0) {
        stage_ = Stage::Waiting;
        arm(Timer::Start, options_.pauseBetween);
    } else {
        stage_ = Stage::Done;
        cancelTimer();
    }
    // Stage and timer are already set, because releaseAll notifies the others and a change they
    // make in reply can reach onBusChange before it returns.
    bus_.releaseAll(port_);
    watch_.observe(bus_, clock_.now());
}

void OtherInitiator::onTimer(Timer timer)
{
    SimTime now = clock_.now();
    switch (timer) {
    case Timer::Start: wantBus(); break;
    case Timer::Arbitrate:
        if (stage_ != Stage::WaitBusFree) break;
        // A bus held in reset looks free but takes no arbitration; the bus change that
        // ends the reset arms the next try.
        if (bus_.asserted(signal::RST)) break;
        // On a refusal while the bus is busy nothing is armed: the next change that frees it does
        // that.
        if (!watch_.mayArbitrate(bus_, now)) {
            if (watch_.free()) arm(Timer::Arbitrate, watch_.earliestArbitration() - now);
            break;
        }
        stage_ = Stage::Arbitrating;
        arm(Timer::ArbitrationCheck, timing::kArbitrationDelay);
        bus_.driveData(port_, true, idBit_);
        bus_.drive(port_, signal::BSY, signal::BSY);
        watch_.observe(bus_, now);
        break;
    case Timer::ArbitrationCheck:
        // For id 6 the mask is 0x80, so only id 7 beats it. SEL means that another device has
        // already won.
        if (bus_.asserted(signal::SEL) || higherIdPresent(bus_.data(), options_.scsiId & 7)) {
            ++stats_.arbitrationsLost;
            stage_ = Stage::WaitBusFree;
            bus_.releaseAll(port_);
            watch_.observe(bus_, now);
            if (watch_.free()) arm(Timer::Arbitrate, watch_.earliestArbitration() - now);
            break;
        }
        ++stats_.arbitrationsWon;
        stats_.lastWonAt = now;
        // An attempt is used up by winning, so lost arbitrations cost none.
        --attemptsLeft_;
        stage_ = Stage::Selecting;
        arm(Timer::SelectIds, timing::kBusClearDelay + timing::kBusSettleDelay);
        bus_.drive(port_, signal::SEL, signal::SEL);
        break;
    case Timer::SelectIds:
        arm(Timer::ReleaseBsy, 2 * timing::kDeskewDelay);
        // With the default ids 6 and 5 the byte is 0x40 | 0x20 = 0x60. Both ids are on the lines
        // before BSY is released.
        bus_.driveData(port_, true, static_cast<std::uint8_t>(idBit_ | (1u << (options_.targetId & 7))));
        bus_.drive(port_, signal::ATN, signal::ATN);
        break;
    case Timer::ReleaseBsy:
        arm(Timer::SelectionTimeout, options_.holdTime);
        bus_.drive(port_, signal::BSY, 0);
        break;
    case Timer::SelectionTimeout:
        ++stats_.selectionTimeouts;
        // SEL and ATN stay asserted during this wait and the stage stays Selecting, so a late
        // answer is still accepted; such an attempt counts both as a time-out and as answered.
        arm(Timer::SelectionAbort, timing::kSelectionAbortTime + 2 * timing::kDeskewDelay);
        bus_.driveData(port_, false, 0);
        break;
    case Timer::SelectionAbort:
        if (bus_.asserted(signal::BSY)) {
            // A target answered at the last moment: finish the selection and abort.
            ++stats_.targetAnswered;
            stage_ = Stage::Connected;
            bus_.drive(port_, signal::SEL, 0);
            break;
        }
        release();
        break;
    case Timer::Ack: answerReq(); break;
    }
}

void OtherInitiator::answerReq()
{
    // The response delay has passed since REQ was seen, so the connection or REQ may be gone by
    // now.
    if (stage_ != Stage::Connected || !bus_.asserted(signal::REQ)) return;
    acking_ = true;
    BusPhase phase = bus_.phase();
    if (!isInPhase(phase)) {
        bool messageOut = phase == BusPhase::MessageOut;
        bus_.driveData(port_, true, messageOut ? message::kAbort : 0);
        // ATN goes away before ACK rises, which marks ABORT as the last message byte.
        if (messageOut) bus_.drive(port_, signal::ATN, 0);
    }
    bus_.drive(port_, signal::ACK, signal::ACK);
}

void OtherInitiator::onBusChange(ScsiBus& bus)
{
    SimTime now = clock_.now();
    watch_.observe(bus, now);
    if (bus.asserted(signal::RST)) {
        if (holdsBus()) {
            ++attemptsLeft_;  // the attempt was lost to the reset
            cancelTimer();
            stage_ = Stage::Waiting;
            acking_ = false;
            bus_.releaseAll(port_);
            arm(Timer::Start, options_.pauseBetween);
        }
        return;
    }
    switch (stage_) {
    case Stage::WaitBusFree:
        // A change to busy leaves the pending timer alone, which is what lets it join a
        // competitor. Free since 1000, both are due at 1800; if the other asserts BSY first, the
        // timer still fires and mayArbitrate accepts.
        if (watch_.free()) arm(Timer::Arbitrate, watch_.earliestArbitration() - now);
        break;
    case Stage::Selecting:
        // Its own BSY is up until ReleaseBsy, so BSY counts as an answer only once this port no
        // longer drives it.
        if (bus.asserted(signal::BSY) && (bus.drivenBy(port_) & signal::BSY) == 0) {
            ++stats_.targetAnswered;
            stage_ = Stage::Connected;
            cancelTimer();
            bus_.driveData(port_, false, 0);
            bus_.drive(port_, signal::SEL, 0);
        }
        break;
    case Stage::Connected:
        if (!bus.asserted(signal::BSY)) {
            release();
        } else if (acking_ && !bus.asserted(signal::REQ)) {
            acking_ = false;
            bus_.driveData(port_, false, 0);
            bus_.drive(port_, signal::ACK, 0);
        } else if (!acking_ && bus.asserted(signal::REQ) && timer_ == 0) {
            // The timer_ test keeps further bus changes from restarting the response delay while
            // an ACK is already due.
            arm(Timer::Ack, options_.reqResponseDelay);
        }
        break;
    default: break;
    }
}

}  // namespace sim::scsi
