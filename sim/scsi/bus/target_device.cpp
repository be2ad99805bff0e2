/*
 * Simulates a SCSI target as a state machine driven by bus changes and clock timers. onBusChange
 * reacts to signals according to stage_, while proceed decides what to present next for the
 * command held in nexus_. One byte runs through transfer, assertReq, onAck, releaseReq and
 * byteDone, which arms proceed again. A command that disconnects waits on the program timer, then
 * arbitrates, reselects its initiator and resumes at its stored step. Stage, handshake state and
 * timers are generally updated before the bus is driven, so that a change reported during the
 * drive finds them current.
 */
#include "sim/scsi/bus/target_device.h"

#include "sim/scsi/devices/scsi_target.h"
#include "sim/scsi/bus/scsi_messages.h"

#include <algorithm>
#include <bit>
#include <string>

namespace sim::scsi {

namespace {

// The top three bits of the opcode give the CDB length: 0x28 >> 5 is 1, so 10 bytes, and 0xA8 >> 5
// is 5, so 12. Groups 6 and 7 fall to the default of 6.
std::uint8_t cdbLengthOfGroup(std::uint8_t opcode)
{
    switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2:
    case 3:
    case 4: return 10;
    case 5: return 12;
    default: return 6;
    }
}

bool isDataPhase(BusPhase phase) { return phase == BusPhase::DataIn || phase == BusPhase::DataOut; }

}  // namespace

const char* faultStageName(FaultStage stage)
{
    switch (stage) {
    case FaultStage::Selection: return "selection";
    case FaultStage::Command: return "command";
    case FaultStage::Data: return "data";
    case FaultStage::Status: return "status";
    case FaultStage::CommandComplete: return "command complete";
    }
    // Reached only by a value outside the cases above; the caller still gets a printable string.
    return "?";
}

// The id is masked to 0..7 before the shift, so the bit fits the 8-bit data bus: a scsiId of 9
// becomes id 1 with bit 0x02.
ScsiTargetDevice::ScsiTargetDevice(ScsiBus& bus, Clock& clock, unsigned scsiId, TargetOptions options,
                                   TargetFaults faults)
    : bus_(bus),
      clock_(clock),
      id_(scsiId & 7),
      idBit_(static_cast<std::uint8_t>(1u << (scsiId & 7))),
      options_(options),
      faults_(std::move(faults)),
      name_("target" + std::to_string(scsiId & 7))
{
    port_ = bus_.attach(*this, name_);
    // The first sample gives the bus-free watch a starting point before any bus change is
    // reported.
    watch_.observe(bus_, now());
}

ScsiTargetDevice::ScsiTargetDevice(ScsiBus& bus, Clock& clock, unsigned scsiId, TargetFaults faults)
    : ScsiTargetDevice(bus, clock, scsiId, TargetOptions{}, std::move(faults))
{}

ScsiTargetDevice::~ScsiTargetDevice()
{
    bus_.settleBurst();
    // Both timer callbacks capture this, so neither may remain scheduled once the object is gone.
    cancelTimer();
    cancelSelection();
    bus_.detach(port_);
}

// Only the address is kept, so the unit must stay alive while this device can use it. Attaching
// again at the same LUN replaces the earlier unit, and LUN 8 wraps to 0.
void ScsiTargetDevice::attachUnit(unsigned lun, LogicalUnit& unit) { units_[lun & 7] = &unit; }

// Reselecting does not count as connected, because no initiator has answered yet; Reconnecting
// does, because the answer has arrived.
bool ScsiTargetDevice::connected() const
{
    switch (stage_) {
    case Stage::Selected:
    case Stage::Connected:
    case Stage::Reconnecting:
    case Stage::Hung: return true;
    default: return false;
    }
}

bool ScsiTargetDevice::hasCommand() const { return nexus_.active; }

