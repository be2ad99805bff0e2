// The VOK640X board's firmware: outgoing mailbox scan, CCB and SDL fetch, aborts, and the
// posting of completions into the incoming mailboxes.
#include "sim/boards/v640x/v640x_adapter.h"

#include "sim/boards/v640x/v640x_registers.h"
#include "sim/machine/bus_timing.h"

#include <array>

namespace sim::boards {

using namespace v640x;

namespace {

// Reads four bytes, lowest first, so the caller must have that many from the pointer on. Bytes 00
// F0 FF FF give 0xFFFFF000. The casts come before the shifts because a byte of 0x80 or more,
// promoted to int, would not fit after a shift by 24.
std::uint32_t littleEndian32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

TransferDirection directionOf(std::uint8_t targetLunDirection)
{
    // The two bits are not exclusive: 0x18 set together means no data phase, while neither bit
    // leaves the direction open, which is a different answer from None.
    const bool out = (targetLunDirection & ccb::CCB_DIRECTION_OUT) != 0;
    const bool in = (targetLunDirection & ccb::CCB_DIRECTION_IN) != 0;
    if (out && in) return TransferDirection::None;
    if (out) return TransferDirection::Out;
    if (in) return TransferDirection::In;
    return TransferDirection::Unspecified;
}

}  // namespace

// Walks the outgoing array from entry 0 on each scan, so commands are taken in array order,
// whatever order the host filled them in.
void V640xAdapter::scanOutgoing()
{
    if (!state_.mailboxReady) return;
    for (unsigned i = 0; i < state_.mailboxCount; ++i) {
        const std::uint32_t address = state_.mailboxBase + i * kMailboxEntryBytes;
        std::array<std::uint8_t, kMailboxEntryBytes> entry{};
        // An unreadable entry ends the scan; the entries behind it stay as they are until another
        // scan.
        if (!machine_.physical().read(address, entry)) {
            guestError("outgoing mailbox in memory nobody backs", address);
            return;
        }
        if (entry[0] == MBO_FREE) continue;
        // The entry is given back before its CCB is looked at, and whatever its code was. From
        // here on the local copy is used, since the host may refill the entry. The address bytes
        // in memory are left alone.
        const std::uint8_t free = MBO_FREE;
        machine_.physical().write(address, std::span<const std::uint8_t>(&free, 1));
        const std::uint32_t ccbAddress = littleEndian32(&entry[1]);
        device("mailbox-taken", ccbAddress, entry[0]);
        if (entry[0] == MBO_START) {
            startCcb(ccbAddress);
        } else if (entry[0] == MBO_ABORT) {
            abortCcb(ccbAddress);
        } else {
            guestError("outgoing mailbox code other than START or ABORT", address, entry[0]);
        }
    }
}

// Checks the CCB, turns it into a CommandRequest and schedules runCcb for when decoding is over. A
// CCB that cannot be read or is still held gets no completion at all; the other refusals go
// through reject and are posted as MBI_ERROR.
void V640xAdapter::startCcb(std::uint32_t ccbAddress)
{
    std::array<std::uint8_t, ccb::kHeaderBytes> header{};
    if (!machine_.physical().read(ccbAddress, header)) {
        guestError("CCB in memory nobody backs", ccbAddress);
        return;
    }
    // active_ is keyed by CCB address, so a second start would overwrite the entry of the running
    // command and lose its tag.
    if (active_.count(ccbAddress) != 0) {
        guestError("CCB started while the adapter still holds it", ccbAddress);
        return;
    }

    const std::uint8_t operation = header[ccb::OperationCode];
    const std::uint8_t cdbLength = header[ccb::CdbLength];
    const std::uint32_t dataLength = littleEndian32(&header[ccb::DataLength]);
    const std::uint32_t dataPointer = littleEndian32(&header[ccb::DataPointer]);
    // A rejected CCB is not entered in active_, so an abort for it is answered with MBI_NOT_FOUND.
    // The values are captured by copy because the event runs after startCcb has returned.
    auto reject = [this, ccbAddress](std::uint8_t hostStatus) {
        events_.after(config_.ccbSetupTime,
                      [this, ccbAddress, hostStatus] { finishCcb(ccbAddress, hostStatus, 0, MBI_ERROR); });
    };
    if (operation != ccb::CCB_OPERATION_DIRECT && operation != ccb::CCB_OPERATION_SCATTER_GATHER) {
        reject(HOST_STATUS_INVALID_OPERATION_CODE);
        return;
    }
    // This bound keeps the CDB copy below inside the header: the CDB starts at 21 and holds at
    // most 12 bytes, ending exactly at the 33 bytes read.
    if (cdbLength == 0 || cdbLength > ccb::kCdbBytes) {
        reject(HOST_STATUS_INVALID_CCB_PARAMETER);
        return;
    }

    CommandRequest request;
    // Target, direction and LUN share one byte: 0x2A is target 1, direction in, LUN 2.
    request.target = header[ccb::TargetLunDirection] >> 5;
    request.lun = header[ccb::TargetLunDirection] & 0x07;
    request.direction = directionOf(header[ccb::TargetLunDirection]);
    request.cdb.assign(header.begin() + ccb::Cdb, header.begin() + ccb::Cdb + cdbLength);
    std::uint32_t sdlBytes = 0;
    if (operation == ccb::CCB_OPERATION_SCATTER_GATHER) {
        // The loop below reads whole 8-byte entries, so a length of 20 is refused while 24 gives
        // three entries. Length 0 passes and leaves the list empty.
        if (dataLength % ccb::kSdlEntryBytes != 0) {
            reject(HOST_STATUS_INVALID_CCB_PARAMETER);
            return;
        }
        std::vector<std::uint8_t> sdl(dataLength);
        if (!sdl.empty() && !machine_.physical().read(dataPointer, sdl)) {
            guestError("SDL in memory nobody backs", dataPointer, dataLength);
            reject(HOST_STATUS_INVALID_CCB_PARAMETER);
            return;
        }
        for (std::uint32_t at = 0; at < dataLength; at += ccb::kSdlEntryBytes) {
            // An entry holds the length first and the address second, the same order as the single
            // entry built for a direct CCB.
            request.sdl.push_back({littleEndian32(&sdl[at]), littleEndian32(&sdl[at + 4])});
        }
        sdlBytes = dataLength;
    } else if (dataLength > 0) {
        request.sdl.push_back({dataLength, dataPointer});
    }

    Active active;
    // At most one fault entry is used up per command, the first with a matching target and a count
    // left. It is spent here, even if the command is aborted before it runs.
    for (V640xHostStatusFault& fault : config_.faults.hostStatus) {
        if (fault.target != request.target || fault.count == 0) continue;
        --fault.count;
        if (fault.hostStatus == HOST_STATUS_OK) {
            // Status 0 cannot be injected as an error, so it becomes a flag that completed turns
            // into MBI_ERROR with both statuses zero.
            active.errorWithoutStatus = true;
        } else {
            active.injected = fault.hostStatus;
        }
        break;
    }
    // The header and the list are charged as one burst: three SDL entries make 33 + 24 = 57 bytes.
    const SimTime setup = config_.ccbSetupTime + eisaBurstCost(ccb::kHeaderBytes + sdlBytes);
    // The event's handle is kept so that abortCcb can cancel a command still being decoded.
    active.setup = events_.after(
        setup, [this, ccbAddress, request = std::move(request)]() mutable { runCcb(ccbAddress, std::move(request)); });
    active_[ccbAddress] = active;
}

void V640xAdapter::runCcb(std::uint32_t ccbAddress, CommandRequest request)
{
    auto it = active_.find(ccbAddress);
    if (it == active_.end()) return;
    // The setup event has now fired; clearing its handle keeps a later abort from cancelling it.
    it->second.setup = 0;
    // Has to come before start, so that the fault is in place when this command begins.
    if (it->second.injected) engine_.injectHostStatus(request.target, *it->second.injected, 1);
    device("ccb-start", ccbAddress, request.cdb.empty() ? 0 : request.cdb[0]);
    // The request is moved away here, so the trace above must read the CDB first. The tag stored
    // is what completed, abortCcb and scsiResetSeen use to recognise the command on the engine.
    it->second.tag = engine_.start(std::move(request),
                                   [this, ccbAddress](ScsiCommandEngine::Tag tag, const CommandOutcome& outcome) {
                                       completed(ccbAddress, tag, outcome);
                                   });
}

// The lookup happens only after the decoding time, so a command that completes in the meantime is
// answered with MBI_NOT_FOUND.
void V640xAdapter::abortCcb(std::uint32_t ccbAddress)
{
    events_.after(config_.ccbSetupTime, [this, ccbAddress] {
        auto it = active_.find(ccbAddress);
        if (it == active_.end()) {
            post(ccbAddress, MBI_NOT_FOUND);
            return;
        }
        if (config_.faults.abortArrivesLate) {
            // The command stays active and runs on; completed sees the mark and posts
            // MBI_NOT_FOUND behind the normal completion, two entries for one CCB.
            it->second.abortLate = true;
            return;
        }
        // A non-zero tag means the command is with the engine, a non-zero setup that it is still
        // being decoded. The CCB's status bytes are not written on this path; the host learns of
        // the abort from the mailbox code alone.
        if (it->second.tag != 0) engine_.abort(it->second.tag);
        if (it->second.setup != 0) events_.cancel(it->second.setup);
        active_.erase(it);
        post(ccbAddress, config_.faults.abortLosesCommand ? MBI_NOT_FOUND : MBI_ABORTED);
    });
}

void V640xAdapter::completed(std::uint32_t ccbAddress, ScsiCommandEngine::Tag tag, const CommandOutcome& outcome)
{
    auto it = active_.find(ccbAddress);
    // The tag comparison drops an outcome belonging to an earlier command when the same CCB
    // address has been started again.
    if (it == active_.end() || it->second.tag != tag) return;
    // Copied because erase invalidates the iterator, while the fault marks are still needed below.
    const Active active = it->second;
    active_.erase(it);

    std::uint8_t hostStatus = outcome.hostStatus;
    // The CCB has no residual: a target that moved less than the SDL holds ended normally.
    if (hostStatus == HOST_STATUS_DATA_OVERRUN && !outcome.overrun && outcome.residual > 0) {
        hostStatus = HOST_STATUS_OK;
    }
    std::uint8_t targetStatus = outcome.targetStatus;
    // Derived after the residual correction, so a short transfer with target status 0 counts as
    // MBI_COMPLETED.
    std::uint8_t code = hostStatus != 0 || targetStatus != 0 ? MBI_ERROR : MBI_COMPLETED;
    if (active.errorWithoutStatus) {
        hostStatus = HOST_STATUS_OK;
        targetStatus = 0;
        code = MBI_ERROR;
    }
    // Applied last, so it wins over errorWithoutStatus too. Only the mailbox code changes; the
    // statuses still reach the CCB as they are.
    if (config_.faults.completedDespiteStatus > 0) {
        --config_.faults.completedDespiteStatus;
        code = MBI_COMPLETED;
    }
    events_.after(config_.postTime, [this, ccbAddress, hostStatus, targetStatus, code, late = active.abortLate] {
        finishCcb(ccbAddress, hostStatus, targetStatus, code);
        if (late) post(ccbAddress, MBI_NOT_FOUND);
    });
}

void V640xAdapter::finishCcb(std::uint32_t ccbAddress, std::uint8_t hostStatus, std::uint8_t targetStatus,
                             std::uint8_t code)
{
    // Host and target status lie next to each other at 17 and 18, so one write covers both. It
    // precedes the post, so a host that finds the mailbox entry also finds the statuses. If the
    // write fails, the completion is posted all the same.
    const std::array<std::uint8_t, 2> statuses{hostStatus, targetStatus};
    if (!machine_.physical().write(ccbAddress + ccb::HostStatus, statuses)) {
        guestError("CCB in memory nobody backs", ccbAddress + ccb::HostStatus);
    }
    post(ccbAddress, code);
}

// Queues one mailbox entry, with any faults applied, and lets pump deliver it. Abort answers pass
// through here as well and use up fault counts like completions do.
void V640xAdapter::post(std::uint32_t ccbAddress, std::uint8_t code)
{
    V640xFaults& faults = config_.faults;
    Posting posting{ccbAddress, code, false};
    // These three faults exclude one another within a posting: with one zero address and one bogus
    // code asked for, the first posting gets the zero address and the second the bogus code. The
    // two faults further down can combine with any of them.
    if (faults.zeroCcbAddress > 0) {
        --faults.zeroCcbAddress;
        posting.ccbAddress = 0;
    } else if (faults.untranslatableCcbAddress > 0) {
        --faults.untranslatableCcbAddress;
        posting.ccbAddress = faults.untranslatableAddress;
    } else if (faults.bogusCode > 0) {
        --faults.bogusCode;
        posting.code = faults.bogusCodeValue;
    }
    if (faults.commandCompleteWithMbi > 0) {
        --faults.commandCompleteWithMbi;
        posting.withCommandComplete = true;
    }
    unsigned copies = 1;
    if (faults.duplicateCompletion > 0) {
        --faults.duplicateCompletion;
        copies = 2;
    }
    for (unsigned i = 0; i < copies; ++i) {
        if (faults.holdCompletions > 0 || !held_.empty()) {
            held_.push_back(posting);
        } else {
            toPost_.push_back(posting);
        }
    }
    if (!held_.empty()) {
        // Counts calls, not copies. With 3 asked for, the first two calls leave 2 and 1 and
        // return; the third reaches 0 and releases everything held, in order.
        if (faults.holdCompletions > 0) --faults.holdCompletions;
        if (faults.holdCompletions > 0) return;
        toPost_.insert(toPost_.end(), held_.begin(), held_.end());
        held_.clear();
    }
    pump();
}

std::uint8_t V640xAdapter::incomingCode(unsigned entry)
{
    // The incoming array follows directly on the outgoing one: with 4 mailboxes, incoming entry 1
    // lies at base + 20 + 5.
    const std::uint32_t incoming = state_.mailboxBase + state_.mailboxCount * kMailboxEntryBytes;
    // Preset to a value that is neither MBI_FREE nor a completion code, so that an entry that
    // yields nothing is taken as neither free nor full.
    std::uint8_t code = 0xFF;
    machine_.physical().read(incoming + entry * kMailboxEntryBytes, std::span<std::uint8_t>(&code, 1));
    return code;
}

std::optional<unsigned> V640xAdapter::freeIncoming()
{
    auto isFree = [&](unsigned entry) { return incomingCode(entry) == MBI_FREE; };
    std::vector<unsigned>& forced = config_.faults.incomingSlots;
    if (!forced.empty()) {
        const unsigned slot = forced.front();
        // The forced slot is used up before it is tested; if it is out of range or occupied, the
        // normal fill rule decides instead.
        forced.erase(forced.begin());
        if (slot < state_.mailboxCount && isFree(slot)) return slot;
    }
    if (config_.incomingFill == V640xIncomingFill::FirstFree) {
        for (unsigned entry = 0; entry < state_.mailboxCount; ++entry) {
            if (isFree(entry)) return entry;
        }
        return std::nullopt;
    }
    // The firmware keeps one index: it waits for that entry rather than fill another.
    if (isFree(state_.nextIncoming)) return state_.nextIncoming;
    return std::nullopt;
}

bool V640xAdapter::anyIncomingFull()
{
    for (unsigned entry = 0; entry < state_.mailboxCount; ++entry) {
        const std::uint8_t code = incomingCode(entry);
        // Only codes 1 to 4 count as full. An entry holding a bogus code such as 0x07 is not free
        // either, but does not cause another signal.
        if (code >= MBI_COMPLETED && code <= MBI_ERROR) return true;
    }
    return false;
}

// Moves queued postings into incoming entries until the queue is empty or no entry is available.
// Where it returns early the queue is kept, and a later call carries on from it.
void V640xAdapter::pump()
{
    if (state_.resetting || !state_.mailboxReady) return;
    // The reset is signalled alone; completions follow once it has been acknowledged.
    if (state_.scsiResetWaiting || (state_.flags & INTERRUPT_SCSI_RESET) != 0) return;
    const std::uint32_t incoming = state_.mailboxBase + state_.mailboxCount * kMailboxEntryBytes;
    bool filled = false;
    while (!toPost_.empty()) {
        const std::optional<unsigned> slot = freeIncoming();
        if (!slot) {
            // The host has not yet taken the entry: the firmware looks at it again later.
            if (!state_.incomingPollScheduled) {
                // pump is entered from several places; the flag keeps a single poll pending. The
                // event clears it before calling pump, which may need to schedule the next one.
                state_.incomingPollScheduled = true;
                events_.after(config_.incomingPollTime, [this] {
                    state_.incomingPollScheduled = false;
                    pump();
                });
            }
            break;
        }
        // Taken off the queue only once an entry is found, so waiting postings keep their order.
        const Posting posting = toPost_.front();
        toPost_.pop_front();
        const std::uint32_t entry = incoming + *slot * kMailboxEntryBytes;
        const std::array<std::uint8_t, 4> address{
            static_cast<std::uint8_t>(posting.ccbAddress), static_cast<std::uint8_t>(posting.ccbAddress >> 8),
            static_cast<std::uint8_t>(posting.ccbAddress >> 16), static_cast<std::uint8_t>(posting.ccbAddress >> 24)};
        // The address goes in before the code, because the code byte is what marks the entry as
        // filled; the other way round the host could pick up a stale address.
        machine_.physical().write(entry + 1, address);
        machine_.physical().write(entry, std::span<const std::uint8_t>(&posting.code, 1));
        // Follows the entry actually used, a forced one included, and wraps: with 4 mailboxes,
        // entry 3 is followed by 0.
        state_.nextIncoming = (*slot + 1) % state_.mailboxCount;
        // A cause already latched stays latched: several entries may wait under one interrupt.
        state_.flags |= INTERRUPT_MBI_FULL;
        if (posting.withCommandComplete) state_.flags |= INTERRUPT_COMMAND_COMPLETE;
        filled = true;
        device("mailbox-posted", posting.ccbAddress, posting.code);
    }
    if (filled) updateInterrupt();
}

// Raises what still waits once no cause is latched. A held SCSI reset goes first and alone;
// otherwise entries the host has left full are signalled again, even with nothing new to post.
void V640xAdapter::resignal()
{
    if (!state_.mailboxReady || (state_.flags & INTERRUPT_CAUSES) != 0) return;  // signalled already
    if (state_.scsiResetWaiting) {
        state_.scsiResetWaiting = false;
        state_.flags |= INTERRUPT_SCSI_RESET;
    } else {
        if (anyIncomingFull()) state_.flags |= INTERRUPT_MBI_FULL;
        pump();
    }
    updateInterrupt();
}

// Drops the commands already on the engine, signals the reset and reports those commands as
// failed. Commands still being decoded stay in active_.
void V640xAdapter::scsiResetSeen()
{
    if (state_.resetting) return;
    std::vector<std::uint32_t> lost;
    for (auto it = active_.begin(); it != active_.end();) {
        if (it->second.tag == 0) {
            ++it;  // still being decoded: it goes on the bus after the reset
            continue;
        }
        engine_.abort(it->second.tag);
        lost.push_back(it->first);
        it = active_.erase(it);
    }
    engine_.busReset();
    device("scsi-reset-seen");
    // Without mailboxes there is nowhere to report to, so neither the reset nor the lost commands
    // are signalled.
    if (!state_.mailboxReady) return;
    if ((state_.flags & INTERRUPT_CAUSES) != 0) {
        // The flag also holds pump back, so completions wait until resignal has raised the reset
        // and the host has acknowledged it.
        state_.scsiResetWaiting = true;
    } else {
        state_.flags |= INTERRUPT_SCSI_RESET;
        updateInterrupt();
    }
    // These call finishCcb directly, past the status handling in completed. Their statuses are
    // written after postTime, but the mailbox entries stay queued while the reset is pending.
    for (std::uint32_t ccbAddress : lost) {
        events_.after(config_.postTime,
                      [this, ccbAddress] { finishCcb(ccbAddress, HOST_STATUS_UNEXPECTED_BUS_FREE, 0, MBI_ERROR); });
    }
}

}  // namespace sim::boards
