// The target's side of data bursts (data_burst.h): planning a run of data bytes with the
// initiator, and settling it to the state the per-byte handshake would have at any moment.
#include "sim/scsi/bus/target_device.h"

#include <algorithm>

namespace sim::scsi {

SimTime ScsiTargetDevice::Burst::reqAt(std::uint32_t index) const
{
    const std::uint32_t ahead = std::min(index, aheadSteps);
    return firstReq + static_cast<SimTime>(ahead) * step + static_cast<SimTime>(index - ahead) * mediaStep;
}

namespace {

// a / b for a >= 0, b > 0. On a 32-bit host a 64-bit division is a library call; a burst's
// times nearly always fit in 32 bits.
SimTime quotient(SimTime a, SimTime b)
{
    if (a <= 0xFFFFFFFF && b <= 0xFFFFFFFF) return static_cast<std::uint32_t>(a) / static_cast<std::uint32_t>(b);
    return a / b;
}

}  // namespace

// t is never before the first REQ.
std::uint32_t ScsiTargetDevice::Burst::reqsBy(SimTime t) const
{
    if (t >= reqAt(bytes - 1)) return bytes;
    const SimTime elapsed = t - firstReq;
    const SimTime ahead = static_cast<SimTime>(aheadSteps) * step;
    const SimTime reqs =
        elapsed < ahead ? quotient(elapsed, step) + 1 : aheadSteps + quotient(elapsed - ahead, mediaStep) + 1;
    return static_cast<std::uint32_t>(std::min<SimTime>(reqs, bytes));
}

// How many data bytes from the current offset on the program would present one after the
// other with nothing else in between: the byte at the offset has passed every check of
// proceed() already; a later one must not reach the end of the data, a stop, a fault or
// retry point, or the end of a read chunk, and none may be the byte whose ACK sticks REQ.
std::uint32_t ScsiTargetDevice::quietDataBytes(BusPhase phase) const
{
    const Nexus& n = nexus_;
    std::uint32_t bytes = std::min(n.tx.length - n.offset, kMaxBurstBytes);
    auto before = [&](std::uint32_t offset) {
        if (offset > n.offset) bytes = std::min(bytes, offset - n.offset);
    };
    if (faults_.stopEarly) before(*faults_.stopEarly);
    for (const auto* point : {faults_.dropOffBus ? &*faults_.dropOffBus : nullptr,
                              faults_.reservedPhase ? &faults_.reservedPhase->at : nullptr}) {
        if (point != nullptr && point->stage == FaultStage::Data) before(point->afterBytes);
    }
    if (faults_.retryData) {
        if (!n.retrySaved) before(faults_.retryData->saveAt);
        if (!n.retryRestored) before(faults_.retryData->restoreAt);
    }
    const auto chunkLeft = bytesLeftInChunk(phase == BusPhase::DataIn ? DataDirection::In : DataDirection::Out);
    if (chunkLeft) bytes = std::min(bytes, *chunkLeft);
    if (faults_.reqStuck && faults_.reqStuck->phase == phase && faults_.reqStuck->index >= n.offset) {
        bytes = std::min(bytes, faults_.reqStuck->index - n.offset);
    }
    return bytes;
}

// Instead of presenting the next data byte alone, hand the initiator a run of them when it
// can take them in its plain per-byte way and nothing else is due before the run is over.
bool ScsiTargetDevice::startBurst(BusPhase phase)
{
    if (!linesSet_ || linePhase_ != phase || (phase == BusPhase::DataOut && bus_.drivingData(port_))) return false;
    BurstInitiator* initiator = bus_.burstInitiator();
    if (initiator == nullptr) return false;
    // The initiator's side first: it refuses most often (a full buffer on the 5380 board).
    const std::uint32_t initiatorBytes = initiator->burstBytes(phase);
    if (initiatorBytes == 0 || !bus_.quietFor(port_)) return false;
    const std::uint32_t limit = std::min(initiatorBytes, quietDataBytes(phase));
    if (limit == 0) return false;

    // Planned in place: the lines of the bytes are filled in only as they begin.
    const Nexus& n = nexus_;
    Burst& b = burst_;
    b.initiator = initiator;
    b.phase = phase;
    b.firstOffset = n.offset;
    b.firstReq = now();
    b.ackDelay = initiator->burstAckDelay();
    b.span = b.ackDelay + options_.reqReleaseDelay + initiator->burstAckRelease();
    // From one REQ to the next, as byteDone() times it: the data cycle counts the media rate
    // once nothing read ahead is left (reads use up what was buffered, one byte per ACK).
    const SimTime handshake = b.span + options_.reqAfterAckDelay;
    b.step = std::max(handshake, options_.dataByteTime);
    b.mediaStep = std::max(handshake, std::max(options_.dataByteTime, n.tx.perByteTime));
    // Only reads are read ahead (during a disconnection); writes go at the media pace.
    b.aheadSteps = phase == BusPhase::DataIn && n.buffered > 0 ? n.buffered - 1 : 0;
    // Every byte must be over (ACK released) before anything else is due.
    const SimTime horizon = clock_.nextEventTime();
    b.bytes = limit;
    if (horizon != kNever) b.bytes = horizon - b.span - 1 < b.firstReq ? 0 : b.reqsBy(horizon - b.span - 1);
    if (b.bytes == 0) return false;

    b.otherData = bus_.dataExcept(port_, bus_.burstInitiatorPort());
    b.begun = 0;
    b.end = 0;
    phase_ = phase;
    beginBurstBytes(1);
    // Settling cancels this event unless it is the one running (a cancel then does nothing).
    burst_.end = clock_.schedule(burst_.reqAt(burst_.bytes - 1) + burst_.span, [this] { bus_.settleBurst(); });
    bus_.holdBurst(*this);
    clock_.watchSchedules(burst_.reqAt(burst_.bytes - 1) + burst_.span, *this);
    return true;
}

// The REQs of the bytes begun up to `upTo`: their data lines, taken or given by the initiator.
void ScsiTargetDevice::beginBurstBytes(std::uint32_t upTo)
{
    Burst& b = burst_;
    if (upTo <= b.begun) return;
    const std::span<std::uint8_t> lines(b.lines.data() + b.begun, upTo - b.begun);
    if (b.phase == BusPhase::DataIn) {
        const std::vector<std::uint8_t>& data = nexus_.tx.dataIn;
        const std::size_t first = b.firstOffset + b.begun;
        const std::size_t last = b.firstOffset + upTo - 1;
        if (b.otherData == 0 && last < data.size()) {
            // The lines carry the unit's bytes as they are.
            b.initiator->burstTake(std::span<const std::uint8_t>(data.data() + first, lines.size()));
        } else {
            for (std::uint32_t i = 0; i < lines.size(); ++i) {
                lines[i] = static_cast<std::uint8_t>((first + i < data.size() ? data[first + i] : 0) | b.otherData);
            }
            b.initiator->burstTake(lines);
        }
        byte_ = last < data.size() ? data[last] : 0;
    } else {
        b.initiator->burstGive(lines);
        for (std::uint8_t& line : lines) line |= b.otherData;
        byte_ = 0;
    }
    b.begun = upTo;
}

// Take every step of the burst that is due by now, then leave both ends, the lines and the
// one pending event as the per-byte handshake would have them at this moment.
void ScsiTargetDevice::settleBurst()
{
    Burst& b = burst_;
    clock_.endWatch();
    if (b.end != 0) clock_.cancel(b.end);
    b.end = 0;
    const SimTime t = now();

    // Every byte before the last one begun is over; the last one stands where t puts it.
    beginBurstBytes(b.reqsBy(t));
    const std::uint32_t last = b.begun - 1;
    const SimTime reqAt = b.reqAt(last);
    const SimTime ackAt = reqAt + b.ackDelay;
    const SimTime releaseAt = ackAt + options_.reqReleaseDelay;
    const SimTime doneAt = reqAt + b.span;

    // A burst is settled once, so every byte it latched is latched here (a write's bytes are
    // in `lines`; a read only counts them).
    latchDataBytes(b.phase, b.lines.data(), last + (ackAt <= t ? 1 : 0));
    lastReqAt_ = reqAt;

    BurstStep step = BurstStep::AckOff;
    if (t < ackAt) {
        step = BurstStep::ReqOn;
    } else if (t < releaseAt) {
        step = BurstStep::AckOn;
    } else if (t < doneAt) {
        step = BurstStep::ReqOff;
    }
    const bool req = step == BurstStep::ReqOn || step == BurstStep::AckOn;
    const bool in = b.phase == BusPhase::DataIn;
    bus_.settleLines(port_, static_cast<std::uint16_t>((bus_.drivenBy(port_) & ~signal::REQ) | (req ? signal::REQ : 0)),
                     in, byte_);
    switch (step) {
    case BurstStep::ReqOn:
        hs_ = Handshake::WaitAck;
        b.initiator->burstSettle(step, ackAt);
        break;
    case BurstStep::AckOn:
        hs_ = Handshake::ReleasePending;
        b.initiator->burstSettle(step, 0);
        arm(Timer::ReleaseReq, releaseAt - t);
        break;
    case BurstStep::ReqOff:
        hs_ = Handshake::WaitAckOff;
        b.initiator->burstSettle(step, doneAt);
        break;
    case BurstStep::AckOff:
        hs_ = Handshake::None;
        b.initiator->burstSettle(step, 0);
        arm(Timer::Proceed, b.reqAt(last + 1) - t);
        break;
    }
    b.initiator = nullptr;
}

}  // namespace sim::scsi