// True in the stages where onBusChange would do nothing with a mere REQ/ACK or data change. With a
// selection timer running the answer is false, since a change of the data lines could still cancel
// that selection.
bool ScsiTargetDevice::ignoresHandshake() const
{
    if (faults_.noDevice) return true;
    switch (stage_) {
    case Stage::Idle:
    case Stage::Disconnected:
    case Stage::WaitBusFree: return selTimer_ == 0;  // only a selection (SEL) would wake it
    case Stage::Arbitrating:
    case Stage::Reconnecting:
    case Stage::Hung:
    case Stage::ResetRecovery: return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------------------
// Timers: one for the target's program, one for answering a selection (which may come
// while the program waits to reconnect).

void ScsiTargetDevice::arm(Timer timer, SimTime delay)
{
    // There is one program timer, so arming it replaces whatever was pending; two program steps
    // can never be waiting at once.
    cancelTimer();
    timerAction_ = timer;
    // The due time is kept so that onBusChange can tell a long wait from a short gap. Negative
    // delays, such as a readyAt that has already passed, become zero.
    timerAt_ = now() + std::max<SimTime>(delay, 0);
    timer_ = clock_.scheduleIn(std::max<SimTime>(delay, 0), [this, timer] {
        // Cleared before the handler runs, because the handler often arms the next timer and
        // clearing afterwards would lose the new handle.
        timer_ = 0;
        onTimer(timer);
    });
}

void ScsiTargetDevice::cancelTimer()
{
    if (timer_ != 0) clock_.cancel(timer_);
    timer_ = 0;
}

void ScsiTargetDevice::armSelection()
{
    // A running timer is left alone, so further bus changes during the same selection do not push
    // the answer back.
    if (selTimer_ != 0) return;
    selTimer_ = clock_.scheduleIn(timing::kBusSettleDelay + options_.selectionResponseDelay, [this] {
        selTimer_ = 0;
        // The selection is tested again on expiry, since the answer must rest on the signals as
        // they are now.
        if (selectionPresent()) answerSelection();
    });
}

void ScsiTargetDevice::cancelSelection()
{
    if (selTimer_ != 0) clock_.cancel(selTimer_);
    selTimer_ = 0;
}

void ScsiTargetDevice::onTimer(Timer timer)
{
    switch (timer) {
    case Timer::Proceed: proceed(); break;
    case Timer::AssertReq: assertReq(); break;
    case Timer::ReleaseReq: releaseReq(); break;
    // REQ is raised directly instead of through assertReq, so hs_ stays None and an ACK is not
    // processed; the stage is already Hung.
    case Timer::ReservedReq: bus_.drive(port_, signal::REQ, signal::REQ); break;
    case Timer::Reconnect: startReselection(); break;
    case Timer::Arbitrate: tryArbitrate(); break;
    case Timer::ArbitrationCheck: arbitrationChecked(); break;
    case Timer::ReselectIds: presentReselectionIds(); break;
    case Timer::ReselectReleaseBsy: awaitReselectionAnswer(); break;
    case Timer::ReselectReleaseSel: reconnect(); break;
    case Timer::ReselectTimeout: withdrawReselectionIds(); break;
    case Timer::ReselectAbort: abandonReselection(); break;
    case Timer::Recovery:
        stage_ = Stage::Idle;
        // An initiator may have started selecting during recovery, when onBusChange ignores it.
        // Without this check that selection would go unnoticed until another bus change.
        if (selectionPresent()) armSelection();
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Bus changes

bool ScsiTargetDevice::selectionPresent() const
{
    if (faults_.noDevice || faults_.ignoreSelection) return false;
    std::uint16_t s = bus_.signals();
    // SEL must stand alone among these four lines. With I/O also asserted it is a target
    // reselecting an initiator, not a selection.
    if ((s & (signal::SEL | signal::BSY | signal::IO | signal::RST)) != signal::SEL) return false;
    std::uint8_t ids = bus_.data();
    // At most two ids may be present, ours included. For target 3, data 0x88 (ids 7 and 3) is
    // accepted, 0x98 is refused, and 0x08 alone is accepted as a selection without an initiator
    // id.
    return (ids & idBit_) != 0 && std::popcount(static_cast<unsigned>(ids)) <= 2;
}

void ScsiTargetDevice::onBusChange(ScsiBus& bus)
{
    if (faults_.noDevice) return;
    // The watch is fed before any stage handling, so bus-free times are tracked even in stages
    // that ignore the change.
    watch_.observe(bus, now());
    // Reset takes precedence over every stage. The stage test makes busReset run once per reset,
    // however many changes arrive while RST is held.
    if (bus.asserted(signal::RST)) {
        if (stage_ != Stage::Reset) busReset();
        return;
    }
    switch (stage_) {
    case Stage::Reset:
        // The first change seen with RST released starts the recovery time; selections are not
        // answered until it ends.
        stage_ = Stage::ResetRecovery;
        arm(Timer::Recovery, options_.resetRecoveryTime);
        return;
    case Stage::ResetRecovery: return;
    case Stage::Idle:
    case Stage::Disconnected:
    case Stage::WaitBusFree:
        if (selectionPresent()) {
            armSelection();
        } else {
            // The selection was withdrawn or altered before the response delay ran out, so no
            // answer is due.
            cancelSelection();
        }
        if (stage_ == Stage::WaitBusFree) armArbitrationAtBusFree();
        return;
    case Stage::Selected:
        // The target starts its program only after the initiator lets SEL go, which ends the
        // selection phase.
        if (!bus.asserted(signal::SEL)) {
            stage_ = Stage::Connected;
            nexus_.step = Step::Start;
            arm(Timer::Proceed, timing::kBusSettleDelay);
        }
        return;
    case Stage::Connected:
        // hs_ decides which ACK edge counts, so a change that does not complete the current half
        // of the handshake is ignored. The ATN branch only brings a distant Proceed forward; a
        // wakeup already due within controlByteGap is left as it is.
        if (hs_ == Handshake::WaitAck && bus.asserted(signal::ACK)) {
            onAck();
        } else if (hs_ == Handshake::WaitAckOff && !bus.asserted(signal::ACK)) {
            byteDone();
        } else if (hs_ == Handshake::None && bus.asserted(signal::ATN) && !faults_.ignoreAtn && timer_ != 0 &&
                   timerAction_ == Timer::Proceed && timerAt_ > now() + options_.controlByteGap) {
            // ATN while the target waits on the bus (seek, completion): it answers before
            // going on waiting.
            arm(Timer::Proceed, options_.controlByteGap);
        }
        return;
    case Stage::Reselecting:
        // Our own BSY was released in awaitReselectionAnswer, so BSY seen here comes from the
        // answering initiator.
        if (bus.asserted(signal::BSY)) reselectionAnswered();
        return;
    case Stage::Arbitrating:
    case Stage::Reconnecting:
    case Stage::Hung: return;
    }
}

void ScsiTargetDevice::answerSelection()
{
    // The old command must be dropped while nexus_ still refers to its transaction, because the
    // lines below overwrite it.
    if (nexus_.active) {
        note("new selection drops the disconnected command");
        dropCommand();
    }
    cancelTimer();
    nexus_ = Nexus{};
    nexus_.active = true;
    // Removing our bit leaves the initiator's: 0x88 & ~0x08 is 0x80. Zero means that it gave no
    // id, and disconnectAllowed then refuses to disconnect.
    nexus_.initiatorBit = static_cast<std::uint8_t>(bus_.data() & ~idBit_);
    resetMessages();
    hs_ = Handshake::None;
    linesSet_ = false;
    stage_ = Stage::Selected;
    ++stats_.selections;
    note("selected", nexus_.initiatorBit);
    bus_.drive(port_, signal::BSY, signal::BSY);
}

void ScsiTargetDevice::busReset()
{
    cancelTimer();
    cancelSelection();
    ++stats_.busResets;
    note("bus reset");
    if (nexus_.active) {
        // Only a transaction between beginCommand and finishData is aborted; before that none
        // exists, and after it the unit has already delivered its result.
        if (nexus_.begun && !nexus_.finished && nexus_.unit != nullptr) nexus_.unit->abortTransaction(nexus_.tx);
        ++stats_.commandsDropped;
    }
    nexus_ = Nexus{};
    hs_ = Handshake::None;
    resetMessages();
    linesSet_ = false;
    // The stage becomes Reset before the lines are released, so a change reported by that release
    // does not start a second reset.
    stage_ = Stage::Reset;
    for (LogicalUnit* u : units_) {
        if (u != nullptr) u->busReset();
    }
    bus_.releaseAll(port_);
}

// ---------------------------------------------------------------------------------------
// The byte handshake

void ScsiTargetDevice::transfer(BusPhase phase, std::uint8_t byte)
{
    phase_ = phase;
    byte_ = byte;
    // Within one phase the lines are already settled, so the next REQ needs no phase change delay.
    if (linesSet_ && linePhase_ == phase) {
        assertReq();
        return;
    }
    linesSet_ = true;
    linePhase_ = phase;
    arm(Timer::AssertReq, options_.phaseChangeDelay);
    // In an out phase the initiator drives the data bus, so the target must let go of it first.
    if (!isInPhase(phase)) bus_.driveData(port_, false, 0);
    bus_.drive(port_, signal::PhaseLines, phaseSignals(phase));
}

void ScsiTargetDevice::assertReq()
{
    // The byte goes on the bus before REQ, since REQ tells the initiator that the data is valid.
    if (isInPhase(phase_)) bus_.driveData(port_, true, byte_);
    hs_ = Handshake::WaitAck;
    lastReqAt_ = now();
    bus_.drive(port_, signal::REQ, signal::REQ);
    // ACK may already be high, in which case no edge would follow. hs_ is tested again because the
    // drive itself may have led to onAck, and the byte must not be latched twice.
    if (stage_ == Stage::Connected && hs_ == Handshake::WaitAck && bus_.asserted(signal::ACK)) onAck();
}

void ScsiTargetDevice::onAck()
{
    // ReleasePending makes onBusChange ignore ACK until REQ has been dropped, so one ACK latches
    // one byte.
    hs_ = Handshake::ReleasePending;
    Nexus& n = nexus_;
    std::uint8_t value = isInPhase(phase_) ? byte_ : bus_.data();
    std::uint32_t index = 0;
    switch (phase_) {
    case BusPhase::Command:
        index = n.cdbReceived;
        if (n.cdbReceived == 0) n.cdbLength = cdbLengthOfGroup(value);
        // Bytes beyond the array are counted but not stored, so the count still reaches cdbLength.
        if (n.cdbReceived < n.cdb.size()) n.cdb[n.cdbReceived] = value;
        ++n.cdbReceived;
        break;
    case BusPhase::DataOut:
    case BusPhase::DataIn:
        index = n.offset;
        latchDataBytes(phase_, &value, 1);
        break;
    case BusPhase::Status: n.step = Step::CommandComplete; break;
    case BusPhase::MessageIn:
        index = n.messageInBytes++;
        latchMessageIn();
        break;
    case BusPhase::MessageOut:
        index = n.messageOutBytes++;
        takeMessageOut(value);
        break;
    case BusPhase::ReservedOut:
    case BusPhase::ReservedIn: break;
    }
    // index is the byte's position from zero, taken before the counters advance: index 2 in the
    // command phase is the third CDB byte, and in a data phase it is the data offset. Returning
    // without a timer leaves REQ asserted.
    if (faults_.reqStuck && faults_.reqStuck->phase == phase_ && faults_.reqStuck->index == index) {
        // A broken target: REQ stays asserted for good.
        hs_ = Handshake::None;
        stage_ = Stage::Hung;
        note("REQ stuck", index);
        return;
    }
    arm(Timer::ReleaseReq, options_.reqReleaseDelay);
}

void ScsiTargetDevice::releaseReq()
{
    hs_ = Handshake::WaitAckOff;
    bus_.drive(port_, signal::REQ, 0);
    // As in assertReq, ACK may have fallen before the target began waiting for it, and the hs_
    // test keeps byteDone from running twice.
    if (stage_ == Stage::Connected && hs_ == Handshake::WaitAckOff && !bus_.asserted(signal::ACK)) byteDone();
}

// Data bytes the target took on ACK: a write keeps them, a read uses up what it read ahead.
void ScsiTargetDevice::latchDataBytes(BusPhase phase, const std::uint8_t* values, std::uint32_t count)
{
    Nexus& n = nexus_;
    if (phase == BusPhase::DataOut) {
        // dataOut grows in step with offset; the handling of RESTORE POINTERS relies on this when
        // it trims the buffer.
        n.dataOut.insert(n.dataOut.end(), values, values + count);
    } else {
        n.buffered -= std::min(n.buffered, count);
    }
    n.offset += count;
    n.bytesThisConnection += count;
}

void ScsiTargetDevice::byteDone()
{
    hs_ = Handshake::None;
    SimTime next = now() + options_.controlByteGap;
    // Data bytes are paced by the transfer and media rates, other bytes by the fixed control gap.
    if (isDataPhase(phase_)) next = nextDataReq(now(), lastReqAt_, nexus_.buffered);
    arm(Timer::Proceed, next - now());
}

std::uint8_t ScsiTargetDevice::dataInByte() const
{
    const Nexus& n = nexus_;
    // A transaction may announce more bytes than it supplies; the remainder is sent as zeros.
    return n.offset < n.tx.dataIn.size() ? n.tx.dataIn[n.offset] : 0;
}

// The next data REQ: at least reqAfterAckDelay after ACK's release, and a data cycle (the
// media rate while nothing is read ahead) after the previous REQ.
SimTime ScsiTargetDevice::nextDataReq(SimTime ackReleased, SimTime reqAt, std::uint32_t buffered) const
{
    // With dataByteTime 200, perByteTime 1000 and reqAfterAckDelay 50, REQ at 0 and ACK released
    // at 300, the next REQ comes at max(350, 200) = 350 while bytes are buffered, and at max(350,
    // 1000) = 1000 when none are.
    SimTime cycle = options_.dataByteTime;
    if (buffered == 0) cycle = std::max(cycle, nexus_.tx.perByteTime);
    return std::max(ackReleased + options_.reqAfterAckDelay, reqAt + cycle);
}

// ---------------------------------------------------------------------------------------
// Messages

// A new nexus, a drop or a bus reset: nothing queued for MESSAGE IN, no MESSAGE OUT half
// taken, nothing due after the messages.
void ScsiTargetDevice::resetMessages()
{
    msgInLen_ = msgInPos_ = 0;
    msgOutLen_ = msgOutExpected_ = 0;
    replyFirst_ = false;
    // 0xFF matches neither of the codes that MESSAGE REJECT is compared with, so a reject before
    // anything was sent has no effect.
    lastMessageIn_ = 0xFF;
    after_ = After::None;
}

void ScsiTargetDevice::queueMessage(std::span<const std::uint8_t> bytes, bool atFront)
{
    // msgEnd_ runs parallel to msgIn_ and marks the last byte of each message. A five-byte message
    // sets four false marks and one true, which lets several messages share the queue and still be
    // told apart.
    if (bytes.empty()) return;
    // Drop what has been sent already so the queue starts at its front.
    if (msgInPos_ > 0) {
        std::copy(msgIn_.begin() + msgInPos_, msgIn_.begin() + msgInLen_, msgIn_.begin());
        std::copy(msgEnd_.begin() + msgInPos_, msgEnd_.begin() + msgInLen_, msgEnd_.begin());
        msgInLen_ -= msgInPos_;
        currentMessageStart_ -= std::min(currentMessageStart_, msgInPos_);
        msgInPos_ = 0;
    }
    // What does not fit is cut off, and the last byte that did fit is marked as the end, so the
    // message boundaries stay intact.
    std::size_t n = std::min(bytes.size(), kQueue - msgInLen_);
    if (n == 0) return;
    if (atFront) {
        // The source and destination overlap while moving up, so the copy has to run from the
        // back.
        std::copy_backward(msgIn_.begin(), msgIn_.begin() + msgInLen_, msgIn_.begin() + msgInLen_ + n);
        std::copy_backward(msgEnd_.begin(), msgEnd_.begin() + msgInLen_, msgEnd_.begin() + msgInLen_ + n);
        for (std::size_t i = 0; i < n; ++i) {
            msgIn_[i] = bytes[i];
            msgEnd_[i] = i + 1 == n;
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            msgIn_[msgInLen_ + i] = bytes[i];
            msgEnd_[msgInLen_ + i] = i + 1 == n;
        }
    }
    msgInLen_ += n;
}

// The initiator took one MESSAGE IN byte: act on each message once its last byte is taken.
void ScsiTargetDevice::latchMessageIn()
{
    Nexus& n = nexus_;
    std::size_t pos = msgInPos_++;
    if (stats_.messagesIn.size() < TargetStats::kMessageLog) stats_.messagesIn.push_back(msgIn_[pos]);
    // A byte starts a message if it is at the front of the queue or follows an end mark.
    bool first = pos == 0 || msgEnd_[pos - 1];
    if (first) {
        currentMessageStart_ = pos;
        lastMessageIn_ = msgIn_[pos];
    }
    // Pointer messages take effect only once complete, so a partly sent message changes nothing.
    if (!msgEnd_[pos]) return;
    // The whole message is kept so that it can be repeated after MESSAGE PARITY ERROR.
    lastMessageLen_ = std::min(pos + 1 - currentMessageStart_, lastMessage_.size());
    std::copy_n(msgIn_.begin() + currentMessageStart_, lastMessageLen_, lastMessage_.begin());
    // The reply was put at the front, so the first message completed after it was queued is the
    // reply, and ATN may be served again.
    if (replyFirst_) replyFirst_ = false;
    switch (lastMessageIn_) {
    case message::kSaveDataPointer: n.savedOffset = n.offset; break;
    case message::kRestorePointers:
        // With 512 saved and 700 bytes moved, the offset returns to 512 and a write drops its last
        // 188 bytes, so the repeated bytes are not stored twice.
        n.offset = n.savedOffset;
        // The bytes after the saved pointer come again.
        if (n.tx.direction == DataDirection::Out && n.dataOut.size() > n.offset) n.dataOut.resize(n.offset);
        break;
    default: break;
    }
}

// ATN broke off the message being sent: the rest of it is never sent.
void ScsiTargetDevice::abandonMessageIn()
{
    // With two bytes of a five-byte message taken, end moves from 2 to 5, the three unsent bytes
    // are removed and byte 1 becomes the end mark. Without that mark the next queued message would
    // be read as a continuation of this one.
    std::size_t end = msgInPos_;
    while (end < msgInLen_ && !msgEnd_[end]) ++end;
    if (end < msgInLen_) ++end;  // include the message's last byte
    std::copy(msgIn_.begin() + end, msgIn_.begin() + msgInLen_, msgIn_.begin() + msgInPos_);
    std::copy(msgEnd_.begin() + end, msgEnd_.begin() + msgInLen_, msgEnd_.begin() + msgInPos_);
    msgInLen_ -= end - msgInPos_;
    if (msgInPos_ > 0) msgEnd_[msgInPos_ - 1] = true;  // what went out counts as the message
}

void ScsiTargetDevice::takeMessageOut(std::uint8_t byte)
{
    if (stats_.messagesOut.size() < TargetStats::kMessageLog) stats_.messagesOut.push_back(byte);
    // Overlong messages are counted in full but stored only as far as the buffer reaches, so the
    // end is still found.
    if (msgOutLen_ < msgOut_.size()) msgOut_[msgOutLen_] = byte;
    ++msgOutLen_;
    if (msgOutLen_ == 1) {
        msgOutExtended_ = byte == message::kExtendedMessage;
        if (msgOutExtended_) {
            msgOutExpected_ = 1;  // the length byte
            return;
        }
        if (byte >= message::kTwoByteFirst && byte <= message::kTwoByteLast) {
            msgOutExpected_ = 1;
            return;
        }
    } else if (msgOutExpected_ > 0) {
        --msgOutExpected_;
        // The length byte replaces the count, with 0 meaning 256. For 01 03 01 19 0F the count
        // goes 1, 3, 2, 1, 0, and the message is acted on at the fifth byte.
        if (msgOutExtended_ && msgOutLen_ == 2) msgOutExpected_ = byte == 0 ? 256 : byte;
        if (msgOutExpected_ > 0) return;
    }
    msgOutExpected_ = 0;
    actOnMessageOut();
    // Cleared only now, because actOnMessageOut uses the length to recognise multi-byte messages.
    msgOutLen_ = 0;
}

void ScsiTargetDevice::actOnMessageOut()
{
    Nexus& n = nexus_;
    std::uint8_t code = msgOut_[0];
    bool reject = false;
    if (msgOutLen_ > 1) {
        reject = true;  // extended and two-byte messages: synchronous, wide, tags are not supported
    } else if (code & message::kIdentify) {
        // Once the command has been handed to its unit, a later IDENTIFY no longer changes the LUN
        // or the disconnect privilege.
        if (!n.begun) {
            n.identified = true;
            n.lun = code & message::kIdentifyLunMask;
            n.discPriv = (code & message::kIdentifyDiscPriv) != 0;
        }
    } else {
        switch (code) {
        // The abort is only recorded here, since the REQ/ACK cycle of this byte is still open;
        // proceed carries it out after the handshake.
        case message::kAbort: n.pending = Pending::Abort; break;
        case message::kBusDeviceReset: n.pending = Pending::DeviceReset; break;
        case message::kMessageReject:
            if (lastMessageIn_ == message::kExtendedMessage) {
                note("synchronous transfer request rejected");
            } else if (lastMessageIn_ == message::kDisconnect && after_ == After::Disconnect) {
                // The DISCONNECT has been sent but not acted on, so clearing after_ keeps the
                // target connected. The flag stops further attempts for this command.
                after_ = After::None;
                n.disconnectRejected = true;
            }
            break;
        case message::kNoOperation:
        case message::kInitiatorDetectedError: break;
        case message::kMessageParityError:
            queueMessage(std::span<const std::uint8_t>(lastMessage_.data(), lastMessageLen_), true);
            break;
        default: reject = true; break;
        }
    }
    if (reject) {
        std::uint8_t rej = message::kMessageReject;
        queueMessage(std::span<const std::uint8_t>(&rej, 1), true);
        // Without this an initiator holding ATN would be asked for more MESSAGE OUT bytes before
        // it saw the reject.
        replyFirst_ = true;
    }
}

void ScsiTargetDevice::queueDisconnect(bool saveDataPointer)
{
    // The pointer is saved before DISCONNECT so that the initiator resumes at the current byte.
    // Callers have readyAt set beforehand, because proceed derives the reconnect time from it.
    if (saveDataPointer) {
        std::uint8_t sdp = message::kSaveDataPointer;
        queueMessage(std::span<const std::uint8_t>(&sdp, 1));
    }
    std::uint8_t disc = message::kDisconnect;
    queueMessage(std::span<const std::uint8_t>(&disc, 1));
    after_ = After::Disconnect;
}

void ScsiTargetDevice::queueExtendedMessage()
{
    nexus_.extendedSent = true;
    // The 3 counts the bytes after it: the request code, the period and the offset. The caller
    // must have checked that faults_.extendedMessage is set.
    const std::uint8_t bytes[] = {message::kExtendedMessage, 3, message::kSynchronousDataTransferRequest,
                                  faults_.extendedMessage->period, faults_.extendedMessage->offset};
    queueMessage(bytes);
}

// ---------------------------------------------------------------------------------------
// The target's program: what it presents next, decided whenever a byte or a wait is over.

// The initiator granted disconnection in its IDENTIFY, gave its id at selection (so that it
// can be reselected) and has not rejected a DISCONNECT of this command.
bool ScsiTargetDevice::disconnectAllowed() const
{
    const Nexus& n = nexus_;
    return n.discPriv && n.initiatorBit != 0 && !n.disconnectRejected;
}

bool ScsiTargetDevice::canDisconnect(SimTime wait) const
{
    return disconnectAllowed() && nexus_.tx.mayDisconnect && wait >= options_.minDisconnectTime;
}

std::optional<std::uint32_t> ScsiTargetDevice::bytesLeftInChunk(DataDirection direction) const
{
    // An empty result means that no chunk limit applies, while 0 means disconnect now. With a
    // chunk of 4096, 1024 bytes sent leave 3072.
    if (!disconnectAllowed()) return std::nullopt;
    std::uint32_t chunk = 0;
    if (direction == DataDirection::In) chunk = options_.disconnectEveryBytes;
    if (direction == DataDirection::Out) chunk = options_.writeDisconnectEveryBytes;
    if (chunk == 0) return std::nullopt;
    const std::uint32_t sent = nexus_.bytesThisConnection;
    return sent >= chunk ? 0 : chunk - sent;
}

bool ScsiTargetDevice::strikeFault(FaultStage stage, std::uint32_t bytes)
{
    // Data faults strike at an exact byte count, so afterBytes 0 strikes before the first data
    // byte; the other stages match as soon as they are reached. After a true result the caller
    // must stop, as the command is gone or the target hung.
    auto at = [&](const FaultPoint& p) {
        return p.stage == stage && (stage != FaultStage::Data || p.afterBytes == bytes);
    };
    if (faults_.dropOffBus && at(*faults_.dropOffBus)) {
        note("drops off the bus", static_cast<std::uint32_t>(stage));
        dropCommand();
        return true;
    }
    if (faults_.reservedPhase && at(faults_.reservedPhase->at)) {
        note("reserved phase", static_cast<std::uint32_t>(stage));
        stage_ = Stage::Hung;
        BusPhase reserved = faults_.reservedPhase->withIo ? BusPhase::ReservedIn : BusPhase::ReservedOut;
        arm(Timer::ReservedReq, options_.phaseChangeDelay);
        bus_.driveData(port_, false, 0);
        bus_.drive(port_, signal::PhaseLines, phaseSignals(reserved));
        return true;
    }
    return false;
}

bool ScsiTargetDevice::queueRetryMessage()
{
    Nexus& n = nexus_;
    if (!faults_.retryData) return false;
    std::uint8_t code;
    // Each message is queued once per command. With saveAt 512 and restoreAt 1024, and no other
    // save between, bytes 512 to 1023 are transferred twice; the flags keep the second visits to
    // 512 and 1024 from queuing again.
    if (!n.retrySaved && n.offset == faults_.retryData->saveAt) {
        n.retrySaved = true;
        code = message::kSaveDataPointer;
    } else if (n.retrySaved && !n.retryRestored && n.offset == faults_.retryData->restoreAt) {
        n.retryRestored = true;
        code = message::kRestorePointers;
    } else {
        return false;
    }
    note(code == message::kSaveDataPointer ? "retry: save data pointer" : "retry: restore pointers", n.offset);
    queueMessage(std::span<const std::uint8_t>(&code, 1));
    return true;
}

void ScsiTargetDevice::beginCommand()
{
    Nexus& n = nexus_;
    // Without an IDENTIFY the LUN comes from the top three bits of CDB byte 1: 0x40 >> 5 is 2.
    if (!n.identified) n.lun = n.cdb[1] >> 5;
    n.unit = units_[n.lun];
    std::span<const std::uint8_t> cdb(n.cdb.data(), std::min<std::size_t>(n.cdbLength, n.cdb.size()));
    n.tx = n.unit != nullptr ? n.unit->begin(cdb) : noDeviceInquiry(cdb);
    n.begun = true;
    ++stats_.commands;
    note("command", n.cdb[0]);
    if (n.tx.direction == DataDirection::Out) n.dataOut.reserve(n.tx.length);
    n.readyAt = now() + n.tx.accessTime;
    n.step = Step::Access;
}

void ScsiTargetDevice::finishData()
{
    Nexus& n = nexus_;
    if (n.tx.direction == DataDirection::Out && n.unit != nullptr) {
        // Written data reaches the unit here in one piece, so the status of a write is not known
        // until the data phase is over.
        n.status = n.unit->finishOut(n.tx, n.dataOut);
    } else {
        n.status = n.tx.status;
    }
    n.finished = true;
    n.readyAt = now() + n.tx.completionTime;
    n.step = Step::Status;
    // The step and readyAt are already set, so a disconnected command resumes at Status. The
    // pointer is saved only if data has moved.
    if (n.tx.completionTime > 0 && canDisconnect(n.tx.completionTime)) queueDisconnect(n.offset > 0);
}

void ScsiTargetDevice::proceed()
{
    Nexus& n = nexus_;
    // Presenting anything while disconnected or in the middle of a handshake would corrupt the
    // byte in progress, so such calls do nothing.
    if (stage_ != Stage::Connected || hs_ != Handshake::None) return;
    if (n.step == Step::Start) {
        n.step = Step::Identify;
        if (strikeFault(FaultStage::Selection, 0)) return;
    }
    // Each pass tries, in this order, a pending abort, MESSAGE OUT, queued MESSAGE IN, the action
    // due after the messages, and the command step. A step that queues a message uses continue, so
    // the message goes out before the command moves on.
    for (;;) {
        if (n.pending != Pending::None) {
            bool deviceReset = n.pending == Pending::DeviceReset;
            note(deviceReset ? "bus device reset" : "abort");
            // dropCommand resets nexus_, to which n refers, so the kind of request was read
            // beforehand.
            dropCommand();
            if (deviceReset) {
                for (LogicalUnit* u : units_) {
                    if (u != nullptr) u->busReset();
                }
            }
            return;
        }
        bool atn = bus_.asserted(signal::ATN) && !faults_.ignoreAtn;
        bool midMessageIn = msgInPos_ > 0 && msgInPos_ < msgInLen_ && !msgEnd_[msgInPos_ - 1];
        // A message half received is finished even if ATN has dropped. Otherwise ATN waits for a
        // pending reply, and also for the current MESSAGE IN message if that option is set.
        if (msgOutExpected_ > 0 || (atn && !replyFirst_ && !(midMessageIn && options_.completeMessageBeforeAtn))) {
            if (midMessageIn) abandonMessageIn();
            transfer(BusPhase::MessageOut, 0);
            return;
        }
        if (msgInPos_ < msgInLen_) {
            transfer(BusPhase::MessageIn, msgIn_[msgInPos_]);
            return;
        }
        msgInPos_ = msgInLen_ = 0;
        // Reached only with the queue empty and no ATN to serve, which gives the initiator its
        // chance to reject a DISCONNECT first.
        if (after_ != After::None) {
            After a = after_;
            after_ = After::None;
            if (a == After::Disconnect) {
                ++stats_.disconnects;
                note("disconnect", n.offset);
                releaseLines();
                stage_ = Stage::Disconnected;
                n.reselectAttempts = 0;
                // readyAt is the moment the unit has data or status; if it has already passed, the
                // reconnect starts without delay.
                arm(Timer::Reconnect, n.readyAt - now());
                bus_.releaseAll(port_);
                watch_.observe(bus_, now());
            } else {
                ++stats_.commandsCompleted;
                note("command complete", n.status);
                goBusFree();
            }
            return;
        }
        switch (n.step) {
        case Step::Start:
        case Step::Identify:
            n.step = Step::Command;
            if (faults_.extendedMessage && faults_.extendedMessage->at == ExtendedMessagePoint::AfterSelection &&
                !n.extendedSent) {
                queueExtendedMessage();
            }
            continue;
        case Step::Command:
            // cdbLength is known only after the first byte, hence the separate test for zero bytes
            // received.
            if (n.cdbReceived == 0 || n.cdbReceived < n.cdbLength) {
                transfer(BusPhase::Command, 0);
                return;
            }
            beginCommand();
            if (strikeFault(FaultStage::Command, 0)) return;
            continue;
        case Step::Access:
            // The step advances before a disconnect is queued, so after reselection the program
            // continues with data instead of repeating the access step.
            n.step = Step::Data;
            if (n.tx.accessTime > 0 && canDisconnect(n.tx.accessTime)) queueDisconnect(false);
            continue;
        case Step::Data: {
            if (now() < n.readyAt) {
                arm(Timer::Proceed, n.readyAt - now());
                return;
            }
            if (faults_.extendedMessage && faults_.extendedMessage->at == ExtendedMessagePoint::BeforeData &&
                !n.extendedSent) {
                queueExtendedMessage();
                continue;
            }
            bool hasData = n.tx.direction != DataDirection::None && n.tx.length > 0;
            if (!hasData || n.offset >= n.tx.length || (faults_.stopEarly && n.offset >= *faults_.stopEarly)) {
                finishData();
                continue;
            }
            if (strikeFault(FaultStage::Data, n.offset)) return;
            if (queueRetryMessage()) continue;
            // If the initiator rejects this DISCONNECT, disconnectAllowed turns false and the
            // chunk limit disappears, so the loop does not keep queuing it.
            if (bytesLeftInChunk(n.tx.direction) == 0u) {
                const bool reading = n.tx.direction == DataDirection::In;
                // A read fetches its next chunk meanwhile, a write stores the one it took.
                const std::uint32_t mediaBytes =
                    reading ? std::min(options_.disconnectEveryBytes, n.tx.length - n.offset) : n.bytesThisConnection;
                // A fixed reconnect time overrides the computed one. Otherwise, a read with 1808
                // bytes left and a chunk of 4096 waits for 1808 byte times.
                SimTime media = options_.midTransferReconnectTime != 0
                                    ? options_.midTransferReconnectTime
                                    : static_cast<SimTime>(mediaBytes) * n.tx.perByteTime;
                n.readyAt = now() + std::max<SimTime>(media, options_.minDisconnectTime);
                // The next chunk counts as read ahead, so after reconnecting it moves at the bus
                // rate instead of the media rate.
                if (reading) n.buffered = mediaBytes;
                queueDisconnect(true);
                continue;
            }
            const BusPhase phase = n.tx.direction == DataDirection::In ? BusPhase::DataIn : BusPhase::DataOut;
            if (startBurst(phase)) return;
            transfer(phase, phase == BusPhase::DataIn ? dataInByte() : 0);
            return;
        }
        case Step::Status:
            if (now() < n.readyAt) {
                arm(Timer::Proceed, n.readyAt - now());
                return;
            }
            if (strikeFault(FaultStage::Status, 0)) return;
            if (faults_.noCommandComplete) {
                n.step = Step::CommandComplete;
                continue;
            }
            transfer(BusPhase::Status, faults_.statusOverride.value_or(n.status));
            return;
        case Step::CommandComplete: {
            if (strikeFault(FaultStage::CommandComplete, 0)) return;
            std::uint8_t cc = message::kCommandComplete;
            queueMessage(std::span<const std::uint8_t>(&cc, 1));
            after_ = After::Finish;
            // Done marks the end of the program; the bus is freed through after_ once the
            // initiator has taken the message.
            n.step = Step::Done;
            continue;
        }
        case Step::Done: return;
        }
    }
}

void ScsiTargetDevice::releaseLines()
{
    linesSet_ = false;
    hs_ = Handshake::None;
}

void ScsiTargetDevice::goBusFree()
{
    releaseLines();
    cancelTimer();
    nexus_ = Nexus{};
    stage_ = Stage::Idle;
    // The nexus and stage are cleared before the lines go, so a change reported by the release
    // finds an idle target ready for selection.
    bus_.releaseAll(port_);
    watch_.observe(bus_, now());
}

void ScsiTargetDevice::dropCommand()
{
    if (nexus_.active) {
        // The unit is told first, while the nexus still holds its transaction; goBusFree then
        // wipes it.
        if (nexus_.begun && !nexus_.finished && nexus_.unit != nullptr) nexus_.unit->abortTransaction(nexus_.tx);
        ++stats_.commandsDropped;
    }
    resetMessages();
    goBusFree();
}

// ---------------------------------------------------------------------------------------
// Reselection

void ScsiTargetDevice::startReselection()
{
    stage_ = Stage::WaitBusFree;
    armArbitrationAtBusFree();
}

void ScsiTargetDevice::armArbitrationAtBusFree()
{
    watch_.observe(bus_, now());
    // Nothing is armed while the bus is busy; onBusChange calls this again on each change as long
    // as the stage is WaitBusFree.
    if (watch_.free()) arm(Timer::Arbitrate, watch_.earliestArbitration() - now());
}

void ScsiTargetDevice::tryArbitrate()
{
    // The stage may have moved on since the timer was set, and only a target waiting for bus free
    // may arbitrate.
    if (stage_ != Stage::WaitBusFree) return;
    if (!watch_.mayArbitrate(bus_, now())) {
        // Busy again (or free too briefly): wait for the bus free after this one.
        if (watch_.free()) arm(Timer::Arbitrate, watch_.earliestArbitration() - now());
        return;
    }
    stage_ = Stage::Arbitrating;
    arm(Timer::ArbitrationCheck, timing::kArbitrationDelay);
    bus_.driveData(port_, true, idBit_);
    bus_.drive(port_, signal::BSY, signal::BSY);
    watch_.observe(bus_, now());
}

void ScsiTargetDevice::arbitrationChecked()
{
    // Losing means SEL is taken or a higher id is on the data lines: id 3 yields to id 5. A loss
    // is not counted as a reselection attempt, so arbitration repeats until it is won or the
    // command is dropped.
    if (bus_.asserted(signal::SEL) || higherIdPresent(bus_.data(), id_)) {
        ++stats_.arbitrationsLost;
        stage_ = Stage::WaitBusFree;
        bus_.releaseAll(port_);
        armArbitrationAtBusFree();
        return;
    }
    bus_.drive(port_, signal::SEL, signal::SEL);
    arm(Timer::ReselectIds, timing::kBusClearDelay + timing::kBusSettleDelay);
}

void ScsiTargetDevice::presentReselectionIds()
{
    // Target 3 calling initiator 7 presents 0x08 | 0x80 = 0x88; a nonzero reselectIdXor flips bits
    // of that value.
    const std::uint8_t ids = static_cast<std::uint8_t>((idBit_ | nexus_.initiatorBit) ^ faults_.reselectIdXor);
    bus_.driveData(port_, true, ids);
    // I/O marks this as a reselection, so other targets do not take it for a selection.
    bus_.drive(port_, signal::IO, signal::IO);
    arm(Timer::ReselectReleaseBsy, 2 * timing::kDeskewDelay);
}

void ScsiTargetDevice::awaitReselectionAnswer()
{
    // The stage changes before BSY is released, so an answer that arrives during the drive is
    // recognised.
    stage_ = Stage::Reselecting;
    arm(Timer::ReselectTimeout, options_.reselectionTimeout);
    bus_.drive(port_, signal::BSY, 0);
}

// The initiator answers with BSY: hold BSY ourselves, then let SEL go.
void ScsiTargetDevice::reselectionAnswered()
{
    stage_ = Stage::Reconnecting;
    arm(Timer::ReselectReleaseSel, 2 * timing::kDeskewDelay);
    bus_.drive(port_, signal::BSY, signal::BSY);
}

// The target holds BSY and I/O, lets SEL and the ids go and announces the logical unit.
void ScsiTargetDevice::reconnect()
{
    stage_ = Stage::Connected;
    ++stats_.reselections;
    note("reselected", nexus_.lun);
    linesSet_ = true;
    // Recording DATA IN makes the coming MESSAGE IN count as a phase change, so it gets its
    // settling delay.
    linePhase_ = BusPhase::DataIn;  // I/O alone is on the lines
    // Chunk limits apply per connection, so the count starts again here.
    nexus_.bytesThisConnection = 0;
    const std::uint8_t identify = static_cast<std::uint8_t>(message::kIdentify | nexus_.lun);
    queueMessage(std::span<const std::uint8_t>(&identify, 1));
    if (options_.restorePointersOnReselect) {
        const std::uint8_t restore = message::kRestorePointers;
        // Once this is taken, latchMessageIn sets offset back to savedOffset, which
        // queueDisconnect brought up to date if data had moved.
        queueMessage(std::span<const std::uint8_t>(&restore, 1));
    }
    arm(Timer::Proceed, options_.phaseChangeDelay);
    bus_.driveData(port_, false, 0);
    bus_.drive(port_, signal::SEL, 0);
}

void ScsiTargetDevice::withdrawReselectionIds()
{
    // Only the ids are withdrawn; SEL stays asserted and the stage remains Reselecting, so a late
    // BSY still counts as an answer and replaces the abort timer.
    bus_.driveData(port_, false, 0);
    arm(Timer::ReselectAbort, timing::kSelectionAbortTime + 2 * timing::kDeskewDelay);
}

void ScsiTargetDevice::abandonReselection()
{
    ++stats_.reselectionTimeouts;
    note("reselection timeout", nexus_.reselectAttempts);
    bus_.releaseAll(port_);
    watch_.observe(bus_, now());
    // The first try is not a retry: reselectionRetries of 2 allows three tries before the command
    // is dropped. Between tries the target is Disconnected and can still be selected.
    if (nexus_.reselectAttempts < options_.reselectionRetries) {
        ++nexus_.reselectAttempts;
        stage_ = Stage::Disconnected;
        arm(Timer::Reconnect, options_.reselectionRetryDelay);
    } else {
        dropCommand();
    }
}

// ---------------------------------------------------------------------------------------

void ScsiTargetDevice::note(const char* what, std::uint32_t value)
{
    Trace& trace = bus_.trace();
    if (!trace.enabled()) return;
    TraceEvent e;
    e.time = now();
    e.kind = TraceKind::Device;
    e.source = name_;
    e.name = what;
    e.value = value;
    trace.emit(e);
}

}  // namespace sim::scsi
