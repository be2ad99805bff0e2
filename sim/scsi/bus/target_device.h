// A SCSI-2 target on the signal-level bus: one SCSI id with up to eight logical units. It
// runs the target side of the protocol from bus changes and clock events only: selection
// (with or without ATN), MESSAGE OUT, COMMAND, DATA IN / DATA OUT by one asynchronous REQ/ACK
// handshake per byte, STATUS, MESSAGE IN, disconnection and reselection, ATN at any point,
// bus reset. The logical units decide each command at the transaction level
// (LogicalUnit::begin / finishOut); a LUN with no unit answers as a SCSI-2 target does for
// an unsupported LUN (noDeviceInquiry).
//
// The life of one command:
//   1. Selection: SEL asserted, BSY released, the target's id bit on the data lines (with at
//      most one other bit, the initiator's). After a bus settle delay plus
//      selectionResponseDelay it asserts BSY; when SEL goes away it owns the bus.
//   2. With ATN at that moment (and not ignoreAtn): MESSAGE OUT until ATN drops. IDENTIFY
//      gives the LUN, its 0x40 bit the right to disconnect. Without ATN (or without
//      IDENTIFY) the LUN is CDB byte 1 bits 7-5 and the target never disconnects.
//   3. COMMAND: CDB length from the group code (0: 6, 1-2: 10, 5: 12 bytes; the reserved
//      groups 3-4: 10; the vendor groups 6-7: 6), then LogicalUnit::begin.
//   4. The unit's accessTime. When the target may disconnect (IDENTIFY with 0x40, the unit
//      says mayDisconnect, the initiator's id was on the bus at selection, and the wait is
//      at least minDisconnectTime) it sends DISCONNECT, goes bus free and reselects when the
//      time is over; otherwise it keeps the bus with REQ negated meanwhile.
//   5. DATA IN / DATA OUT. With disconnectEveryBytes a read disconnects after each such
//      chunk (SAVE DATA POINTER, DISCONNECT), reads the next chunk meanwhile and sends it at
//      bus speed after reselection. With writeDisconnectEveryBytes a write does the same
//      after each chunk it took, and reselects once that chunk is written.
//   6. completionTime (disconnecting as in 4, with SAVE DATA POINTER when data moved), STATUS,
//      MESSAGE IN COMMAND COMPLETE, bus free.
//   Reselection: arbitration with its own id (bus free delay, arbitration delay, highest id
//   wins), SEL, then I/O with its own and the initiator's id bits, BSY released; when the
//   initiator asserts BSY the target asserts BSY, releases SEL and the data lines, and sends
//   IDENTIFY (0x80 | LUN), then RESTORE POINTERS when restorePointersOnReselect is set.
//   Without an answer within reselectionTimeout it releases the data lines, then SEL and
//   I/O a selection abort time later, and tries again after reselectionRetryDelay, at most
//   reselectionRetries more times; then it drops the command.
//
// Handshake timing (every step a clock event, or the same steps taken as a data burst with
// the initiator's DMA handshake, see data_burst.h):
//   - REQ follows new phase lines after phaseChangeDelay (firmware; well above the bus
//     settle delay); in DATA IN / STATUS / MESSAGE IN the byte is on the lines when REQ
//     rises (deskew not modelled separately).
//   - The target latches an outgoing byte when ACK rises and negates REQ reqReleaseDelay
//     later. The next REQ follows ACK's release by at least reqAfterAckDelay; in a data phase
//     it also waits dataByteTime (the minimum bus cycle) or the unit's perByteTime (media
//     rate) since the previous REQ, whichever is longer (bytes read ahead during a
//     disconnection go at the bus cycle only); in the other phases it comes controlByteGap
//     after ACK's release (firmware handles each command, status and message byte). When the
//     phase changes, the new lines appear when that wait is over and REQ phaseChangeDelay
//     later.
//   - Defaults: selection answered 2.4 us after it appears (bus settle + 2 us), 2 us from new
//     phase lines to REQ, 2 us between control bytes, 250 ns minimum data cycle (4 MB/s),
//     REQ negated 200 ns after ACK, next REQ at least 100 ns after ACK's release, no
//     disconnect for waits under 100 us, reselection time-out 250 ms with 3 retries 1 ms
//     apart, ready 10 us after a bus reset.
//   - ATN is looked at when the target is about to present its next byte (so an initiator
//     that raises ATN soon after releasing ACK, within controlByteGap, is still in time):
//     in COMMAND, DATA and STATUS it goes to MESSAGE OUT after the current byte; in MESSAGE
//     IN also after the current byte (the rest of that message is never sent), unless
//     completeMessageBeforeAtn, in which case it finishes the message it is sending first.
//     ATN while the target waits on the bus (seek, completion) is answered controlByteGap
//     later. It takes MESSAGE OUT bytes until ATN drops (and the message it is
//     taking is complete), then goes back to where it was.
//   - Messages taken: IDENTIFY; ABORT (bus free, command dropped); BUS DEVICE RESET (bus
//     free, every unit reset); MESSAGE REJECT (of an extended message: stays asynchronous;
//     of DISCONNECT: keeps the bus instead); NO OPERATION and INITIATOR DETECTED ERROR (no
//     action); MESSAGE PARITY ERROR (the last message is sent again). Anything else, and
//     every extended or two-byte message from the initiator, is answered with MESSAGE
//     REJECT in MESSAGE IN before anything else happens.
//   - RST: the target releases every line at once, aborts its command (connected or
//     disconnected), resets every unit (LogicalUnit::busReset) and is ready for a selection
//     resetRecoveryTime after RST is released.
//   - An initiator that stops answering (no ACK, ACK never released) just leaves the target
//     waiting; only RST ends that.
//   - One command per target at a time: a selection while a command is disconnected drops
//     that command (the initiator has evidently given up on it).
//
// Left out: parity, synchronous and wide transfers (an SDTR from the initiator is
// rejected), tagged queuing, linked commands, target-side retries.
#pragma once

