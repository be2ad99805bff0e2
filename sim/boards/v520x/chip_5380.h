// The 5380 SCSI protocol chip of the ISA board, as an initiator on the signal-level bus.
//
// Registers (offset n of the chip's eight):
//   0 read  CURRENT DATA: the data lines as they are now.
//     write OUTPUT DATA: the byte driven while ICR bit 0 is set (or while arbitrating).
//   1 INITIATOR COMMAND: written bits 7 RST, 4 ACK, 3 BSY, 2 SEL, 1 ATN, 0 assert data bus
//     drive the bus and read back; bit 6 ARBITRATION IN PROGRESS and bit 5 LOST ARBITRATION
//     are read-only status (what is written there is ignored).
//   2 MODE: bit 0 ARBITRATE, bit 1 DMA MODE, bit 3 ENABLE EOP INTERRUPT; every bit reads back.
//   3 TARGET COMMAND: bits 2..0 MSG, C/D, I/O of the phase the chip expects; bit 7 (read
//     only) LAST BYTE SENT.
//   4 read  BUS STATUS: RST, BSY, REQ, MSG, C/D, I/O, SEL as the bus shows them; bit 0 (DBP)
//     reads 0 (the bus has no parity line).
//     write SELECT ENABLE.
//   5 read  BUS AND STATUS: 7 END OF DMA, 6 DMA REQUEST, 4 IRQ, 3 PHASE MATCH, 1 ATN, 0 ACK.
//     write START DMA SEND.
//   7 read  RESET PARITY/INTERRUPT: clears the interrupt latch; reads 0.
//     write START DMA INITIATOR RECEIVE.
//   Register 6 (input data / start target receive) belongs to target-mode DMA, which the
//   board does not wire: accesses are guest errors.
//
// Behaviour:
//   - The data lines are driven with OUTPUT DATA while ICR bit 0 is set, the bus's I/O line
//     is clear and the bus phase matches TARGET COMMAND (as the chip's initiator mode does),
//     and while the chip arbitrates.
//   - ARBITRATE: the chip waits for the bus to be free (neither BSY nor SEL) and, a bus free
//     delay after it saw it free, asserts BSY and OUTPUT DATA and sets ARBITRATION IN
//     PROGRESS. If another device asserts SEL meanwhile, LOST ARBITRATION is set. Clearing
//     ARBITRATE ends the chip's own BSY/data drive and clears both bits.
//   - Interrupt latch (cleared by a read of register 7 and by reset), set by any of: REQ going
//     active while DMA MODE is set and the phase lines differ from TARGET COMMAND's (phase
//     mismatch; the chip compares when REQ goes active, so a MODE or TARGET COMMAND write
//     while REQ is already up raises nothing); the rising edge of SEL and I/O asserted, BSY
//     clear, and a data line that SELECT ENABLE has (a reselection of this initiator); END OF
//     DMA with ENABLE EOP INTERRUPT set. A bus reset raises no interrupt.
//   - DMA: a write of register 5 (send) or 7 (receive) in DMA MODE arms the chip's DMA
//     handshake; the board (DmaPeer) supplies or takes the bytes. Each REQ in the expected
//     phase is answered with ACK dmaAckDelay later (receive: the byte is given to the peer at
//     REQ; send: OUTPUT DATA is loaded with the peer's byte), and ACK is released dmaAckRelease
//     after REQ goes away. A peer that cannot give or take a byte yet leaves the REQ pending
//     until resumeDma(). REQ in another phase, loss of BSY, or DMA MODE cleared ends the DMA
//     early (the peer is told); endOfDma() from the peer ends it after the current byte, sets
//     END OF DMA and, for a send, LAST BYTE SENT. END OF DMA is cleared by a new DMA start and
//     by clearing DMA MODE; LAST BYTE SENT by a new send and by reset.
//   - Data bursts (sim/scsi/bus/data_burst.h): the armed handshake answers a burst of the
//     bytes the peer can move quietly, with the same steps and times.
//
// Left out: parity, target mode, the BSY-loss interrupt ("monitor busy"), the chip's reaction
// to RST other than ending a DMA.
#pragma once

#include "sim/machine/clock.h"
#include "sim/scsi/bus/arbitration.h"
#include "sim/scsi/bus/data_burst.h"
#include "sim/scsi/bus/scsi_bus.h"
#include "sim/trace/trace.h"

