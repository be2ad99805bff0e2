/*
 * Models a SCSI board that the guest drives through three register windows: configuration, mailbox
 * and command port. A start byte makes the board take the outgoing mailbox, fetch the CCB it
 * points to and pass a request to engine_. The result is written into the CCB and queued for the
 * single incoming mailbox, whose filling raises the interrupt. inFlight_, keyed by CCB address,
 * follows a command from fetch to completion so that aborts and resets can find it. The board's
 * own delays run on events_, which a soft reset cancels; outside disturbances run on
 * outsideEvents_ and survive it.
 */
#include "sim/boards/v7160/rel402x_adapter.h"
#include "sim/boards/common/guest_error.h"
#include "sim/machine/hex_text.h"

#include "sim/boards/v7160/rel402x_registers.h"
#include "sim/machine/bus_timing.h"

#include <span>
#include <stdexcept>

namespace sim::boards {

using namespace rel402x;

namespace {

constexpr std::uint8_t kScsiGood = 0x00;

std::uint32_t littleEndian32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void putLittleEndian32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Clamps the sum at kNever. A fault whose duration is kNever thus gets an end time of kNever
// whatever the current time is, where a plain sum would overflow.
SimTime saturatingAdd(SimTime a, SimTime b) { return b >= kNever - a ? kNever : a + b; }

// Each register of the mailbox block has one width and is reached only whole.
bool isWholeMailboxRegister(std::uint32_t offset, unsigned width)
{
    switch (offset) {
    case MBO_ADDRESS:
    case MBI_ADDRESS: return width == 4;
    case MBO_STATUS:
    case HID0:
    case HID1:
    case MBI_STATUS: return width == 1;
    default: return false;
    }
}

// Lets readMailbox() answer byte by byte and return 0 for the gaps. The two ranges rely on each
// status register lying above its 32-bit address.
bool isMailboxRegisterByte(std::uint32_t offset)
{
    return offset <= MBO_STATUS || offset == HID0 || offset == HID1 || (offset >= MBI_ADDRESS && offset <= MBI_STATUS);
}

}  // namespace

std::uint32_t Rel402xAdapter::Window::read(std::uint32_t offset, unsigned width)
{
    switch (block_) {
    case Block::Config: return adapter_.readConfig(offset, width);
    case Block::Mailbox: return adapter_.readMailbox(offset, width);
    case Block::CommandPort: return adapter_.readCommandPort(offset, width);
    }
    return widthMask(width);
}

void Rel402xAdapter::Window::write(std::uint32_t offset, unsigned width, std::uint32_t value)
{
    switch (block_) {
    case Block::Config: adapter_.writeConfig(offset, width, value); return;
    case Block::Mailbox: adapter_.writeMailbox(offset, width, value); return;
    case Block::CommandPort: adapter_.writeCommandPort(offset, width, value); return;
    }
}

Rel402xAdapter::Rel402xAdapter(Machine& machine, Rel402xConfig config)
    : machine_(machine),
      config_(std::move(config)),
      engine_(machine, config_.name + ".scsi", static_cast<std::uint8_t>(config_.jumper2 & 0x07)),
      events_(machine.clock()),
      outsideEvents_(machine.clock()),
      configWindow_(*this, Block::Config),
      mailboxWindow_(*this, Block::Mailbox),
      commandPortWindow_(*this, Block::CommandPort)
{
    const std::uint32_t slot = config_.slotBase;
    if (slot != 0x1000 && slot != 0x2000 && slot != 0x3000 && slot != 0x4000) {
        throw std::invalid_argument(config_.name + ": slot base " + hexText(slot) +
                                    " is not one of 0x1000, 0x2000, 0x3000, 0x4000");
    }

    AddressSpace& io = machine_.io();
    try {
        io.attach(slot + kConfigBlock, kConfigBlockLength, configWindow_, eisaIoCycles(), config_.name + ".config");
        io.attach(slot + kMailboxBlock, kMailboxBlockLength, mailboxWindow_, eisaIoCycles(), config_.name + ".mailbox");
        // When the jumper selects no base, the board can still be identified through its slot
        // registers, but it has no port to receive a start byte.
        if (const auto base = commandPortBase()) {
            io.attach(*base, kCommandPortLength, commandPortWindow_, eisaIoCycles(), config_.name + ".command");
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the windows have to be taken
        // out here. Otherwise the address space would go on routing accesses to a destroyed
        // object.
        io.detach(configWindow_);
        io.detach(mailboxWindow_);
        io.detach(commandPortWindow_);
        throw;
    }
    line_.connect(machine_.interrupts(), interruptLevel());

    const Rel402xMailboxContents& initial = config_.powerOnMailbox;
    setMailboxLong(MBO_ADDRESS, initial.mboAddress);
    mailbox_[MBO_STATUS] = initial.mboStatus;
    mailbox_[HID0] = config_.hid0;
    mailbox_[HID1] = config_.hid1;
    setMailboxLong(MBI_ADDRESS, initial.mbiAddress);
    mailbox_[MBI_STATUS] = initial.mbiStatus;

    // Power-on counts as a reset that has just completed.
    const Rel402xFaults& faults = config_.faults;
    ready_ = !faults.neverReady;
    resetOk_ = ready_ && !faults.resetOkMissing;
    // A fault due after zero starts must be armed here: takeOutgoingMailbox() compares after
    // counting, when the count is already at least 1.
    if (faults.stuckCommandPort && faults.stuckCommandPort->afterStarts == 0) {
        stuckUntil_ = saturatingAdd(machine_.clock().now(), faults.stuckCommandPort->duration);
    }
    for (const Rel402xInjectedHostStatus& injected : faults.hostStatuses) {
        engine_.injectHostStatus(injected.target, injected.hostStatus, injected.count);
    }
    for (SimTime at : faults.scsiBusResetsAt) scsiResetAt(at);
    for (SimTime at : faults.spuriousInterruptsAt) {
        outsideEvents_.at(at, [this] { raiseSpuriousInterrupt(kSpuriousPulse); });
    }
}

Rel402xAdapter::~Rel402xAdapter()
{
    AddressSpace& io = machine_.io();
    io.detach(configWindow_);
    io.detach(mailboxWindow_);
    io.detach(commandPortWindow_);
}

void Rel402xAdapter::attach(std::uint8_t target, std::uint8_t lun, scsi::LogicalUnit& unit)
{
    engine_.attach(target, lun, unit);
}

void Rel402xAdapter::injectHostStatus(std::uint8_t target, std::uint8_t hostStatus, unsigned count)
{
    engine_.injectHostStatus(target, hostStatus, count);
}

// Bus resets by another initiator and line glitches happen whatever the board does, so a
// soft reset leaves them pending.
void Rel402xAdapter::scsiResetAt(SimTime at)
{
    outsideEvents_.at(at, [this] { externalBusReset(); });
}

void Rel402xAdapter::raiseSpuriousInterrupt(SimTime duration)
{
    // The glitch is kept apart from flags_, so the line can be active while INTERRUPT_FLAGS reads
    // zero, and an acknowledge does not end the pulse.
    glitch_ = true;
    updateInterrupt();
    outsideEvents_.after(duration, [this] {
        glitch_ = false;
        updateInterrupt();
    });
}

// One jumper byte carries two settings: bits 6 and 7 pick the interrupt and bits 0 to 2 the SCSI
// ID. The value 0x87 gives table entry 2 and ID 7.
unsigned Rel402xAdapter::interruptLevel() const { return kIrqTable[(config_.jumper2 >> 6) & 0x03]; }

std::uint8_t Rel402xAdapter::scsiId() const { return config_.jumper2 & 0x07; }

std::optional<std::uint32_t> Rel402xAdapter::commandPortBase() const
{
    // The three bits can hold a larger index than the table has entries; such a setting yields no
    // port instead of a read past the table.
    const unsigned index = config_.jumper1 & 0x07;
    if (index >= kIoBaseTable.size()) return std::nullopt;
    return kIoBaseTable[index];
}

// Takes the state directly and not through the windows, so looking at the board does not count as
// a guest error. The status is worked out for the current clock time.
Rel402xRegisters Rel402xAdapter::registers() const
{
    Rel402xRegisters r;
    r.mboAddress = mailboxLong(MBO_ADDRESS);
    r.mboStatus = mailbox_[MBO_STATUS];
    r.mbiAddress = mailboxLong(MBI_ADDRESS);
    r.mbiStatus = mailbox_[MBI_STATUS];
    r.status = statusRegister();
    r.interruptFlags = flags_;
    return r;
}

// ---- Configuration block -------------------------------------------------------------

std::uint32_t Rel402xAdapter::readConfig(std::uint32_t offset, unsigned width)
{
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const std::uint32_t at = offset + i;
        // Each byte of a wide read is looked up on its own. An unused one reads as 0xFF and is
        // reported with its own offset, while its neighbours still return their values.
        std::uint8_t byte = 0xFF;
        switch (at) {
        // Any EISA driver scanning the slots for its own board reads these.
        case EISA_ID_0: byte = config_.hid0; break;
        case EISA_ID_1: byte = config_.hid1; break;
        case EISA_PRODUCT: byte = kEisaProduct; break;
        case EISA_REVISION: byte = kEisaRevision; break;
        case JUMPER_1: byte = config_.jumper1; break;
        case JUMPER_2: byte = config_.jumper2; break;
        default: guestError("read of an unused configuration register", Block::Config, at, 0xFF, 1); break;
        }
        value |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    return value;
}

void Rel402xAdapter::writeConfig(std::uint32_t offset, unsigned width, std::uint32_t value)
{
    guestError("write to the read-only configuration block", Block::Config, offset, value, width);
}

// ---- Mailbox block ---------------------------------------------------------------------

std::uint32_t Rel402xAdapter::readMailbox(std::uint32_t offset, unsigned width)
{
    // A read of the wrong size is reported but still answered, whereas a write of the wrong size
    // is dropped.
    if (!isWholeMailboxRegister(offset, width)) {
        guestError("mailbox-block read that is not one whole register", Block::Mailbox, offset, 0, width);
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const std::uint32_t at = offset + i;
        const std::uint8_t byte = at < mailbox_.size() && isMailboxRegisterByte(at) ? mailbox_[at] : 0;
        value |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    return value;
}

void Rel402xAdapter::writeMailbox(std::uint32_t offset, unsigned width, std::uint32_t value)
{
    // A part of a 32-bit address could be taken by the firmware half-written.
    if (!isWholeMailboxRegister(offset, width)) {
        guestError("mailbox-block write that is not one whole register (ignored)", Block::Mailbox, offset, value,
                   width);
        return;
    }
    switch (offset) {
    case HID0:
    case HID1: guestError("write to a read-only ID register", Block::Mailbox, offset, value, width); return;
    case MBI_STATUS:
        if (value != MBI_FREE) {
            guestError("MBI_STATUS written with a code other than MBI_FREE", Block::Mailbox, offset, value, width);
            return;
        }
        mailbox_[MBI_STATUS] = MBI_FREE;
        // Freeing the mailbox is what lets the next queued result out; acknowledging the interrupt
        // does not. The test makes a second write of MBI_FREE do nothing.
        if (mbiFull_) {
            mbiFull_ = false;
            schedulePosting();
        }
        return;
    case MBO_STATUS: mailbox_[MBO_STATUS] = static_cast<std::uint8_t>(value); return;
    default: setMailboxLong(offset, value); return;  // MBO_ADDRESS, MBI_ADDRESS
    }
}

std::uint32_t Rel402xAdapter::mailboxLong(std::uint32_t offset) const { return littleEndian32(&mailbox_[offset]); }

void Rel402xAdapter::setMailboxLong(std::uint32_t offset, std::uint32_t value)
{
    putLittleEndian32(&mailbox_[offset], value);
}

// ---- Command port ----------------------------------------------------------------------

bool Rel402xAdapter::commandBusy() const
{
    // Two separate causes keep the port busy: the digest time after a start byte and an injected
    // fault. The fault's end time is exclusive, so at exactly that moment the port is free again.
    return digesting_ || (stuckUntil_ && machine_.clock().now() < *stuckUntil_);
}

std::uint8_t Rel402xAdapter::statusRegister() const
{
    // A board that is not ready shows no bits at all, so a clear busy bit means something only
    // together with STATUS_READY.
    if (!ready_) return 0;
    std::uint8_t status = STATUS_READY;
    if (resetOk_) status |= STATUS_RESET_OK;
    if (commandBusy()) status |= STATUS_COMMAND_BUSY;
    return status;
}

std::uint32_t Rel402xAdapter::readCommandPort(std::uint32_t offset, unsigned width)
{
    // A wide access is reported and then served as a byte access at its first offset. Reading
    // INTERRUPT_FLAGS changes nothing; the flags go away through an acknowledge or a soft reset.
    if (width != 1) guestError("command port read wider than a byte", Block::CommandPort, offset, 0, width);
    switch (offset) {
    case STATUS_CONTROL: return statusRegister();
    case COMMAND:
        guestError("read of COMMAND_REGISTER with no byte offered", Block::CommandPort, offset, 0, width);
        return 0;
    case INTERRUPT_FLAGS: return flags_;
    default: guestError("read of the unused command-port byte", Block::CommandPort, offset, 0xFF, width); return 0xFF;
    }
}

void Rel402xAdapter::writeCommandPort(std::uint32_t offset, unsigned width, std::uint32_t value)
{
    if (width != 1) guestError("command port write wider than a byte", Block::CommandPort, offset, value, width);
    const auto byte = static_cast<std::uint8_t>(value);
    switch (offset) {
    case STATUS_CONTROL: writeControl(byte); return;
    case COMMAND: writeCommand(byte); return;
    case INTERRUPT_FLAGS:
        guestError("write to the read-only INTERRUPT_FLAGS", Block::CommandPort, offset, byte, width);
        return;
    default: guestError("write to the unused command-port byte", Block::CommandPort, offset, byte, width); return;
    }
}

void Rel402xAdapter::writeControl(std::uint8_t value)
{
    if (value & ~(CONTROL_SOFT_RESET | CONTROL_ACK_INTERRUPT)) {
        guestError("CONTROL_REGISTER written with undefined bits", Block::CommandPort, STATUS_CONTROL, value, 1);
    }
    // The reset bit wins when both are set. Nothing is lost, because softReset() clears the flags
    // and updates the line itself.
    if (value & CONTROL_SOFT_RESET) {
        softReset();
        return;
    }
    if (value & CONTROL_ACK_INTERRUPT) {
        // Clears all flags together, including one that was set after the host last read the
        // register.
        flags_ = 0;
        updateInterrupt();
    }
}

void Rel402xAdapter::writeCommand(std::uint8_t value)
{
    if (!ready_ || resetting_) {
        guestError("command byte while the adapter is not ready", Block::CommandPort, COMMAND, value, 1);
        return;
    }
    if (commandBusy()) {
        guestError("command byte while STATUS_COMMAND_BUSY is set (lost)", Block::CommandPort, COMMAND, value, 1);
        return;
    }
    if (value != COMMAND_START) {
        guestError("unknown adapter command", Block::CommandPort, COMMAND, value, 1);
        return;
    }
    // The mailbox is read only when the digest time is over, so the host must leave its entry
    // alone until MBO_STATUS returns to MBO_FREE.
    digesting_ = true;
    // STATUS_RESET_OK therefore shows only between a reset and the first start byte accepted after
    // it.
    resetOk_ = false;
    device("command-start", mailboxLong(MBO_ADDRESS), mailbox_[MBO_STATUS]);
    events_.after(kCommandDigestTime, [this] {
        digesting_ = false;
        takeOutgoingMailbox();
    });
}

// ---- Firmware --------------------------------------------------------------------------

void Rel402xAdapter::takeOutgoingMailbox()
{
    const Rel402xFaults& faults = config_.faults;
    // With a limit of 2, two starts are taken and the third leaves its entry in the mailbox. The
    // count then stays at 2, so further starts stall as well until a soft reset sets
    // mailboxFaultOver_.
    if (faults.mailboxStuckAfterStarts && !mailboxFaultOver_ &&
        counters_.startsTaken >= *faults.mailboxStuckAfterStarts) {
        device("mailbox-not-taken", mailboxLong(MBO_ADDRESS), mailbox_[MBO_STATUS]);
        return;
    }
    const std::uint8_t code = mailbox_[MBO_STATUS];
    const std::uint32_t address = mailboxLong(MBO_ADDRESS);
    if (code == MBO_FREE) {
        guestError("COMMAND_START with an empty outgoing mailbox", Block::Mailbox, MBO_STATUS, code, 1);
        return;
    }
    // Code and address have been copied, so the entry is released before the CCB is looked at and
    // the host can place the next one while this one is being fetched. An unknown code is released
    // and counted too.
    mailbox_[MBO_STATUS] = MBO_FREE;
    ++counters_.startsTaken;
    if (faults.stuckCommandPort && !stuckPortOver_ && counters_.startsTaken == faults.stuckCommandPort->afterStarts) {
        stuckUntil_ = saturatingAdd(machine_.clock().now(), faults.stuckCommandPort->duration);
    }
    switch (code) {
    case MBO_START: startCcb(address); return;
    case MBO_ABORT: abortCcb(address); return;
    default: guestError("unknown outgoing mailbox code (entry dropped)", Block::Mailbox, MBO_STATUS, code, 1); return;
    }
}

// Reads the CCB header and the scatter list in one go, builds the request and schedules its launch
// for when the fetch would be over. Changes the host makes to either of them afterwards do not
// reach the request. A CCB that is already in flight or unreadable is dropped without a posting;
// one with a bad field comes back with a host status.
void Rel402xAdapter::startCcb(std::uint32_t address)
{
    // The address is the key of inFlight_, so a second entry would overwrite the event and tag by
    // which the first can be aborted.
    if (inFlight_.count(address) != 0) {
        guestError("CCB handed over again while still in flight (dropped)", Block::Mailbox, MBO_ADDRESS, address, 4);
        return;
    }
    std::array<std::uint8_t, ccb::kHeaderBytes> header{};
    if (address == 0 || !machine_.physical().read(address, header)) {
        guestError("CCB address has no memory behind it (dropped)", Block::Mailbox, MBO_ADDRESS, address, 4);
        return;
    }

    SimTime fetch = eisaBurstCost(ccb::kHeaderBytes);
    const std::uint8_t operation = header[ccb::OperationCode];
    const std::uint8_t tld = header[ccb::TargetLunDirection];
    const std::uint8_t cdbLength = header[ccb::CdbLength];
    const std::uint32_t sdlBytes = littleEndian32(&header[ccb::DataLength]);
    const std::uint32_t sdlAddress = littleEndian32(&header[ccb::DataPointer]);

    CommandRequest request;
    // The target sits in the top three bits and the LUN in the lowest three: 0x62 means target 3,
    // LUN 2. The direction bits are tested by mask further down.
    request.target = static_cast<std::uint8_t>(tld >> 5);
    request.lun = static_cast<std::uint8_t>(tld & 0x07);

    // Holds the first objection found, in the order operation code, CDB length, scatter list. Once
    // it is set, the later checks are skipped.
    std::optional<std::uint8_t> refused;
    if (operation != ccb::CCB_OPERATION_NO_DATA && operation != ccb::CCB_OPERATION_SCATTER_GATHER) {
        refused = HOST_STATUS_INVALID_OPERATION_CODE;
    } else if (cdbLength == 0 || cdbLength > ccb::kCdbBytes) {
        refused = HOST_STATUS_INVALID_CCB_PARAMETER;
    } else {
        request.cdb.assign(header.begin() + ccb::Cdb, header.begin() + ccb::Cdb + cdbLength);
    }

    if (!refused && operation == ccb::CCB_OPERATION_SCATTER_GATHER) {
        const bool out = (tld & ccb::CCB_DIRECTION_OUT) != 0;
        const bool in = (tld & ccb::CCB_DIRECTION_IN) != 0;
        // With both direction bits or neither set, the command is not refused but passed on as
        // Unspecified.
        request.direction = out && !in   ? TransferDirection::Out
                            : in && !out ? TransferDirection::In
                                         : TransferDirection::Unspecified;
        // The length comes from the guest, so it is checked before a buffer of that size is
        // allocated. It must be a whole number of entries, or the loop below would read past the
        // end of the list.
        if (sdlBytes % ccb::kSdlEntryBytes != 0 || sdlBytes > ccb::kMaxSdlEntries * ccb::kSdlEntryBytes) {
            refused = HOST_STATUS_INVALID_CCB_PARAMETER;
        } else if (sdlBytes > 0) {
            std::vector<std::uint8_t> sdl(sdlBytes);
            if (!machine_.physical().read(sdlAddress, sdl)) {
                refused = HOST_STATUS_INVALID_CCB_PARAMETER;
            } else {
                for (std::uint32_t at = 0; at < sdlBytes; at += ccb::kSdlEntryBytes) {
                    request.sdl.push_back({littleEndian32(&sdl[at]), littleEndian32(&sdl[at + 4])});
                }
                fetch += eisaBurstCost(sdlBytes);
            }
        }
    } else if (!refused) {
        request.direction = TransferDirection::None;
    }

    InFlight& entry = inFlight_[address];
    // The sum is kept because the request is moved away, and commandDone() needs it for the
    // residual. Pieces of 4096 and 512 bytes give 4608.
    for (const SgEntry& piece : request.sdl) entry.capacity += piece.length;
    const SimTime at = machine_.clock().now() + kCcbFetchOverhead + fetch;
    // A refused CCB takes as long as its fetch and stays in inFlight_ until then, so an abort can
    // still cancel it. The engine does not get to see it.
    if (refused) {
        const std::uint8_t hostStatus = *refused;
        entry.launch = events_.at(at, [this, address, hostStatus] {
            inFlight_.erase(address);
            finishCcb(address, hostStatus, kScsiGood, std::nullopt);
        });
        return;
    }
    entry.launch = events_.at(
        at, [this, address, request = std::move(request)]() mutable { launchCommand(address, std::move(request)); });
}

void Rel402xAdapter::launchCommand(std::uint32_t address, CommandRequest request)
{
    auto it = inFlight_.find(address);
    if (it == inFlight_.end()) return;
    // Zero means that the command has left the event queue for the engine. abortCcb() and
    // dropCommandsInFlight() go by this to choose how to stop it.
    it->second.launch = 0;
    ++counters_.commandsStarted;
    device("command-launch", address, request.cdb.empty() ? 0 : request.cdb[0]);
    // A reset ends every command on the engine, so a completion always belongs to this board state.
    it->second.tag = engine_.start(
        std::move(request),
        [this, address](ScsiCommandEngine::Tag, const CommandOutcome& outcome) { commandDone(address, outcome); });
}

void Rel402xAdapter::commandDone(std::uint32_t address, const CommandOutcome& outcome)
{
    auto it = inFlight_.find(address);
    // An abort or a reset may have removed the entry already; the CCB then gets no status and no
    // further posting from here.
    if (it == inFlight_.end()) return;
    const std::uint32_t capacity = it->second.capacity;
    inFlight_.erase(it);
    std::optional<std::uint32_t> residual;
    if (outcome.hostStatus == HOST_STATUS_DATA_OVERRUN) {
        // With room for 4608 bytes and 512 moved, the residual is 4096. It stops at 0 when at
        // least as much was moved as the list holds, since the unsigned difference would wrap.
        residual = capacity > outcome.bytesMoved ? capacity - outcome.bytesMoved : 0;
    }
    finishCcb(address, outcome.hostStatus, outcome.targetStatus, residual);
}

void Rel402xAdapter::finishCcb(std::uint32_t address, std::uint8_t hostStatus, std::uint8_t targetStatus,
                               std::optional<std::uint32_t> residual)
{
    PhysicalMemory& memory = machine_.physical();
    // The two status bytes are neighbours in the CCB and go out in one write. All CCB memory is
    // written before the posting is queued, so a host woken by the interrupt finds the results in
    // place.
    const std::array<std::uint8_t, 2> statuses = {hostStatus, targetStatus};
    bool written = memory.write(address + ccb::HostStatus, statuses);
    if (residual) {
        std::uint32_t value = *residual;
        // The override serves once, and only a completion that reports a residual uses it up.
        if (config_.faults.residualOverride) {
            value = *config_.faults.residualOverride;
            config_.faults.residualOverride.reset();
        }
        std::array<std::uint8_t, 4> bytes{};
        putLittleEndian32(bytes.data(), value);
        // The write comes first in the expression so that it is carried out even when the status
        // write has failed.
        written = memory.write(address + ccb::DataLength, bytes) && written;
    }
    if (!written)
        guestError("CCB memory vanished before its status was written", Block::Mailbox, MBO_ADDRESS, address, 4);
    const bool error = hostStatus != HOST_STATUS_OK || targetStatus != kScsiGood;
    queuePosting({address, error ? MBI_ERROR : MBI_COMPLETED});
}

// Stops a command where it currently is: by cancelling its event during the fetch, or through the
// engine after launch. The CCB itself is not written; the answer is the posting alone, which
// queues behind results that are already waiting.
void Rel402xAdapter::abortCcb(std::uint32_t address)
{
    auto it = inFlight_.find(address);
    bool aborted = false;
    if (it != inFlight_.end()) {
        if (it->second.launch != 0) {
            aborted = events_.cancel(it->second.launch);
        } else {
            aborted = engine_.abort(it->second.tag);
        }
        inFlight_.erase(it);
    }
    device(aborted ? "abort-done" : "abort-not-found", address, 0);
    queuePosting({address, aborted ? MBI_ABORTED : MBI_NOT_FOUND});
}

void Rel402xAdapter::queuePosting(Posting posting)
{
    queued_.push_back(posting);
    schedulePosting();
}

void Rel402xAdapter::schedulePosting()
{
    // Called when a result is queued and when the host frees the mailbox, whichever comes last.
    // postingScheduled_ keeps it to one event at a time, and results leave in the order they were
    // queued.
    if (mbiFull_ || postingScheduled_ || queued_.empty()) return;
    postingScheduled_ = true;
    events_.after(kPostTime, [this] {
        postingScheduled_ = false;
        post();
    });
}

void Rel402xAdapter::post()
{
    if (mbiFull_ || queued_.empty()) return;
    Posting posting = queued_.front();
    queued_.pop_front();
    Rel402xFaults& faults = config_.faults;
    // Each garbled entry is spent on one posting, in order. A field it leaves unset keeps its true
    // value, and the statuses already in the CCB are not touched.
    if (garbledUsed_ < faults.garbledEntries.size()) {
        const Rel402xGarbledEntry& garbled = faults.garbledEntries[garbledUsed_++];
        if (garbled.status) posting.status = *garbled.status;
        if (garbled.address) posting.address = *garbled.address;
    }
    setMailboxLong(MBI_ADDRESS, posting.address);
    mailbox_[MBI_STATUS] = posting.status;
    // From here on further results wait in queued_ until the host writes MBI_FREE or the board is
    // reset.
    mbiFull_ = true;
    ++counters_.completionsPosted;
    flags_ |= INTERRUPT_MBI_FULL;
    if (faults.commandCompleteWithNextPost) {
        faults.commandCompleteWithNextPost = false;
        flags_ |= INTERRUPT_COMMAND_COMPLETE;
    }
    device("mbi-post", posting.address, posting.status);
    updateInterrupt();
}

// Ends the commands without a status or a posting, so the host has to learn of their loss from the
// reset itself. Results already in queued_ are left for the caller to keep or clear.
void Rel402xAdapter::dropCommandsInFlight()
{
    for (auto& [address, entry] : inFlight_) {
        if (entry.launch != 0) events_.cancel(entry.launch);
    }
    inFlight_.clear();
    engine_.busReset();
}

void Rel402xAdapter::softReset()
{
    ++counters_.softResets;
    // Also cancels the end of an earlier reset still running, so a second soft reset starts the
    // full time again.
    events_.cancelAll();
    device("soft-reset", 0, 0);
    dropCommandsInFlight();
    queued_.clear();
    // The events that would have cleared postingScheduled_ and digesting_ are cancelled. Left set,
    // they would block all later postings and keep the command port busy for good.
    postingScheduled_ = false;
    mbiFull_ = false;
    digesting_ = false;
    mailbox_[MBO_STATUS] = MBO_FREE;
    mailbox_[MBI_STATUS] = MBI_FREE;
    flags_ = 0;
    ready_ = false;
    resetOk_ = false;
    resetting_ = true;
    // A firmware restart ends a stuck command port or a stuck mailbox that has begun; one
    // that is still to come stays armed.
    if (stuckUntil_) {
        stuckUntil_.reset();
        stuckPortOver_ = true;
    }
    const auto& mailboxStuck = config_.faults.mailboxStuckAfterStarts;
    // The fault counts as begun once the limit is reached, even if no start has stalled yet. With
    // a limit of 2, a reset after the second start ends it, while one after the first leaves it
    // armed.
    if (mailboxStuck && counters_.startsTaken >= *mailboxStuck) mailboxFaultOver_ = true;
    updateInterrupt();
    events_.after(kSoftResetTime, [this] { resetDone(); });
}

void Rel402xAdapter::resetDone()
{
    resetting_ = false;
    // With neverReady the reset still ends, but the status register goes on reading 0 and start
    // bytes are rejected.
    ready_ = !config_.faults.neverReady;
    resetOk_ = ready_ && !config_.faults.resetOkMissing;
    device("reset-done", 0, statusRegister());
}

void Rel402xAdapter::externalBusReset()
{
    // Recorded before the drop, because the count of commands lost would be zero afterwards.
    device("scsi-bus-reset-seen", 0, static_cast<std::uint32_t>(inFlight_.size()));
    dropCommandsInFlight();
    // While the board is resetting or not ready, the commands are still dropped but no flag is
    // raised. Otherwise INTERRUPT_SCSI_RESET is the host's only notice, and results queued earlier
    // are still posted.
    if (!ready_ || resetting_) return;
    flags_ |= INTERRUPT_SCSI_RESET;
    updateInterrupt();
}

// The line follows a level, not an edge: it stays active until no flag is set and no glitch is
// running. Code that changes flags_ or glitch_ has to call this afterwards.
void Rel402xAdapter::updateInterrupt() { line_.set(flags_ != 0 || glitch_); }

void Rel402xAdapter::guestError(const char* what, Block block, std::uint32_t offset, std::uint32_t value,
                                unsigned width)
{
    ++counters_.guestErrors;
    // The report carries the full I/O address, not the offset in the window, so each block adds
    // its own base.
    std::uint32_t base = 0;
    switch (block) {
    case Block::Config: base = config_.slotBase + kConfigBlock; break;
    case Block::Mailbox: base = config_.slotBase + kMailboxBlock; break;
    case Block::CommandPort: base = commandPortBase().value_or(0); break;
    }
    reportGuestError(machine_.trace(), machine_.clock().now(), config_.name, what, {base + offset, value, width});
}

void Rel402xAdapter::device(const char* what, std::uint32_t address, std::uint32_t value)
{
    Trace& trace = machine_.trace();
    if (!trace.enabled()) return;
    trace.emit({machine_.clock().now(), TraceKind::Device, config_.name, what, address, value, 0, ""});
}

}  // namespace sim::boards