#include "sim/machine/clock.h"
#include "sim/scsi/bus/arbitration.h"
#include "sim/scsi/bus/data_burst.h"
#include "sim/scsi/bus/scsi_bus.h"
#include "sim/scsi/bus/target_faults.h"
#include "sim/scsi/devices/logical_unit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::scsi {

struct TargetOptions {
    SimTime selectionResponseDelay = 2 * kMicrosecond;  // after the bus settle delay
    SimTime phaseChangeDelay = 2 * kMicrosecond;  // new phase lines to REQ
    SimTime controlByteGap = 2 * kMicrosecond;  // ACK released to the next REQ outside data phases
    SimTime dataByteTime = 250;  // minimum REQ-to-REQ in a data phase (4 MB/s)
    SimTime reqReleaseDelay = timing::kTargetResponseDelay;  // ACK asserted to REQ negated
    SimTime reqAfterAckDelay = 100;  // ACK released to the next REQ, at least
    SimTime minDisconnectTime = 100 * kMicrosecond;  // shorter waits are spent on the bus
    // Reads: disconnect after each chunk of this many bytes (0: never). Real disks break a
    // transfer on block boundaries; an initiator that moves data in fixed-size blocks (the
    // programmed-I/O board: 128 bytes) expects chunks that are a multiple of its block.
    std::uint32_t disconnectEveryBytes = 0;
    // Writes: disconnect after each chunk of this many bytes taken (0: never), as a disk
    // whose buffer is full does, and reselect once the chunk is written.
    std::uint32_t writeDisconnectEveryBytes = 0;
    SimTime midTransferReconnectTime = 0;  // 0: the media time of the next (read) or last (write) chunk
    bool restorePointersOnReselect = false;
    bool completeMessageBeforeAtn = false;
    SimTime reselectionTimeout = timing::kSelectionTimeout;
    unsigned reselectionRetries = 3;
    SimTime reselectionRetryDelay = kMillisecond;
    SimTime resetRecoveryTime = 10 * kMicrosecond;
};

// What the target did, for tests and reports.
struct TargetStats {
    unsigned selections = 0;
    unsigned commands = 0;  // CDBs handed to a unit (or the absent-LUN answer)
    unsigned commandsCompleted = 0;  // ended with COMMAND COMPLETE and bus free
    unsigned commandsDropped = 0;  // aborted, reset, dropped off the bus, reselection given up
    unsigned disconnects = 0;
    unsigned reselections = 0;  // reselections the initiator answered
    unsigned reselectionTimeouts = 0;
    unsigned arbitrationsLost = 0;
    unsigned busResets = 0;
    // Message bytes in order: every MESSAGE OUT byte taken, every MESSAGE IN byte the
    // initiator acknowledged (the first kMessageLog of each).
    static constexpr std::size_t kMessageLog = 65536;
    std::vector<std::uint8_t> messagesOut;
    std::vector<std::uint8_t> messagesIn;
};

