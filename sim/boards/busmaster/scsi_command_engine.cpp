/*
 * Runs SCSI commands in virtual time over one simulated bus, moving data between host memory and
 * the attached logical units. A command passes from start through launch, select, an optional
 * dataPhase and statusPhase to finish, each step being a timed event that finds its command again
 * by tag. Commands for the same target and unit queue up and run one at a time, while different
 * units share the bus by disconnecting during their waits and arbitrating to come back. The shared
 * state is busOwner_, busFreeAt_ and busWaiters_, where an owner of 0 means that no command holds
 * the bus. Commands removed by abort or busReset do not get their completion called.
 */
#include "sim/boards/busmaster/scsi_command_engine.h"

#include "sim/machine/bus_timing.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "sim/scsi/devices/scsi_target.h"

#include <algorithm>
#include <span>
#include <stdexcept>

namespace sim::boards {

namespace {

using scsi::status::kGood;

// Sums in 64 bits and clamps, so a list whose lengths exceed 32 bits gives UINT32_MAX rather than
// a small wrapped number. Two entries of 0x80000000 would otherwise add up to 0.
std::uint32_t capacityOf(const std::vector<SgEntry>& sdl)
{
    std::uint64_t total = 0;
    for (const SgEntry& entry : sdl) total += entry.length;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

// Only an explicit In against Out, or Out against In, is a conflict. Any other host direction
// leaves the choice to the target.
bool directionsConflict(TransferDirection host, scsi::DataDirection target)
{
    return (host == TransferDirection::In && target == scsi::DataDirection::Out) ||
           (host == TransferDirection::Out && target == scsi::DataDirection::In);
}

}  // namespace

ScsiCommandEngine::ScsiCommandEngine(Machine& machine, std::string name, std::uint8_t adapterId)
    : machine_(machine), name_(std::move(name)), adapterId_(adapterId), events_(machine.clock())
{}

// Keeps just the unit's address, so the unit must outlive its use here. Attaching again at the
// same target and unit number replaces the earlier entry.
void ScsiCommandEngine::attach(std::uint8_t target, std::uint8_t lun, scsi::LogicalUnit& unit)
{
    if (target == adapterId_) throw std::invalid_argument(name_ + ": a unit cannot sit at the adapter's own SCSI id");
    units_[{target, lun}] = &unit;
}

// Queues the command and returns its tag, launching at once only if nothing else is queued for
// that unit. The tag doubles as the bus owner's mark, so 0 must not be used as one.
ScsiCommandEngine::Tag ScsiCommandEngine::start(CommandRequest request, Completion done)
{
    const Tag tag = nextTag_++;
    const UnitKey key{request.target, request.lun};
    Command& command = commands_[tag];
    command.request = std::move(request);
    command.done = std::move(done);
    auto unit = units_.find(key);
    // Looked up once, here. A null unit is allowed: select decides later whether the target as a
    // whole is absent or merely lacks this unit number.
    command.unit = unit != units_.end() ? unit->second : nullptr;
    std::deque<Tag>& queue = queues_[key];
    queue.push_back(tag);
    if (queue.size() == 1) launch(tag);
    return tag;
}

// Withdraws a command at any stage, queued or running, and returns false if the tag is no longer
// known. The completion is not called, so the caller has to account for the request itself.
bool ScsiCommandEngine::abort(Tag tag)
{
    auto it = commands_.find(tag);
    if (it == commands_.end()) return false;
    Command& command = it->second;
    if (command.event != 0) events_.cancel(command.event);
    if (command.begun && command.unit != nullptr) command.unit->abortTransaction(command.transaction);
    trace("abort", tag, command);
    if (busOwner_ == tag) tracePhase(machine_.clock().now(), tag, command, BusPhaseCode::BusFree);
    const UnitKey key{command.request.target, command.request.lun};
    std::deque<Tag>& queue = queues_[key];
    // Noted before the tag leaves the queue: only the front command has been launched, so removing
    // one further back must not launch the front a second time.
    const bool wasRunning = !queue.empty() && queue.front() == tag;
    queue.erase(std::remove(queue.begin(), queue.end(), tag), queue.end());
    std::erase_if(busWaiters_, [tag](const Waiter& w) { return w.tag == tag; });
    commands_.erase(it);
    if (busOwner_ == tag) {
        // The initiator takes the bus back at once (ABORT message, bus free).
        if (releaseEvent_ != 0) events_.cancel(releaseEvent_);
        releaseBus(machine_.clock().now() + kBusFreeDelay);
    }
    if (wasRunning && !queue.empty()) launch(queue.front());
    return true;
}

// True from start until finish, abort or busReset removes the command, waiting time in the queue
// included. It is already false inside the command's own completion.
bool ScsiCommandEngine::inFlight(Tag tag) const { return commands_.count(tag) != 0; }

// Drops all commands without calling their completions, then holds the bus for the reset time
// before anyone can be selected.
void ScsiCommandEngine::busReset()
{
    const SimTime now = machine_.clock().now();
    traceResetLine(now, true);
    traceResetLine(now + kResetHoldTime, false);
    for (auto& [tag, command] : commands_) {
        tracePhase(now, tag, command, BusPhaseCode::BusFree);
        if (command.event != 0) events_.cancel(command.event);
        if (command.begun && command.unit != nullptr) command.unit->abortTransaction(command.transaction);
    }
    commands_.clear();
    queues_.clear();
    busWaiters_.clear();
    // An older release event would fire during the hold and grant the bus too early.
    if (releaseEvent_ != 0) events_.cancel(releaseEvent_);
    releaseEvent_ = 0;
    busOwner_ = 0;
    // busOwner_ is 0 during the hold, so it is busFreeAt_ that makes acquire put new commands
    // among the waiters until this release fires.
    releaseBus(machine_.clock().now() + kResetHoldTime);  // RST held, then the bus is free
    for (auto& [key, unit] : units_) unit->busReset();
    if (machine_.trace().enabled()) {
        machine_.trace().emit({machine_.clock().now(), TraceKind::Device, name_, "scsi-bus-reset", 0, 0, 0, ""});
    }
}

// Injections for a target are used in the order given, each for count selections. A count of 0 is
// dropped here, which keeps the decrement in takeInjected from wrapping.
void ScsiCommandEngine::injectHostStatus(std::uint8_t target, std::uint8_t hostStatus, unsigned count)
{
    if (count > 0) injected_[target].push_back({hostStatus, count});
}

std::optional<std::uint8_t> ScsiCommandEngine::takeInjected(std::uint8_t target)
{
    auto queue = injected_.find(target);
    if (queue == injected_.end() || queue->second.empty()) return std::nullopt;
    Injection& next = queue->second.front();
    const std::uint8_t hostStatus = next.hostStatus;
    if (--next.count == 0) queue->second.pop_front();
    return hostStatus;
}

// Marking the command disconnected sends its first stage through acquire, so selection has to win
// the bus like any reselection.
void ScsiCommandEngine::launch(Tag tag)
{
    Command& command = commands_.at(tag);
    trace("start", tag, command);
    command.disconnected = true;  // it does not hold the bus yet
    scheduleStage(tag, command, machine_.clock().now(), Stage::Select);
}

// Chooses by the disconnected flag, so callers must set that flag first. A disconnected command
// has to acquire the bus when its time comes, while one that kept the bus goes straight into its
// next stage.
void ScsiCommandEngine::scheduleStage(Tag tag, Command& command, SimTime at, Stage stage)
{
    if (command.disconnected) {
        command.event = events_.at(at, [this, tag, stage] {
            auto it = commands_.find(tag);
            if (it == commands_.end()) return;
            // The event has fired, so its id is cleared. The command may now sit among the waiters
            // with no event, and abort must not cancel a spent one.
            it->second.event = 0;
            acquire(tag, stage);
        });
    } else {
        command.event = events_.at(at, [this, tag, stage] { runStage(tag, stage); });
    }
}

// Takes the bus directly only if it is unowned, past its free time and wanted by nobody else.
// Otherwise a newcomer could slip in ahead of commands already waiting for arbitration.
void ScsiCommandEngine::acquire(Tag tag, Stage stage)
{
    if (busOwner_ == 0 && machine_.clock().now() >= busFreeAt_ && busWaiters_.empty()) {
        busOwner_ = tag;
        runStage(tag, stage);
    } else {
        busWaiters_.push_back({tag, stage});
    }
}

// The present owner keeps the bus until the event fires at the given time. Only then is ownership
// cleared and the next waiter chosen.
void ScsiCommandEngine::releaseBus(SimTime at)
{
    busFreeAt_ = at;
    releaseEvent_ = events_.at(at, [this] {
        releaseEvent_ = 0;
        busOwner_ = 0;
        grantBus();
    });
}

std::uint8_t ScsiCommandEngine::arbitrationId(const Waiter& waiter) const
{
    // A selection is the adapter's own arbitration; any later stage is the disconnected
    // target's reselection, under its own id.
    if (waiter.stage == Stage::Select) return adapterId_;
    return commands_.at(waiter.tag).request.target;
}

void ScsiCommandEngine::grantBus()
{
    // Waiters whose command is gone go first, because arbitrationId looks commands up with at(),
    // which throws on a missing tag.
    std::erase_if(busWaiters_, [this](const Waiter& w) { return commands_.count(w.tag) == 0; });
    while (busOwner_ == 0 && !busWaiters_.empty()) {
        // Arbitration: the highest SCSI id among those waiting wins (7 over 6 over ... 0);
        // the adapter's own selections among themselves go in the order they came.
        auto winner = busWaiters_.begin();
        for (auto waiter = busWaiters_.begin(); waiter != busWaiters_.end(); ++waiter) {
            // The strict comparison leaves the earliest waiter in front on equal ids. With adapter
            // id 7, a waiting selection beats reselections by targets 2 and 5, and without it
            // target 5 wins.
            if (arbitrationId(*waiter) > arbitrationId(*winner)) winner = waiter;
        }
        // Copied before the erase, which invalidates the iterator. The stage run below may also
        // add waiters.
        const Waiter next = *winner;
        busWaiters_.erase(winner);
        busOwner_ = next.tag;
        runStage(next.tag, next.stage);
    }
}

void ScsiCommandEngine::runStage(Tag tag, Stage stage)
{
    auto it = commands_.find(tag);
    if (it == commands_.end()) return;
    Command& command = it->second;
    command.event = 0;
    switch (stage) {
    case Stage::Select: select(tag, command); break;
    case Stage::Data: dataPhase(tag, command); break;
    case Stage::Status: statusPhase(tag, command); break;
    }
}

// Finds the first unit at or after (target, 0). With a single unit at (2, 3), target 2 is present
// although unit 0 is not, and target 1 is absent because the entry found belongs to 2.
bool ScsiCommandEngine::targetPresent(std::uint8_t target) const
{
    auto it = units_.lower_bound({target, 0});
    return it != units_.end() && it->first.first == target;
}

// Frees the bus and reports the outcome at the same virtual time. Clearing begun means that an
// abort or reset arriving before finish does not call abortTransaction.
void ScsiCommandEngine::endCommand(Tag tag, Command& command, SimTime at)
{
    command.begun = false;
    releaseBus(at);
    command.event = events_.at(at, [this, tag] { finish(tag); });
}

// Addresses the target, sends the command bytes and lets the unit decide what follows. An absent
// target ends in a selection timeout, and an injected status ends the command before the unit is
// asked.
void ScsiCommandEngine::select(Tag tag, Command& command)
{
    const SimTime begin = machine_.clock().now();
    const std::uint8_t target = command.request.target;
    command.disconnected = false;
    tracePhase(begin, tag, command, BusPhaseCode::Selection);

    // Taken before the presence check, so a selection of an absent target uses up an injection
    // too.
    const std::optional<std::uint8_t> injected = takeInjected(target);
    if (!targetPresent(target) || injected == HOST_STATUS_SELECTION_TIMEOUT) {
        command.outcome.hostStatus = HOST_STATUS_SELECTION_TIMEOUT;
        tracePhase(begin + kSelectionTimeout, tag, command, BusPhaseCode::BusFree);
        endCommand(tag, command, begin + kSelectionTimeout);
        return;
    }

    // One message byte precedes the command block, so a 6-byte block costs 7 byte times after
    // selection and a 10-byte one costs 11.
    const SimTime commandEnd =
        begin + kSelectionTime + static_cast<SimTime>(1 + command.request.cdb.size()) * kAsyncByteTime;
    tracePhase(begin + kSelectionTime, tag, command, BusPhaseCode::MessageOut);
    tracePhase(begin + kSelectionTime + kAsyncByteTime, tag, command, BusPhaseCode::Command);
    if (injected) {
        // The firmware gives the command up in its own way; the unit never sees it.
        command.outcome.hostStatus = *injected;
        tracePhase(commandEnd, tag, command, BusPhaseCode::BusFree);
        endCommand(tag, command, commandEnd + kBusFreeDelay);
        return;
    }

    const std::span<const std::uint8_t> cdb(command.request.cdb);
    // A present target without this unit number still answers, through noDeviceInquiry. begun
    // stays false then, as there is no unit transaction to finish or abort.
    command.transaction = command.unit != nullptr ? command.unit->begin(cdb) : scsi::noDeviceInquiry(cdb);
    command.begun = command.unit != nullptr;
    const scsi::Transaction& t = command.transaction;
    // With no access time there is nothing to wait for, so the command keeps the bus. Otherwise
    // others can use it until the next stage comes due and reacquires it.
    if (t.mayDisconnect && t.accessTime > 0) {
        command.disconnected = true;
        tracePhase(commandEnd, tag, command, BusPhaseCode::BusFree);
        releaseBus(commandEnd);
    }
    const SimTime next = commandEnd + t.accessTime;
    // A command without data skips the data phase, and statusPhase then settles its residual.
    if (t.direction == scsi::DataDirection::None || t.length == 0) {
        scheduleStage(tag, command, next, Stage::Status);
    } else {
        scheduleStage(tag, command, next, Stage::Data);
    }
}

// Walks the host's scatter/gather list until wanted bytes are moved, and returns the count
// completed before any memory fault. For wanted 600 and two 512-byte entries the pieces are 512
// and 88. The caller limits wanted to the list's capacity. Data going out is gathered whole before
// the unit receives it, so a fault midway leaves the unit with an aborted transaction instead of
// partial data.
std::uint32_t ScsiCommandEngine::moveData(Command& command, std::uint32_t wanted, bool& memoryFault)
{
    const scsi::Transaction& t = command.transaction;
    const bool in = t.direction == scsi::DataDirection::In;
    std::vector<std::uint8_t> out;
    if (!in) out.reserve(wanted);
    std::uint32_t moved = 0;
    for (const SgEntry& entry : command.request.sdl) {
        if (moved == wanted) break;
        const std::uint32_t piece = std::min(entry.length, wanted - moved);
        // Empty entries are passed over without touching memory, so their addresses do not matter.
        if (piece == 0) continue;
        bool ok;
        if (in) {
            ok =
                machine_.physical().write(entry.address, std::span<const std::uint8_t>(t.dataIn.data() + moved, piece));
        } else {
            out.resize(moved + piece);
            ok = machine_.physical().read(entry.address, std::span<std::uint8_t>(out.data() + moved, piece));
        }
        if (!ok) {
            memoryFault = true;
            out.resize(moved);
            break;
        }
        moved += piece;
    }
    if (!in) {
        if (memoryFault) {
            if (command.unit != nullptr) command.unit->abortTransaction(t);
        } else if (command.unit != nullptr) {
            const std::uint8_t status = command.unit->finishOut(t, std::span<const std::uint8_t>(out));
            if (!t.ready) command.transaction.status = status;
        }
        // The unit has now been given the data or told to abort, so statusPhase must not call
        // finishOut again.
        command.begun = false;
    }
    return moved;
}

// Returns when the phase can start, adding the reselection time if the command had let go of the
// bus. It clears the flag, so callers trace the reselection beforehand.
SimTime ScsiCommandEngine::reconnect(Command& command)
{
    SimTime begin = machine_.clock().now();
    if (command.disconnected) begin += kReselectionTime;
    command.disconnected = false;
    return begin;
}

void ScsiCommandEngine::dataPhase(Tag tag, Command& command)
{
    if (command.disconnected) tracePhase(machine_.clock().now(), tag, command, BusPhaseCode::Reselection);
    const SimTime begin = reconnect(command);
    const scsi::Transaction& t = command.transaction;
    CommandOutcome& outcome = command.outcome;

    // Checked before any byte moves, so a wrong direction leaves host memory untouched.
    if (directionsConflict(command.request.direction, t.direction)) {
        if (command.begun && command.unit != nullptr) command.unit->abortTransaction(t);
        outcome.hostStatus = HOST_STATUS_INVALID_DIRECTION;
        tracePhase(begin, tag, command, BusPhaseCode::BusFree);
        endCommand(tag, command, begin + kBusFreeDelay);
        return;
    }
    tracePhase(begin, tag, command,
               t.direction == scsi::DataDirection::In ? BusPhaseCode::DataIn : BusPhaseCode::DataOut);

    const std::uint32_t capacity = capacityOf(command.request.sdl);
    const std::uint32_t wanted = std::min(t.length, capacity);
    bool memoryFault = false;
    const std::uint32_t moved = moveData(command, wanted, memoryFault);
    outcome.bytesMoved = moved;

    const SimTime scsiTime = static_cast<SimTime>(moved) * std::max(kAsyncByteTime, t.perByteTime);
    // The SCSI side and the host bus side overlap, so the slower one sets the length of the phase.
    const SimTime duration = std::max(scsiTime, eisaBurstCost(moved));
    const SimTime end = begin + duration;

    if (memoryFault) {
        outcome.hostStatus = HOST_STATUS_INVALID_CCB_PARAMETER;
        tracePhase(end, tag, command, BusPhaseCode::BusFree);
        endCommand(tag, command, end + kBusFreeDelay);
        return;
    }
    // The residual is the difference either way, and overrun tells which side was larger. A target
    // with 4096 bytes and a 2048-byte list gives overrun with residual 2048; a target with 512
    // bytes and a 1024-byte list gives residual 512 without overrun.
    if (t.length > capacity) {
        outcome.overrun = true;
        outcome.residual = t.length - capacity;
    } else {
        outcome.residual = capacity - t.length;
    }
    // The bus is given up again while the unit completes its work, and status then needs another
    // reselection.
    if (t.mayDisconnect && t.completionTime > 0) {
        command.disconnected = true;
        tracePhase(end, tag, command, BusPhaseCode::BusFree);
        releaseBus(end);
    }
    scheduleStage(tag, command, end + t.completionTime, Stage::Status);
}

void ScsiCommandEngine::statusPhase(Tag tag, Command& command)
{
    if (command.disconnected) tracePhase(machine_.clock().now(), tag, command, BusPhaseCode::Reselection);
    const SimTime begin = reconnect(command);
    const scsi::Transaction& t = command.transaction;
    CommandOutcome& outcome = command.outcome;
    if (command.begun && command.unit != nullptr && !t.ready) {
        // A data-out command whose data phase never came (length 0): the unit still decides.
        outcome.targetStatus = command.unit->finishOut(t, {});
    } else {
        outcome.targetStatus = t.status;
    }
    // No data phase ran to set the residual, so the host's entire list counts as unused.
    if (t.direction == scsi::DataDirection::None || t.length == 0) {
        outcome.residual = capacityOf(command.request.sdl);
    }
    // An overrun is reported whatever the target's status. A short transfer is reported only with
    // good status: 36 bytes into a 255-byte list gives residual 219 and this host status, but a
    // target that failed the command keeps its own status as the explanation.
    if (outcome.overrun || (outcome.residual > 0 && outcome.targetStatus == kGood)) {
        outcome.hostStatus = HOST_STATUS_DATA_OVERRUN;
    }
    tracePhase(begin, tag, command, BusPhaseCode::Status);
    tracePhase(begin + kAsyncByteTime, tag, command, BusPhaseCode::MessageIn);
    tracePhase(begin + 2 * kAsyncByteTime, tag, command, BusPhaseCode::BusFree);
    endCommand(tag, command, begin + 2 * kAsyncByteTime + kBusFreeDelay);
}

// Removes the command before anything else runs, so its completion is free to start, abort or
// reset.
void ScsiCommandEngine::finish(Tag tag)
{
    auto it = commands_.find(tag);
    if (it == commands_.end()) return;
    Completion done = std::move(it->second.done);
    const CommandOutcome outcome = it->second.outcome;
    trace("complete", tag, it->second);
    const UnitKey key{it->second.request.target, it->second.request.lun};
    commands_.erase(it);
    std::deque<Tag>& queue = queues_[key];
    if (!queue.empty() && queue.front() == tag) queue.pop_front();
    // Must come before the completion. A command started from the callback on an emptied queue
    // launches itself, and launching the front afterwards would run it twice.
    if (!queue.empty()) launch(queue.front());
    if (done) done(tag, outcome);
}

void ScsiCommandEngine::trace(const char* what, Tag tag, const Command& command) const
{
    Trace& trace = machine_.trace();
    if (!trace.enabled()) return;
    std::string text =
        "target " + std::to_string(command.request.target) + " lun " + std::to_string(command.request.lun) + " op 0x";
    static const char kHex[] = "0123456789abcdef";
    const std::uint8_t op = command.request.cdb.empty() ? 0 : command.request.cdb[0];
    text += kHex[op >> 4];
    text += kHex[op & 15];
    if (std::string_view(what) == "complete") {
        text += " host " + std::to_string(command.outcome.hostStatus) + " status " +
                std::to_string(command.outcome.targetStatus) + " moved " + std::to_string(command.outcome.bytesMoved);
    }
    trace.emit({machine_.clock().now(), TraceKind::Device, name_, std::string("command-") + what, tag, 0, 0, text});
}

// Phases are often announced ahead of time. A future one is emitted when it comes due, and only if
// the command still exists, so an abort or reset suppresses phases that were not reached.
void ScsiCommandEngine::tracePhase(SimTime at, Tag tag, const Command& command, BusPhaseCode phase)
{
    const std::uint8_t target = command.request.target;
    auto emit = [this, target, lun = command.request.lun, phase](SimTime time) {
        if (!machine_.trace().wants(TraceKind::Phase)) return;
        machine_.trace().emit({time, TraceKind::Phase, name_, "target" + std::to_string(target),
                               (std::uint64_t{lun} << 8) | target, static_cast<std::uint32_t>(phase), 0,
                               std::string(busPhaseName(phase)) + " lun " + std::to_string(lun)});
    };
    if (at <= machine_.clock().now()) {
        emit(machine_.clock().now());
        return;
    }
    events_.at(at, [this, tag, at, emit] {
        if (commands_.count(tag) != 0) emit(at);
    });
}

// Unlike a phase, the line change depends on no command, so the release of RST is still traced
// after busReset has cleared them all.
void ScsiCommandEngine::traceResetLine(SimTime at, bool asserted)
{
    auto emit = [this, asserted](SimTime time) {
        if (!machine_.trace().wants(TraceKind::Signal)) return;
        machine_.trace().emit({time, TraceKind::Signal, name_, "RST", 0, asserted ? 1u : 0u, 1, ""});
    };
    if (at <= machine_.clock().now()) {
        emit(machine_.clock().now());
        return;
    }
    events_.at(at, [at, emit] { emit(at); });
}

}  // namespace sim::boards