#include <cstdint>
#include <span>
#include <string>

namespace sim::boards {

namespace chip5380 {
// Registers.
constexpr unsigned CURRENT_DATA = 0;  // write: output data
constexpr unsigned INITIATOR_COMMAND = 1;
constexpr unsigned MODE = 2;
constexpr unsigned TARGET_COMMAND = 3;
constexpr unsigned BUS_STATUS = 4;  // write: select enable
constexpr unsigned BUS_AND_STATUS = 5;  // write: start DMA send
constexpr unsigned INPUT_DATA = 6;
constexpr unsigned RESET_INTERRUPT = 7;  // write: start DMA initiator receive

// INITIATOR COMMAND
constexpr std::uint8_t INITIATOR_ASSERT_RST = 0x80;
constexpr std::uint8_t INITIATOR_ARBIT_IN_PROG = 0x40;
constexpr std::uint8_t INITIATOR_LOST_ARBITRATION = 0x20;
constexpr std::uint8_t INITIATOR_ASSERT_ACK = 0x10;
constexpr std::uint8_t INITIATOR_ASSERT_BSY = 0x08;
constexpr std::uint8_t INITIATOR_ASSERT_SEL = 0x04;
constexpr std::uint8_t INITIATOR_ASSERT_ATN = 0x02;
constexpr std::uint8_t INITIATOR_ASSERT_DATA_BUS = 0x01;
constexpr std::uint8_t kInitiatorCommandWritable = 0x9F;

// MODE
constexpr std::uint8_t MODE_ARBITRATE = 0x01;
constexpr std::uint8_t MODE_DMA_MODE = 0x02;
constexpr std::uint8_t MODE_ENABLE_EOP_INTERRUPT = 0x08;

// TARGET COMMAND
constexpr std::uint8_t TARGET_LAST_BYTE_SENT = 0x80;
constexpr std::uint8_t kTargetCommandWritable = 0x0F;
constexpr std::uint8_t kTargetPhaseBits = 0x07;  // MSG 4, C/D 2, I/O 1

// BUS STATUS
constexpr std::uint8_t BUS_RST = 0x80;
constexpr std::uint8_t BUS_BSY = 0x40;
constexpr std::uint8_t BUS_REQ = 0x20;
constexpr std::uint8_t BUS_MSG = 0x10;
constexpr std::uint8_t BUS_CD = 0x08;
constexpr std::uint8_t BUS_IO = 0x04;
constexpr std::uint8_t BUS_SEL = 0x02;

// BUS AND STATUS
constexpr std::uint8_t BUS_AND_END_OF_DMA = 0x80;
constexpr std::uint8_t BUS_AND_DMA_REQUEST = 0x40;
constexpr std::uint8_t BUS_AND_IRQ = 0x10;
constexpr std::uint8_t BUS_AND_PHASE_MATCH = 0x08;
constexpr std::uint8_t BUS_AND_ATN = 0x02;
constexpr std::uint8_t BUS_AND_ACK = 0x01;

// DMA handshake timing.
// With the target's own delays (REQ released 200 ns after ACK, the next REQ 100 ns after ACK
// is released) a byte takes 667 ns: 1.5 MB/s, the fastest asynchronous DMA the chip is
// specified for. The board answers DRQ with DACK and the buffer cycle before the chip may
// raise ACK, which is most of the 300 ns.
constexpr SimTime kDmaAckDelay = 300;  // REQ (and the byte) to ACK
constexpr SimTime kDmaAckRelease = 67;  // REQ released to ACK released
}  // namespace chip5380

// The board side of the chip's DMA handshake.
class DmaPeer {
public:
    enum class StopReason : std::uint8_t { PhaseMismatch, BusFree, DmaModeCleared, BusReset };
    virtual ~DmaPeer() = default;
    // A byte the target sent. False: the board cannot take it yet (REQ stays pending).
    virtual bool dmaReceive(std::uint8_t byte) = 0;
    // The next byte for the target. False: none yet (REQ stays pending).
    virtual bool dmaSend(std::uint8_t& byte) = 0;
    // The target has taken the byte last given by dmaSend.
    virtual void dmaByteSent() = 0;
    // The DMA ended before the board's count was done.
    virtual void dmaStopped(StopReason reason) = 0;
    // The DMA ended after endOfDma().
    virtual void dmaEnded() = 0;
    // How many of the next bytes the board takes or gives with nothing else changing on its
    // side (no hold, no end of its count, nothing a host would see): a data burst's limit.
    virtual std::uint32_t dmaQuietBytes() const = 0;
    // Such bytes, as a row of dmaReceive / dmaSend calls would take or give them.
    virtual void dmaReceiveQuietly(std::span<const std::uint8_t> bytes) = 0;
    virtual void dmaSendQuietly(std::span<std::uint8_t> bytes) = 0;
    // The chip's interrupt latch changed.
    virtual void chipInterruptChanged() = 0;
};

class Chip5380 final : public scsi::BusParticipant, private scsi::BurstInitiator {
public:
    enum class DmaDirection : std::uint8_t { None, Send, Receive };

