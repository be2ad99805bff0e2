// The SCSI side of a bus-master adapter's firmware, shared by both mailbox adapters: it runs
// one command per logical unit at a time on the adapter's own SCSI bus (the devices at the
// transaction level), several logical units at once, and moves the data between the unit
// and host memory through a scatter/gather list by bus-master access. Each adapter model
// keeps its own mailbox protocol, CCB format and status reporting; this engine only knows
// targets, CDBs, scatter/gather lists, host statuses and time.
//
// The one SCSI bus is held by one command at a time: from its selection until it
// disconnects or ends, and again from a reselection until the next disconnection or the end.
// A command that needs the bus while another holds it waits; when the bus is free, the
// waiters arbitrate as SCSI devices do: the highest id wins, so the adapter's selection
// (its own id, 7 by default) goes before any target's reselection, and a reselecting target
// with a higher id before one with a lower id; the adapter's selections go in their order. The life of one command, every step at its own virtual time:
//   1. Wait for the bus, arbitrate and select the target (kSelectionTime). A target with no
//      unit attached does not answer: the initiator holds the bus for the selection time-out
//      (250 ms) and the command ends with host status SelectionTimeout.
//   2. Message out (IDENTIFY) and the CDB, one byte each at the asynchronous rate. The unit
//      decides the command (LogicalUnit::begin). A logical unit that is not attached at a
//      target that is answers as a SCSI-2 target does for an unsupported LUN: INQUIRY data
//      with peripheral qualifier 3 (0x7F), sense ILLEGAL REQUEST 25h/00h for REQUEST SENSE,
//      CHECK CONDITION for anything else.
//   3. The unit's accessTime. When the unit may disconnect, the bus is free meanwhile and
//      other units' commands proceed; the target then waits for the bus and reselects
//      (kReselectionTime). Otherwise the target keeps the bus.
//   4. The data phase, for the slowest of: the SCSI-2 asynchronous rate (kAsyncByteTime per
//      byte, 5 MB/s), the unit's perByteTime, and the EISA bus-master burst that moves the
//      bytes to or from host memory (eisaBurstCost). Bytes move through the scatter/gather
//      list with machine.physical(): data in is written to host memory, data out read from
//      it and handed to LogicalUnit::finishOut.
//   5. completionTime (disconnected or not, as in 3), then status and COMMAND COMPLETE
//      (two bytes) and bus free (kBusFreeDelay); the completion callback runs then.
// A command for a logical unit that already has one waits until that one has ended.
//
// Host statuses the engine produces:
//   - SelectionTimeout (0x11): no unit at the target.
//   - DataOverrunUnderrun (0x12): the target wanted more bytes than the scatter/gather list
//     holds (overrun: the excess is dropped, `overrun` true, `residual` the excess), or it
//     moved fewer bytes than the list holds while ending with GOOD status (underrun:
//     `overrun` false, `residual` the bytes left). A command that ends with any other
//     status reports that status and host status Ok; the residual is still given. Each
//     adapter model decides what of this it reports to its host.
//   - InvalidDirection (0x18): the host named a direction (In or Out) and the target went
//     the other way; no data moves.
//   - InvalidCcbParameter (0x1A): a scatter/gather entry points at physical memory nobody
//     backs (the bus-master cycle finds no memory). The data before that entry has moved.
//   - whatever injectHostStatus() asks for: the command does not reach the unit.
//
// Left out: synchronous transfers, tagged queuing, linked commands, parity, the message
// system beyond IDENTIFY / COMMAND COMPLETE / DISCONNECT (the signal-level bus in
// sim/scsi/bus models those for the programmed-I/O board).
#pragma once

#include "sim/boards/busmaster/bus_phase_trace.h"
#include "sim/boards/common/model_events.h"
#include "sim/machine/machine.h"
#include "sim/scsi/devices/logical_unit.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim::boards {

struct SgEntry {
    std::uint32_t length = 0;
    std::uint32_t address = 0;
};

// Adapter host statuses, as both adapter families report them in a CCB.
constexpr std::uint8_t HOST_STATUS_OK = 0x00;
constexpr std::uint8_t HOST_STATUS_SELECTION_TIMEOUT = 0x11;
constexpr std::uint8_t HOST_STATUS_DATA_OVERRUN = 0x12;  // over- and underrun alike
constexpr std::uint8_t HOST_STATUS_UNEXPECTED_BUS_FREE = 0x13;
constexpr std::uint8_t HOST_STATUS_PHASE_SEQUENCE_FAILURE = 0x14;
constexpr std::uint8_t HOST_STATUS_INVALID_OPERATION_CODE = 0x16;
constexpr std::uint8_t HOST_STATUS_INVALID_DIRECTION = 0x18;
constexpr std::uint8_t HOST_STATUS_INVALID_CCB_PARAMETER = 0x1A;

enum class TransferDirection : std::uint8_t { None, In, Out, Unspecified };

struct CommandRequest {
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::vector<std::uint8_t> cdb;
    TransferDirection direction = TransferDirection::Unspecified;
    std::vector<SgEntry> sdl;  // empty: the host gave no buffer
};

struct CommandOutcome {
    std::uint8_t hostStatus = HOST_STATUS_OK;
    std::uint8_t targetStatus = 0;
    std::uint32_t bytesMoved = 0;
    // Bytes of the host buffer the target did not fill or take (underrun), or bytes the
    // target wanted beyond the buffer (overrun); hostStatus is DataOverrunUnderrun then
    // (for an underrun only when the target status is GOOD).
    std::uint32_t residual = 0;
    bool overrun = false;
};

