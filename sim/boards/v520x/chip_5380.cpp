// The 5380 as an initiator: register decode, bus drive, arbitration, the interrupt latch and
// the DMA handshake the board's block engine runs through it.
#include "sim/boards/v520x/chip_5380.h"

#include "sim/boards/common/guest_error.h"

#include <algorithm>
#include <array>
#include <utility>

namespace sim::boards {

using namespace chip5380;
namespace sig = scsi::signal;

namespace {

// drivenSignals() returns no lines outside this mask. A line added there has to be added here too.
// REQ and the phase lines are absent because the target drives them.
constexpr std::uint16_t kDrivenLines = sig::BSY | sig::SEL | sig::RST | sig::ATN | sig::ACK;

}  // namespace

Chip5380::Chip5380(scsi::ScsiBus& bus, Clock& clock, Trace& trace, std::string name, DmaPeer& peer)
    : bus_(bus), clock_(clock), trace_(trace), name_(std::move(name)), peer_(peer)
{
    // The port comes first, because offering bursts needs its id. The watch then takes its
    // starting view from the bus as it is now.
    port_ = bus_.attach(*this, name_);
    bus_.offerBursts(port_, *this);
    watch_.observe(bus_, clock_.now());
}

Chip5380::~Chip5380()
{
    // Settling can schedule a fresh DMA event through burstSettle(), so it has to precede the
    // cancelling. The event callbacks capture this and must not outlive the chip.
    bus_.settleBurst();
    cancelEvents();
    bus_.detach(port_);
}

// An id of 0 stands for "nothing scheduled". onBusChange() and startArbitration() test for it, so
// a cancelled id may not be left behind.
void Chip5380::cancelEvents()
{
    if (arbitrationEvent_ != 0) clock_.cancel(arbitrationEvent_);
    if (dmaEvent_ != 0) clock_.cancel(dmaEvent_);
    arbitrationEvent_ = 0;
    dmaEvent_ = 0;
}

// Drops a running DMA without calling dmaStopped(); the board resets its block engine itself
// before it calls this. The peer hears of a cleared interrupt last, when every field already has
// its reset value.
void Chip5380::reset()
{
    bus_.settleBurst();
    cancelEvents();
    const bool hadInterrupt = irq_;
    odr_ = icr_ = mode_ = tcr_ = ser_ = 0;
    irq_ = lastByteSent_ = endOfDma_ = false;
    arbitrating_ = lostArbitration_ = false;
    dma_ = DmaDirection::None;
    handshake_ = Handshake::Idle;
    dmaAck_ = endPending_ = false;
    applyDrive();
    // With MODE and SELECT ENABLE at 0, evaluate() can raise nothing here. It records the present
    // REQ level, so a REQ that is already up does not count as a new edge once DMA mode is set.
    requestSeen_ = reselectionSeen_ = false;
    evaluate();
    if (hadInterrupt) peer_.chipInterruptChanged();
}

// ---------------------------------------------------------------------------------------
// Registers
// ---------------------------------------------------------------------------------------

namespace {

// CURRENT SCSI BUS STATUS for every combination of the lines it shows, worked out once: a
// driver polls this register tens of thousands of times while it waits for a target.
constexpr std::uint16_t kStatusLines = sig::RST | sig::BSY | sig::REQ | sig::MSG | sig::CD | sig::IO | sig::SEL;
static_assert(kStatusLines < 0x200, "the table covers the low nine signal bits");

constexpr std::array<std::uint8_t, 0x200> kBusStatusOfLines = [] {
    std::array<std::uint8_t, 0x200> table{};
    for (std::uint16_t s = 0; s < table.size(); ++s) {
        std::uint8_t v = 0;
        if (s & sig::RST) v |= BUS_RST;
        if (s & sig::BSY) v |= BUS_BSY;
        if (s & sig::REQ) v |= BUS_REQ;
        if (s & sig::MSG) v |= BUS_MSG;
        if (s & sig::CD) v |= BUS_CD;
        if (s & sig::IO) v |= BUS_IO;
        if (s & sig::SEL) v |= BUS_SEL;
        table[s] = v;
    }
    return table;
}();

}  // namespace

// The mask drops ATN and ACK, which this register does not show, and keeps the index inside the
// 512 entries.
std::uint8_t Chip5380::busStatus() const { return kBusStatusOfLines[bus_.signals() & kStatusLines]; }

// Gives the phase in the bit order of TARGET COMMAND so that phaseMatches() can compare directly.
// For example, C/D and I/O asserted with MSG clear gives 2 + 1 = 3, the status phase.
std::uint8_t Chip5380::busPhaseBits() const
{
    const std::uint16_t s = bus_.signals();
    return static_cast<std::uint8_t>(((s & sig::MSG) ? 4 : 0) | ((s & sig::CD) ? 2 : 0) | ((s & sig::IO) ? 1 : 0));
}

std::uint8_t Chip5380::read(unsigned reg)
{
    // During a burst the handshake fields and lines can lag behind the clock, so they are brought
    // up to date before any register is decoded.
    bus_.settleBurst();
    switch (reg) {
    case CURRENT_DATA: return bus_.data();
    case INITIATOR_COMMAND:
        // The write mask 0x9F keeps bits 6 and 5 out of icr_, so these two come from the
        // arbitration state alone.
        return static_cast<std::uint8_t>(icr_ | (arbitrating_ ? INITIATOR_ARBIT_IN_PROG : 0) |
                                         (lostArbitration_ ? INITIATOR_LOST_ARBITRATION : 0));
    case MODE: return mode_;
    case TARGET_COMMAND: return static_cast<std::uint8_t>(tcr_ | (lastByteSent_ ? TARGET_LAST_BYTE_SENT : 0));
    case BUS_STATUS: return busStatus();
    case BUS_AND_STATUS: {
        std::uint8_t v = 0;
        if (endOfDma_) v |= BUS_AND_END_OF_DMA;
        // DMA REQUEST shows a REQ whose byte has not moved yet. From AckPending on, the peer has
        // already taken or given the byte and the bit reads 0.
        if (dma_ != DmaDirection::None && bus_.asserted(sig::REQ) &&
            (handshake_ == Handshake::Idle || handshake_ == Handshake::Held)) {
            v |= BUS_AND_DMA_REQUEST;
        }
        if (irq_) v |= BUS_AND_IRQ;
        if (phaseMatches()) v |= BUS_AND_PHASE_MATCH;
        if (bus_.asserted(sig::ATN)) v |= BUS_AND_ATN;
        if (bus_.asserted(sig::ACK)) v |= BUS_AND_ACK;
        return v;
    }
    case INPUT_DATA: guestError("read of the target-mode input data register", INPUT_DATA, 0); return 0;
    case RESET_INTERRUPT:
        // This read clears the latch but not the edge memory. A phase mismatch that still stands
        // does not interrupt again until REQ drops and rises once more.
        if (irq_) {
            irq_ = false;
            peer_.chipInterruptChanged();
        }
        return 0;
    default: return 0xFF;
    }
}

void Chip5380::write(unsigned reg, std::uint8_t value)
{
    bus_.settleBurst();
    switch (reg) {
    case CURRENT_DATA:
        odr_ = value;
        applyDrive();
        break;
    case INITIATOR_COMMAND:
        icr_ = static_cast<std::uint8_t>(value & kInitiatorCommandWritable);
        applyDrive();
        break;
    case MODE: {
        // Arbitration starts and stops on a change of the bit, not on its level. Going from 0x01
        // to 0x03 sets DMA mode and leaves a running arbitration alone.
        const std::uint8_t old = mode_;
        mode_ = value;
        if (!(old & MODE_ARBITRATE) && (value & MODE_ARBITRATE)) startArbitration();
        if ((old & MODE_ARBITRATE) && !(value & MODE_ARBITRATE)) stopArbitration();
        if (!(value & MODE_DMA_MODE)) {
            endOfDma_ = false;
            if (dma_ != DmaDirection::None) stopDma(DmaPeer::StopReason::DmaModeCleared);
        }
        break;
    }
    case TARGET_COMMAND:
        tcr_ = static_cast<std::uint8_t>(value & kTargetCommandWritable);
        // The expected phase decides whether the data lines are driven, so a new value can switch
        // that drive on or off at once.
        applyDrive();
        break;
    case BUS_STATUS: ser_ = value; break;
    // The write itself is the command; the value is ignored.
    case BUS_AND_STATUS: startDma(DmaDirection::Send); break;
    case INPUT_DATA: guestError("write of the target-mode start register", INPUT_DATA, value); break;
    case RESET_INTERRUPT: startDma(DmaDirection::Receive); break;
    default: break;
    }
    // startDma() merely arms the handshake. If REQ is already up, this call is what starts the
    // first byte, since no further bus change may come.
    evaluate();
}

void Chip5380::guestError(const char* what, unsigned reg, std::uint8_t value)
{
    reportGuestError(trace_, clock_.now(), name_, what, {reg, value, 1});
}

// ---------------------------------------------------------------------------------------
// Bus drive and the interrupt latch
// ---------------------------------------------------------------------------------------

std::uint16_t Chip5380::drivenSignals() const
{
    std::uint16_t s = 0;
    if (icr_ & INITIATOR_ASSERT_RST) s |= sig::RST;
    // ACK has two sources. While the host holds ICR bit 4, the end of a DMA byte does not release
    // the line.
    if ((icr_ & INITIATOR_ASSERT_ACK) || dmaAck_) s |= sig::ACK;
    if ((icr_ & INITIATOR_ASSERT_BSY) || arbitrating_) s |= sig::BSY;
    if (icr_ & INITIATOR_ASSERT_SEL) s |= sig::SEL;
    if (icr_ & INITIATOR_ASSERT_ATN) s |= sig::ATN;
    return s;
}

// As an initiator the chip drives OUTPUT DATA only while I/O is false and the bus phase
// matches TARGET COMMAND: a target presenting I/O owns the data lines, and a byte set up for
// another phase never reaches the bus.
bool Chip5380::drivesData() const
{
    // Arbitration drives the data lines whatever ICR bit 0 and the phase say, because OUTPUT DATA
    // has to carry the initiator's id then.
    return arbitrating_ || ((icr_ & INITIATOR_ASSERT_DATA_BUS) && !bus_.asserted(sig::IO) && phaseMatches());
}

// Has to follow every change of icr_, odr_, tcr_, dmaAck_ or arbitrating_, since the bus knows
// only what was last driven. The watch looks again because the chip's own BSY or SEL also ends the
// bus free state.
void Chip5380::applyDrive()
{
    bus_.drive(port_, kDrivenLines, drivenSignals());
    bus_.driveData(port_, drivesData(), odr_);
    watch_.observe(bus_, clock_.now());
}

void Chip5380::setInterrupt()
{
    // The peer is told once per latching; further causes merge into the interrupt already pending.
    if (irq_) return;
    irq_ = true;
    peer_.chipInterruptChanged();
}

// The chip's central step, run after register writes, bus changes and handshake events. It first
// looks for interrupt edges, then moves an armed DMA on according to REQ and handshake_. Calling
// it again with nothing changed raises no second interrupt, because the levels seen are
// remembered.
void Chip5380::evaluate()
{
    const bool req = bus_.asserted(sig::REQ);

    // The chip compares the phase lines with TARGET COMMAND when REQ goes active: a mismatch
    // at that moment, in DMA mode, interrupts. A MODE or TARGET COMMAND write while REQ is
    // already up does not.
    if (req && !requestSeen_ && (mode_ & MODE_DMA_MODE) && !phaseMatches()) setInterrupt();
    requestSeen_ = req;

    const std::uint16_t s = bus_.signals();
    const bool reselection = (s & sig::SEL) && (s & sig::IO) && !(s & sig::BSY) && (bus_.data() & ser_) != 0;
    if (reselection && !reselectionSeen_) setInterrupt();
    reselectionSeen_ = reselection;

    if (dma_ == DmaDirection::None) return;
    // BSY is tested before RST, so a bus reset that finds BSY already gone is reported as BusFree.
    if (!(s & sig::BSY)) {
        stopDma(DmaPeer::StopReason::BusFree);
    } else if (s & sig::RST) {
        stopDma(DmaPeer::StopReason::BusReset);
    } else if (handshake_ == Handshake::Idle && req) {
        beginByte();
    } else if (handshake_ == Handshake::Held) {
        if (!req) {
            // The target withdrew REQ before the peer could serve it. The next REQ is then offered
            // afresh.
            handshake_ = Handshake::Idle;
        } else if (!phaseMatches()) {
            stopDma(DmaPeer::StopReason::PhaseMismatch);
        }
    } else if (handshake_ == Handshake::AckOn && !req) {
        // The target has answered ACK by dropping REQ. A new REQ during ReleasePending is not
        // acted on here; finishByte() evaluates again and picks it up.
        handshake_ = Handshake::ReleasePending;
        dmaEvent_ = clock_.scheduleIn(kDmaAckRelease, [this] { releaseEvent(); });
    }
}

void Chip5380::onBusChange(scsi::ScsiBus&)
{
    watch_.observe(bus_, clock_.now());

    // The chip's own SEL comes from ICR alone, so SEL without that bit belongs to another device.
    // Losing does not stop the BSY drive; it lasts until the host clears ARBITRATE.
    if (arbitrating_ && bus_.asserted(sig::SEL) && !(icr_ & INITIATOR_ASSERT_SEL)) lostArbitration_ = true;
    // Covers ARBITRATE set while the bus was busy: startArbitration() scheduled nothing then, and
    // the wait begins here once the bus is free.
    if ((mode_ & MODE_ARBITRATE) && !arbitrating_ && arbitrationEvent_ == 0 && watch_.free()) {
        const SimTime at = watch_.earliestArbitration();
        arbitrationEvent_ = clock_.schedule(at, [this] { arbitrationEvent(); });
    }

    // The control lines the chip drives follow its own state alone, and every change of that
    // drives them at once; whether it drives the data lines also depends on the bus's I/O and
    // phase lines.
    bus_.driveData(port_, drivesData(), odr_);
    watch_.observe(bus_, clock_.now());
    evaluate();
}

// ---------------------------------------------------------------------------------------
// Arbitration
// ---------------------------------------------------------------------------------------

void Chip5380::startArbitration()
{
    lostArbitration_ = false;
    if (arbitrationEvent_ != 0 || !watch_.free()) return;
    // The chip looks for the bus free only from now on.
    const SimTime at = clock_.now() + scsi::timing::kBusFreeDelay;
    arbitrationEvent_ = clock_.schedule(at, [this] { arbitrationEvent(); });
}

void Chip5380::arbitrationEvent()
{
    // The event has fired, so its id is spent. Left in place, it would keep onBusChange() from
    // scheduling another try.
    arbitrationEvent_ = 0;
    if (!(mode_ & MODE_ARBITRATE) || arbitrating_) return;
    // The bus may have changed since the event was scheduled. If it is free but not for long
    // enough, the try is moved later; if it is taken, onBusChange() schedules the next one.
    if (watch_.mayArbitrate(bus_, clock_.now())) {
        arbitrating_ = true;
        applyDrive();
        evaluate();
        return;
    }
    if (watch_.free()) {
        arbitrationEvent_ = clock_.schedule(watch_.earliestArbitration(), [this] { arbitrationEvent(); });
    }
}

// Withdraws BSY and the id at once. A host that wants to keep the bus must have BSY or SEL set in
// ICR before it clears ARBITRATE.
void Chip5380::stopArbitration()
{
    if (arbitrationEvent_ != 0) clock_.cancel(arbitrationEvent_);
    arbitrationEvent_ = 0;
    arbitrating_ = false;
    lostArbitration_ = false;
    applyDrive();
}

// ---------------------------------------------------------------------------------------
// DMA
// ---------------------------------------------------------------------------------------

void Chip5380::startDma(DmaDirection direction)
{
    if (!(mode_ & MODE_DMA_MODE)) {
        const bool send = direction == DmaDirection::Send;
        guestError(send ? "start DMA send outside DMA mode" : "start DMA receive outside DMA mode",
                   send ? BUS_AND_STATUS : RESET_INTERRUPT, 0);
        return;
    }
    if (dma_ != DmaDirection::None) {
        // Starting again while armed abandons the byte in flight and its ACK without telling the
        // peer.
        if (dmaEvent_ != 0) clock_.cancel(dmaEvent_);
        dmaEvent_ = 0;
        dmaAck_ = false;
        applyDrive();
    }
    endOfDma_ = false;
    if (direction == DmaDirection::Send) lastByteSent_ = false;
    dma_ = direction;
    handshake_ = Handshake::Idle;
    endPending_ = false;
}

// Moves one byte for a REQ and schedules its ACK. With REQ at 1000 ns, ACK rises at 1300; if REQ
// drops at 1500, ACK falls at 1567 and the next byte may begin.
void Chip5380::beginByte()
{
    if (!phaseMatches()) {
        stopDma(DmaPeer::StopReason::PhaseMismatch);
        return;
    }
    // The byte is in flight from here: an endOfDma() from the peer waits for its handshake.
    handshake_ = Handshake::AckPending;
    if (dma_ == DmaDirection::Receive) {
        // A refused byte stays on the data lines under the pending REQ and is offered again after
        // resumeDma(). The peer must therefore not keep a byte for which it returns false.
        if (!peer_.dmaReceive(bus_.data())) {
            handshake_ = Handshake::Held;
            return;
        }
    } else {
        std::uint8_t byte = 0;
        if (!peer_.dmaSend(byte)) {
            handshake_ = Handshake::Held;
            return;
        }
        odr_ = byte;
        applyDrive();
    }
    dmaEvent_ = clock_.scheduleIn(kDmaAckDelay, [this] { ackEvent(); });
}

void Chip5380::ackEvent()
{
    dmaEvent_ = 0;
    if (dma_ == DmaDirection::None) return;
    dmaAck_ = true;
    // The state is set before the line is driven, so that a target's reaction to ACK finds AckOn.
    // The evaluation afterwards catches a REQ that had already gone.
    handshake_ = Handshake::AckOn;
    applyDrive();
    evaluate();
}

void Chip5380::releaseEvent()
{
    dmaEvent_ = 0;
    dmaAck_ = false;
    applyDrive();
    finishByte();
}

void Chip5380::finishByte()
{
    // Idle is set before the peer is called, so an endOfDma() made from dmaByteSent() ends the DMA
    // at once instead of waiting for another byte.
    handshake_ = Handshake::Idle;
    if (dma_ == DmaDirection::Send) peer_.dmaByteSent();
    if (endPending_ && dma_ != DmaDirection::None) {
        endDma();
        return;
    }
    evaluate();
}

void Chip5380::resumeDma()
{
    bus_.settleBurst();
    if (dma_ == DmaDirection::None || handshake_ != Handshake::Held) return;
    handshake_ = Handshake::Idle;
    evaluate();
}

void Chip5380::endOfDma()
{
    bus_.settleBurst();
    if (dma_ == DmaDirection::None) return;
    endPending_ = true;
    // With no byte in flight the DMA ends now; a held REQ is left unanswered. Otherwise
    // finishByte() ends it after the ACK release.
    if (handshake_ == Handshake::Idle || handshake_ == Handshake::Held) endDma();
}

void Chip5380::endDma()
{
    const bool send = dma_ == DmaDirection::Send;
    // The DMA is taken down before the peer is called, so a peer that asks dmaDirection() gets
    // None. DMA MODE stays set, so a later REQ in another phase can still interrupt.
    dma_ = DmaDirection::None;
    handshake_ = Handshake::Idle;
    endPending_ = false;
    endOfDma_ = true;
    if (send) lastByteSent_ = true;
    if (mode_ & MODE_ENABLE_EOP_INTERRUPT) setInterrupt();
    peer_.dmaEnded();
}

void Chip5380::stopDma(DmaPeer::StopReason reason)
{
    if (dmaEvent_ != 0) clock_.cancel(dmaEvent_);
    dmaEvent_ = 0;
    // Kept before the flag is cleared, because it decides which call the peer gets: dmaEnded() if
    // its count was done, otherwise dmaStopped() with the reason.
    const bool ended = endPending_;
    dma_ = DmaDirection::None;
    handshake_ = Handshake::Idle;
    endPending_ = false;
    if (dmaAck_) {
        dmaAck_ = false;
        applyDrive();
    }
    if (ended) {
        // The count was already done: the last byte simply went without its ACK release.
        endOfDma_ = true;
        if (mode_ & MODE_ENABLE_EOP_INTERRUPT) setInterrupt();
        peer_.dmaEnded();
        return;
    }
    peer_.dmaStopped(reason);
}

// ---------------------------------------------------------------------------------------
// Data bursts: the armed handshake as it stands between two bytes, answering each REQ in
// the expected phase by itself.
// ---------------------------------------------------------------------------------------

std::uint32_t Chip5380::burstBytes(scsi::BusPhase phase) const
{
    // Returning 0 declines a burst. One can start only between two bytes, when no end is waiting
    // and no ACK is up.
    if (dma_ == DmaDirection::None || handshake_ != Handshake::Idle || endPending_ || dmaAck_ || arbitrating_) return 0;
    // A held ACK, RST, BSY or SEL of its own, or a phase other than TARGET COMMAND's, is not
    // the plain handshake.
    if ((icr_ & (INITIATOR_ASSERT_RST | INITIATOR_ASSERT_ACK | INITIATOR_ASSERT_BSY | INITIATOR_ASSERT_SEL)) != 0 ||
        !(mode_ & MODE_DMA_MODE))
        return 0;
    const bool receive = dma_ == DmaDirection::Receive;
    if (phase != (receive ? scsi::BusPhase::DataIn : scsi::BusPhase::DataOut)) return 0;
    // I/O alone is 1, the data in phase; 0 is data out.
    if ((tcr_ & kTargetPhaseBits) != (receive ? 1 : 0)) return 0;  // TARGET COMMAND expects another phase
    return peer_.dmaQuietBytes();
}

void Chip5380::burstTake(std::span<const std::uint8_t> lines) { peer_.dmaReceiveQuietly(lines); }

void Chip5380::burstGive(std::span<std::uint8_t> lines)
{
    peer_.dmaSendQuietly(lines);
    // The last byte stays in OUTPUT DATA, as it would after single bytes, and is saved before the
    // lines may be zeroed below. The span must not be empty, since back() needs an element.
    odr_ = lines.back();
    // Without "assert data bus" the bytes are loaded but never reach the lines.
    if (!(icr_ & INITIATOR_ASSERT_DATA_BUS)) std::fill(lines.begin(), lines.end(), std::uint8_t{0});
}

// Puts the handshake where single steps would have left it after the given step, so that events
// and bus changes can carry on from there. The byte has already moved through burstTake() or
// burstGive(), so ReqOn leads to AckPending without asking the peer again.
void Chip5380::burstSettle(scsi::BurstStep step, SimTime eventAt)
{
    using scsi::BurstStep;
    // Nothing needs cancelling: a burst starts from Idle, where no DMA event is pending.
    dmaEvent_ = 0;
    switch (step) {
    case BurstStep::ReqOn:
        handshake_ = Handshake::AckPending;
        dmaAck_ = false;
        requestSeen_ = true;
        dmaEvent_ = clock_.schedule(eventAt, [this] { ackEvent(); });
        break;
    // No event is scheduled here or in AckOff, because the next move is the target's.
    case BurstStep::AckOn:
        handshake_ = Handshake::AckOn;
        dmaAck_ = true;
        requestSeen_ = true;
        break;
    case BurstStep::ReqOff:
        handshake_ = Handshake::ReleasePending;
        dmaAck_ = true;
        requestSeen_ = false;
        dmaEvent_ = clock_.schedule(eventAt, [this] { releaseEvent(); });
        break;
    case BurstStep::AckOff:
        handshake_ = Handshake::Idle;
        dmaAck_ = false;
        requestSeen_ = false;
        break;
    }
    // Comes last because drivenSignals() reads the dmaAck_ value set above.
    bus_.settleLines(port_, drivenSignals(), drivesData(), odr_);
}

}  // namespace sim::boards