    Chip5380(scsi::ScsiBus& bus, Clock& clock, Trace& trace, std::string name, DmaPeer& peer);
    ~Chip5380() override;
    Chip5380(const Chip5380&) = delete;
    Chip5380& operator=(const Chip5380&) = delete;

    std::uint8_t read(unsigned reg);
    void write(unsigned reg, std::uint8_t value);

    // Power-on / board reset: every register 0, every line released, latch clear.
    void reset();

    bool interruptPending() const { return irq_; }
    DmaDirection dmaDirection() const { return dma_; }
    // The board can give or take a byte again.
    void resumeDma();
    // The board's count is done: the DMA ends with the current byte.
    void endOfDma();

    void onBusChange(scsi::ScsiBus& bus) override;

private:
    enum class Handshake : std::uint8_t { Idle, Held, AckPending, AckOn, ReleasePending };

    std::uint16_t drivenSignals() const;
    bool drivesData() const;
    void applyDrive();
    void evaluate();
    void setInterrupt();
    // The chip knows no window: `reg` is its register number (0-7).
    void guestError(const char* what, unsigned reg, std::uint8_t value);

    std::uint8_t busStatus() const;
    std::uint8_t busPhaseBits() const;  // MSG, C/D, I/O in TARGET COMMAND's bit order
    bool phaseMatches() const { return busPhaseBits() == (tcr_ & chip5380::kTargetPhaseBits); }

    void startArbitration();
    void arbitrationEvent();
    void stopArbitration();

    void startDma(DmaDirection direction);
    void beginByte();
    void ackEvent();
    void releaseEvent();
    void finishByte();
    void stopDma(DmaPeer::StopReason reason);
    void endDma();
    void cancelEvents();

    // BurstInitiator
    std::uint32_t burstBytes(scsi::BusPhase phase) const override;
    SimTime burstAckDelay() const override { return chip5380::kDmaAckDelay; }
    SimTime burstAckRelease() const override { return chip5380::kDmaAckRelease; }
    void burstTake(std::span<const std::uint8_t> lines) override;
    void burstGive(std::span<std::uint8_t> lines) override;
    void burstSettle(scsi::BurstStep step, SimTime eventAt) override;

    scsi::ScsiBus& bus_;
    Clock& clock_;
    Trace& trace_;
    std::string name_;
    DmaPeer& peer_;
    scsi::ScsiBus::PortId port_;

    std::uint8_t odr_ = 0;
    std::uint8_t icr_ = 0;
    std::uint8_t mode_ = 0;
    std::uint8_t tcr_ = 0;
    std::uint8_t ser_ = 0;
    bool irq_ = false;
    bool lastByteSent_ = false;
    bool endOfDma_ = false;

    // Arbitration
    scsi::BusFreeWatch watch_;
    bool arbitrating_ = false;  // BSY and the id are on the bus
    bool lostArbitration_ = false;
    Clock::EventId arbitrationEvent_ = 0;

    // DMA
    DmaDirection dma_ = DmaDirection::None;
    Handshake handshake_ = Handshake::Idle;
    bool dmaAck_ = false;
    bool endPending_ = false;
    Clock::EventId dmaEvent_ = 0;

    // Edge detection of the interrupt conditions
    bool requestSeen_ = false;
    bool reselectionSeen_ = false;
};

}  // namespace sim::boards