class ScsiCommandEngine {
public:
    using Tag = std::uint64_t;
    using Completion = std::function<void(Tag, const CommandOutcome&)>;

    // SCSI-2 single-ended asynchronous transfer: 200 ns per byte, 5 MB/s.
    static constexpr SimTime kAsyncByteTime = 200;
    static constexpr double kScsiBytesPerSecond = 1e9 / static_cast<double>(kAsyncByteTime);
    // Arbitration delay, bus clear and settle, selection until the target's BSY: ~4 us.
    static constexpr SimTime kSelectionTime = 4 * kMicrosecond;
    // A disconnected target's arbitration and reselection, with its IDENTIFY message in.
    static constexpr SimTime kReselectionTime = 4 * kMicrosecond;
    // Time-out of a selection no target answers (the SCSI-2 recommended value).
    static constexpr SimTime kSelectionTimeout = 250 * kMillisecond;
    // Bus free after COMMAND COMPLETE, and the time RST is held at a bus reset.
    static constexpr SimTime kBusFreeDelay = 800;
    static constexpr SimTime kResetHoldTime = 25 * kMicrosecond;

    ScsiCommandEngine(Machine& machine, std::string name, std::uint8_t adapterId);
    ScsiCommandEngine(const ScsiCommandEngine&) = delete;
    ScsiCommandEngine& operator=(const ScsiCommandEngine&) = delete;

    void attach(std::uint8_t target, std::uint8_t lun, scsi::LogicalUnit& unit);

    // Start a command; `done` runs at the virtual time the command completes (status
    // phase over). Returns the tag that names the command for abort(). A second command
    // for a logical unit that is still busy waits until the first has ended.
    Tag start(CommandRequest request, Completion done);

    // Cancel a command still in flight: true when it was (its completion never runs).
    bool abort(Tag tag);
    bool inFlight(Tag tag) const;
    std::size_t commandsInFlight() const { return commands_.size(); }

    // A SCSI bus reset: every command in flight ends without completion, and every unit
    // is told of the reset (unit attention).
    void busReset();

    // Fault: the next `count` commands to this target end with this host status. Injections
    // for one target are used in the order they were made.
    void injectHostStatus(std::uint8_t target, std::uint8_t hostStatus, unsigned count);

    std::uint8_t adapterId() const { return adapterId_; }

private:
    using UnitKey = std::pair<std::uint8_t, std::uint8_t>;
    enum class Stage : std::uint8_t { Select, Data, Status };
    struct Command {
        CommandRequest request;
        Completion done;
        scsi::LogicalUnit* unit = nullptr;  // null: no unit at this LUN of a present target
        scsi::Transaction transaction;
        bool begun = false;  // the unit has the command (begin() called, not finished)
        bool disconnected = false;  // the target left the bus after the last step
        Clock::EventId event = 0;
        CommandOutcome outcome;
    };
    struct Waiter {
        Tag tag;
        Stage stage;
    };

    void launch(Tag tag);
    // The stage runs once the command has the bus: at once when it already holds it (it
    // did not disconnect), else when the bus is free and the earlier waiters have had it.
    void scheduleStage(Tag tag, Command& command, SimTime at, Stage stage);
    void acquire(Tag tag, Stage stage);
    void runStage(Tag tag, Stage stage);
    void releaseBus(SimTime at);
    void grantBus();
    std::uint8_t arbitrationId(const Waiter& waiter) const;
    void select(Tag tag, Command& command);
    // When a later phase of the command begins: now, or after the target's reselection when
    // it had disconnected; the command is connected from then on.
    SimTime reconnect(Command& command);
    void dataPhase(Tag tag, Command& command);
    void statusPhase(Tag tag, Command& command);
    void endCommand(Tag tag, Command& command, SimTime at);
    void finish(Tag tag);
    bool targetPresent(std::uint8_t target) const;
    // Moves the bytes of the data phase; returns how many moved.
    std::uint32_t moveData(Command& command, std::uint32_t wanted, bool& memoryFault);
    void trace(const char* what, Tag tag, const Command& command) const;
    // The trace's picture of the bus: the command's target enters `phase` at `at` (now or
    // later; a later one is dropped when the command is gone by then). RST for a bus reset.
    // A later change is a clock event whether or not anyone traces, so that tracing never
    // changes the run.
    void tracePhase(SimTime at, Tag tag, const Command& command, BusPhaseCode phase);
    void traceResetLine(SimTime at, bool asserted);

    Machine& machine_;
    std::string name_;
    std::uint8_t adapterId_;
    std::map<UnitKey, scsi::LogicalUnit*> units_;
    struct Injection {
        std::uint8_t hostStatus = 0;
        unsigned count = 0;
    };
    std::map<std::uint8_t, std::deque<Injection>> injected_;
    // The host status injected for the next command to this target, taken from the queue.
    std::optional<std::uint8_t> takeInjected(std::uint8_t target);
    std::map<Tag, Command> commands_;  // queued or running
    std::map<UnitKey, std::deque<Tag>> queues_;  // per logical unit; the front one runs
    Tag nextTag_ = 1;
    // The one SCSI bus: its owner (0: none), when it is free again, and who waits for it.
    Tag busOwner_ = 0;
    SimTime busFreeAt_ = 0;
    Clock::EventId releaseEvent_ = 0;
    std::deque<Waiter> busWaiters_;
    // Every event of the engine; a bus reset or an abort cancels the commands' own, and the
    // engine's end cancels all.
    ModelEvents events_;
};

}  // namespace sim::boards