class ScsiTargetDevice final : public BusParticipant, private BurstHolder, private Clock::ScheduleWatcher {
public:
    ScsiTargetDevice(ScsiBus& bus, Clock& clock, unsigned scsiId, TargetOptions options = {}, TargetFaults faults = {});
    ScsiTargetDevice(ScsiBus& bus, Clock& clock, unsigned scsiId, TargetFaults faults);
    ~ScsiTargetDevice() override;
    ScsiTargetDevice(const ScsiTargetDevice&) = delete;
    ScsiTargetDevice& operator=(const ScsiTargetDevice&) = delete;

    void attachUnit(unsigned lun, LogicalUnit& unit);
    LogicalUnit* unit(unsigned lun) const { return units_[lun & 7]; }

    unsigned scsiId() const { return id_; }
    // A burst is planned with the options and faults of its start: changing them settles it.
    TargetOptions& options()
    {
        bus_.settleBurst();
        return options_;
    }
    TargetFaults& faults()
    {
        bus_.settleBurst();
        return faults_;
    }
    void setFaults(const TargetFaults& faults)
    {
        bus_.settleBurst();
        faults_ = faults;
    }

    bool connected() const;  // it holds the bus for a command
    bool hasCommand() const;  // a command is in progress, connected or disconnected
    const TargetStats& stats() const { return stats_; }

    void onBusChange(ScsiBus& bus) override;
    bool ignoresHandshake() const override;

private:
    enum class Stage : std::uint8_t {
        Idle,
        Selected,
        Connected,
        Disconnected,
        WaitBusFree,
        Arbitrating,
        Reselecting,
        Reconnecting,
        Hung,
        Reset,
        ResetRecovery,
    };
    enum class Handshake : std::uint8_t { None, WaitAck, ReleasePending, WaitAckOff };
    enum class Step : std::uint8_t { Start, Identify, Command, Access, Data, Status, CommandComplete, Done };
    enum class After : std::uint8_t { None, Disconnect, Finish };
    enum class Pending : std::uint8_t { None, Abort, DeviceReset };
    enum class Timer : std::uint8_t {
        Proceed,
        AssertReq,
        ReleaseReq,
        ReservedReq,
        Reconnect,
        Arbitrate,
        ArbitrationCheck,
        ReselectIds,
        ReselectReleaseBsy,
        ReselectReleaseSel,
        ReselectTimeout,
        ReselectAbort,
        Recovery,
    };

    struct Nexus {
        bool active = false;
        std::uint8_t initiatorBit = 0;
        bool identified = false;
        bool discPriv = false;
        bool disconnectRejected = false;
        std::uint8_t lun = 0;
        std::array<std::uint8_t, 16> cdb{};
        std::uint8_t cdbLength = 0;
        std::uint8_t cdbReceived = 0;
        bool begun = false;
        bool finished = false;  // the unit has its data and decided the status
        LogicalUnit* unit = nullptr;
        Transaction tx;
        std::vector<std::uint8_t> dataOut;
        std::uint32_t offset = 0;
        std::uint32_t savedOffset = 0;
        std::uint32_t bytesThisConnection = 0;
        std::uint32_t buffered = 0;  // bytes read ahead while disconnected
        std::uint8_t status = 0;
        Step step = Step::Start;
        SimTime readyAt = 0;
        bool extendedSent = false;
        unsigned reselectAttempts = 0;
        std::uint32_t messageInBytes = 0;
        std::uint32_t messageOutBytes = 0;
        Pending pending = Pending::None;
        bool retrySaved = false;  // retryData: SAVE DATA POINTER sent
        bool retryRestored = false;  // retryData: RESTORE POINTERS sent
    };

    // Timers
    void arm(Timer timer, SimTime delay);
    void cancelTimer();
    void onTimer(Timer timer);
    void armSelection();
    void cancelSelection();

    // Selection and reset
    bool selectionPresent() const;
    void answerSelection();
    void busReset();

    // The target's program
    void proceed();
    void transfer(BusPhase phase, std::uint8_t byte);
    void assertReq();
    void onAck();
    void releaseReq();
    void byteDone();
    void latchDataBytes(BusPhase phase, const std::uint8_t* values, std::uint32_t count);
    std::uint8_t dataInByte() const;
    void latchMessageIn();
    void takeMessageOut(std::uint8_t byte);
    void actOnMessageOut();
    void beginCommand();
    void finishData();
    bool strikeFault(FaultStage stage, std::uint32_t bytes);
    // retryData: queues the SAVE DATA POINTER or RESTORE POINTERS due at this data offset.
    bool queueRetryMessage();
    // The one rule for giving up the bus: disconnectAllowed() by the nexus, canDisconnect()
    // for a wait, bytesLeftInChunk() for a data transfer broken into chunks.
    bool disconnectAllowed() const;
    bool canDisconnect(SimTime wait) const;
    // Data bytes this connection still moves before the transfer disconnects (0: now); none
    // when it does not break into chunks.
    std::optional<std::uint32_t> bytesLeftInChunk(DataDirection direction) const;
    void queueDisconnect(bool saveDataPointer);
    void queueExtendedMessage();
    void queueMessage(std::span<const std::uint8_t> bytes, bool atFront = false);
    void resetMessages();
    void abandonMessageIn();
    void goBusFree();
    void dropCommand();
    void releaseLines();

    // Reselection, in its order: wait for bus free, arbitrate, select with I/O, wait for the
    // initiator's BSY, reconnect; or time out and retry.
    void startReselection();
    void armArbitrationAtBusFree();
    void tryArbitrate();
    void arbitrationChecked();
    void presentReselectionIds();
    void awaitReselectionAnswer();
    void reselectionAnswered();
    void reconnect();
    void withdrawReselectionIds();
    void abandonReselection();

    // Data bursts (target_burst.cpp). Byte i of a burst has its REQ at reqAt(i): the bytes
    // read ahead go at `step`, the rest at `mediaStep` (the media rate may be slower).
    static constexpr std::uint32_t kMaxBurstBytes = 256;
    struct Burst {
        BurstInitiator* initiator = nullptr;
        BusPhase phase = BusPhase::DataIn;
        std::uint32_t bytes = 0;  // planned
        std::uint32_t firstOffset = 0;  // data offset of the first byte
        SimTime firstReq = 0;
        SimTime step = 0;
        SimTime mediaStep = 0;
        std::uint32_t aheadSteps = 0;  // steps taken at `step` before `mediaStep` applies
        SimTime ackDelay = 0;
        SimTime span = 0;  // REQ to ACK released
        std::uint8_t otherData = 0;  // data lines driven by everyone but the two ends
        std::uint32_t begun = 0;  // bytes whose REQ has been taken into account
        std::array<std::uint8_t, kMaxBurstBytes> lines{};  // the data lines of each byte begun
        Clock::EventId end = 0;
        SimTime reqAt(std::uint32_t index) const;
        std::uint32_t reqsBy(SimTime t) const;  // bytes whose REQ is at or before t (t >= firstReq)
    };
    bool startBurst(BusPhase phase);
    std::uint32_t quietDataBytes(BusPhase phase) const;
    SimTime nextDataReq(SimTime ackReleased, SimTime reqAt, std::uint32_t buffered) const;
    void beginBurstBytes(std::uint32_t upTo);
    void settleBurst() override;
    void scheduleWatched() override { bus_.settleBurst(); }

    void note(const char* what, std::uint32_t value = 0);
    SimTime now() const { return clock_.now(); }

    ScsiBus& bus_;
    Clock& clock_;
    unsigned id_;
    std::uint8_t idBit_;
    TargetOptions options_;
    TargetFaults faults_;
    ScsiBus::PortId port_;
    std::string name_;
    std::array<LogicalUnit*, 8> units_{};

    Stage stage_ = Stage::Idle;
    Handshake hs_ = Handshake::None;
    Nexus nexus_;
    After after_ = After::None;
    BusFreeWatch watch_;

    // Lines and the byte in flight
    bool linesSet_ = false;
    BusPhase linePhase_ = BusPhase::DataOut;
    BusPhase phase_ = BusPhase::DataOut;
    std::uint8_t byte_ = 0;
    SimTime lastReqAt_ = 0;

    // MESSAGE IN queue: bytes and the end of each message
    static constexpr std::size_t kQueue = 16;
    std::array<std::uint8_t, kQueue> msgIn_{};
    std::array<bool, kQueue> msgEnd_{};
    std::size_t msgInLen_ = 0;
    std::size_t msgInPos_ = 0;
    bool replyFirst_ = false;  // a MESSAGE REJECT goes out before more MESSAGE OUT
    std::uint8_t lastMessageIn_ = 0xFF;  // first byte of the last message begun
    std::array<std::uint8_t, 8> lastMessage_{};
    std::size_t lastMessageLen_ = 0;
    std::size_t currentMessageStart_ = 0;

    // MESSAGE OUT parser
    std::array<std::uint8_t, 8> msgOut_{};
    std::size_t msgOutLen_ = 0;
    std::size_t msgOutExpected_ = 0;  // bytes still to come of the message being taken
    bool msgOutExtended_ = false;

    Clock::EventId timer_ = 0;
    Timer timerAction_ = Timer::Proceed;
    SimTime timerAt_ = 0;
    Clock::EventId selTimer_ = 0;

    Burst burst_;
    TargetStats stats_;
};

}  // namespace sim::scsi
