// The VOK640X board's registers: compatible ports, EISA slot registers, command channel,
// resets and the interrupt line. The mailbox firmware is in v640x_firmware.cpp.
#include "sim/boards/v640x/v640x_adapter.h"
#include "sim/boards/common/guest_error.h"

#include "sim/boards/v640x/v640x_registers.h"
#include "sim/scsi/devices/direct_access_disk.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace sim::boards {

using namespace v640x;

namespace {

// Base port by configuration byte, as the two boards encode it (0: no port).
constexpr std::array<std::uint32_t, 16> kPortTable31 = {0x330, 0x334, 0x230, 0x234, 0x130, 0x134, 0,     0,
                                                        0,     0,     0x130, 0x134, 0x230, 0x234, 0x330, 0x334};
// Each port stands once here, whereas in the table above it stands twice: 0x230 is at 2 and 12
// there, but only at 4 here.
constexpr std::array<std::uint32_t, 8> kPortTable39 = {0, 0, 0x130, 0x134, 0x230, 0x234, 0x330, 0x334};

// The first configuration byte whose table entry is the port.
template <std::size_t N>
std::optional<std::uint8_t> firstEntryFor(const std::array<std::uint32_t, N>& table, std::uint32_t port)
{
    // The lowest index wins, so 0x330 in the 16-entry table gives 0 and not 14. The index itself
    // is the configuration byte.
    const auto it = std::find(table.begin(), table.end(), port);
    if (it == table.end()) return std::nullopt;
    return static_cast<std::uint8_t>(it - table.begin());
}

// The mask is bit (level - 9): level 11 gives 1 << 2 = 0x04. Level 13 has no case, so 0x10 is
// never returned; it and levels outside 9-15 give 0.
std::uint8_t interruptMaskFor(unsigned level)
{
    switch (level) {
    case 9: return 0x01;
    case 10: return 0x02;
    case 11: return 0x04;
    case 12: return 0x08;
    case 14: return 0x20;
    case 15: return 0x40;
    default: return 0x00;
    }
}

}  // namespace

// A byte-wide register file of the board (the compatible ports, the slot registers): a wider
// access is a guest error and is served as a byte access.
class V640xAdapter::ByteRegisters final : public BusDevice {
public:
    using Reader = std::uint32_t (V640xAdapter::*)(std::uint32_t offset);
    using Writer = void (V640xAdapter::*)(std::uint32_t offset, std::uint8_t value);

    // base_ serves only to turn an offset into the full port address for guest errors; the
    // handlers get the bare offset. The two messages are kept as pointers, so they must outlive
    // the object, as the string literals passed by the adapter do.
    ByteRegisters(V640xAdapter& adapter, std::uint32_t base, Reader reader, Writer writer, const char* wideRead,
                  const char* wideWrite)
        : adapter_(adapter), base_(base), reader_(reader), writer_(writer), wideRead_(wideRead), wideWrite_(wideWrite)
    {}
    std::uint32_t read(std::uint32_t offset, unsigned width) override
    {
        // The access is reported before the handler runs, so the value in the report is 0 and not
        // what the guest gets back.
        if (width != 1) adapter_.guestError(wideRead_, base_ + offset, 0, width);
        return (adapter_.*reader_)(offset);
    }
    void write(std::uint32_t offset, unsigned width, std::uint32_t value) override
    {
        // The report carries the whole value written, while the handler sees only its low byte: a
        // word write of 0x1280 acts as 0x80.
        if (width != 1) adapter_.guestError(wideWrite_, base_ + offset, value, width);
        (adapter_.*writer_)(offset, static_cast<std::uint8_t>(value));
    }

private:
    V640xAdapter& adapter_;
    std::uint32_t base_;
    Reader reader_;
    Writer writer_;
    const char* wideRead_;
    const char* wideWrite_;
};

// A port the product's table lacks and an unknown product both give nullopt, which the constructor
// turns into an exception unless the configuration names its own byte.
std::optional<std::uint8_t> V640xAdapter::configurationByteFor(std::uint8_t product, std::uint32_t port)
{
    if (product == EISA_PRODUCT_CACHING) return firstEntryFor(kPortTable31, port);
    if (product == EISA_PRODUCT_PLAIN) return firstEntryFor(kPortTable39, port);
    return std::nullopt;
}

// The initialisers read config_, since the parameter has been moved from. slotWindow() may be
// called here because config_ is declared, and so initialised, before slot_.
V640xAdapter::V640xAdapter(Machine& machine, V640xConfig config)
    : machine_(machine),
      config_(std::move(config)),
      ports_(std::make_unique<ByteRegisters>(*this, config_.basePort, &V640xAdapter::readPort, &V640xAdapter::writePort,
                                             "port read wider than a byte", "port write wider than a byte")),
      slot_(std::make_unique<ByteRegisters>(*this, slotWindow(), &V640xAdapter::readSlot, &V640xAdapter::writeSlot,
                                            "slot register read wider than a byte",
                                            "slot register write wider than a byte")),
      engine_(machine, config_.name + ".scsi", config_.scsiId),
      line_(machine.interrupts(), config_.interruptLevel),
      events_(machine.clock()),
      outsideEvents_(machine.clock())
{
    // Slot 15 puts the window at 0xFC80, still within 16-bit I/O addresses; 16 would give 0x10C80.
    if (config_.slot < 1 || config_.slot > 15) throw std::invalid_argument(config_.name + ": EISA slot must be 1-15");
    if (config_.product != EISA_PRODUCT_CACHING && config_.product != EISA_PRODUCT_PLAIN) {
        throw std::invalid_argument(config_.name + ": product byte must be 0x31 or 0x39");
    }
    // A byte given in the configuration is taken as it is and not compared with basePort, so a
    // scenario can have the slot registers name another port than the one decoded.
    if (config_.configurationByte) {
        configurationByte_ = *config_.configurationByte;
    } else if (auto byte = configurationByteFor(config_.product, config_.basePort)) {
        configurationByte_ = *byte;
    } else {
        throw std::invalid_argument(config_.name + ": no configuration byte of this board selects the base port");
    }
    // The windows are attached only after the checks above, so a refused configuration leaves
    // nothing in the I/O space.
    machine_.io().attach(config_.basePort, kPortCount, *ports_, isaIoCycles(), config_.name);
    machine_.io().attach(slotWindow(), kSlotWindowLength, *slot_, eisaIoCycles(), config_.name + ".slot");
    if (config_.faults.scsiResetAt) scsiResetAt(*config_.faults.scsiResetAt);
}

V640xAdapter::~V640xAdapter()
{
    // The I/O space was given references to objects this adapter owns, so both must be detached
    // before the members are destroyed.
    machine_.io().detach(*ports_);
    machine_.io().detach(*slot_);
}

// On the caching board a disk is hidden behind its WriteCache: the engine gets the cache in place
// of the unit. Other units, and those on the plain board, go to the engine directly and get no
// entry in caches_.
void V640xAdapter::attach(std::uint8_t target, std::uint8_t lun, scsi::LogicalUnit& unit)
{
    auto* disk = dynamic_cast<scsi::DirectAccessDisk*>(&unit);
    if (config_.product == EISA_PRODUCT_CACHING && disk != nullptr) {
        auto cache = std::make_unique<WriteCache>(unit, disk->capacityBlocks(), config_.cacheBlocks);
        engine_.attach(target, lun, *cache);
        // Moving the pointer leaves the cache at the same address, so the reference just given to
        // the engine still holds.
        caches_[{target, lun}] = std::move(cache);
    } else {
        engine_.attach(target, lun, unit);
    }
}

WriteCache* V640xAdapter::cache(std::uint8_t target, std::uint8_t lun)
{
    auto it = caches_.find({target, lun});
    return it != caches_.end() ? it->second.get() : nullptr;
}

// --- registers ---------------------------------------------------------------------------

std::uint8_t V640xAdapter::statusRegister() const
{
    const State& s = state_;
    // During the self-test the other bits are masked, whatever the rest of the state says.
    if (s.resetting) return STATUS_SELF_TEST;
    std::uint8_t value = 0;
    if (s.diagnosticFailed) {
        // The firmware still talks on the command port, but never calls itself ready.
        value |= STATUS_DIAGNOSTIC_FAILED;
    } else {
        // COMMAND_BUSY does not take READY away: while the first byte of a command is digested
        // after power-on, STATUS reads 0x10 | 0x20 | 0x08 = 0x38. With reply bytes queued READY
        // goes, giving 0x24.
        if (!s.collecting && s.reply.empty()) value |= STATUS_READY;
        if (s.resetOk) value |= STATUS_RESET_OK;
    }
    if (s.commandBusy || commandPortStuck()) value |= STATUS_COMMAND_BUSY;
    // A reply held back by a fault still sits in the queue, so neither DATA_READY nor READY shows
    // and the host sees a command that never finishes.
    if (!s.reply.empty() && !replyWithheld()) value |= STATUS_DATA_READY;
    if (s.invalidCommand) value |= STATUS_INVALID_COMMAND;
    return value;
}

std::uint8_t V640xAdapter::interruptFlags() const
{
    // INTERRUPT_ANY is added on reading and not stored, so state_.flags holds causes alone and can
    // be tested against 0.
    return state_.flags != 0 ? static_cast<std::uint8_t>(state_.flags | INTERRUPT_ANY) : 0;
}

std::uint32_t V640xAdapter::readPort(std::uint32_t offset)
{
    switch (offset) {
    case STATUS_CONTROL: return statusRegister();
    case COMMAND: {
        if (state_.reply.empty() || replyWithheld()) {
            guestError("reply read with no reply byte waiting", config_.basePort + offset, 0, 1);
            return 0;
        }
        const std::uint8_t byte = state_.reply.front();
        state_.reply.pop_front();
        ++state_.repliesGiven;
        // Taking the last reply byte is what completes the command: the interrupt cause rises here
        // and not when the reply was queued.
        if (state_.reply.empty()) commandCompleted();
        return byte;
    }
    case INTERRUPT_FLAGS: return interruptFlags();
    default: guestError("read of the unused port", config_.basePort + offset, 0xFF, 1); return 0xFF;
    }
}

void V640xAdapter::writePort(std::uint32_t offset, std::uint8_t value)
{
    switch (offset) {
    case STATUS_CONTROL:
        // One write does one action, the strongest asked for: 0xA0 is a hard reset and its
        // acknowledge bit is ignored.
        if ((value & CONTROL_HARD_RESET) != 0) {
            reset(true);
        } else if ((value & CONTROL_SOFT_RESET) != 0) {
            reset(false);
        } else if ((value & CONTROL_ACK_INTERRUPT) != 0) {
            acknowledge();
        }
        // Undefined bits do not stop the action; it has already been carried out when they are
        // reported.
        if ((value & ~(CONTROL_HARD_RESET | CONTROL_SOFT_RESET | CONTROL_ACK_INTERRUPT)) != 0) {
            guestError("undefined control bits written", config_.basePort + offset, value, 1);
        }
        return;
    case COMMAND: commandByte(value); return;
    case INTERRUPT_FLAGS:
        guestError("write to the read-only interrupt flags", config_.basePort + offset, value, 1);
        return;
    default: guestError("write to the unused port", config_.basePort + offset, value, 1); return;
    }
}

std::uint32_t V640xAdapter::readSlot(std::uint32_t offset)
{
    // The products decode different configuration registers. A register belonging to the other
    // product breaks out of the switch and ends as an undefined read.
    const bool caching = config_.product == EISA_PRODUCT_CACHING;
    switch (offset) {
    case EISA_ID_0: return EISA_MANUFACTURER0;
    case EISA_ID_1: return EISA_MANUFACTURER1;
    case EISA_PRODUCT: return config_.product;
    case EISA_REVISION: return EISA_REVISION_VALUE;
    case EISA_CONFIG_CONTROL:
        // The ready bit comes from slotReady alone; writeSlot() strips it from slotControl, so the
        // host cannot fake it by writing it.
        if (caching) return state_.slotControl | (state_.slotReady ? EISA_CONFIG_READY : 0);
        break;
    case EISA_CONFIG_BYTE_31:
        // Nothing is latched before the handshake says so: the data lines float.
        if (caching) return state_.slotReady ? configurationByte_ : 0xFF;
        break;
    case EISA_CONFIG_BYTE_39:
        if (!caching) return configurationByte_;
        break;
    default: break;
    }
    guestError("read of an undefined slot register", slotWindow() + offset, 0xFF, 1);
    return 0xFF;
}

void V640xAdapter::writeSlot(std::uint32_t offset, std::uint8_t value)
{
    if (config_.product == EISA_PRODUCT_CACHING) {
        switch (offset) {
        case EISA_CONFIG_CONTROL:
            state_.slotControl = value & static_cast<std::uint8_t>(~EISA_CONFIG_READY);
            // Only the exact request value opens the handshake and only 0 closes it. Other values
            // are stored for read-back and leave both flags as they were.
            if (value == EISA_CONFIG_REQUEST) {
                state_.slotRequested = true;
            } else if (value == 0) {
                state_.slotRequested = false;
                state_.slotReady = false;
            }
            return;
        case EISA_CONFIG_START:
            // A start with no open request is ignored without a guest error.
            if (value == 1 && state_.slotRequested && !config_.faults.slotConfigNeverReady) {
                outsideEvents_.after(config_.slotConfigTime, [this] {
                    // The request is looked at again because the host may have written 0, or a
                    // reset may have replaced state_, during the wait; resets do not cancel
                    // outsideEvents_.
                    if (state_.slotRequested) state_.slotReady = true;
                });
            }
            return;
        case EISA_CONFIG_DONE: return;
        default: break;
        }
    }
    guestError("write to a read-only or undefined slot register", slotWindow() + offset, value, 1);
}

// --- command channel ---------------------------------------------------------------------

void V640xAdapter::commandByte(std::uint8_t value)
{
    State& s = state_;
    if (s.resetting) {
        guestError("command byte written during a reset", config_.basePort + COMMAND, value, 1);
        return;
    }
    if (s.commandBusy || commandPortStuck()) {
        guestError("command byte written while COMMAND_BUSY", config_.basePort + COMMAND, value, 1);
        return;
    }
    s.commandBusy = true;
    // Counted when taken, not when digested. With commandBytesBeforeStuck at 3, the third byte is
    // still digested, but the port stays busy from then on.
    ++s.commandBytesTaken;
    // The collecting test keeps a mailbox parameter that happens to equal the command code from
    // being given the longer setup time.
    const bool opensMailboxSetup = !s.collecting && value == COMMAND_INITIALIZE_MAILBOX;
    events_.after(opensMailboxSetup ? config_.mailboxSetupTime : config_.commandByteTime, [this, value] {
        state_.commandBusy = false;
        // COMMAND_BUSY kept further bytes out since this one was taken, so collecting still has
        // the value it had then.
        if (state_.collecting) {
            state_.parameters.push_back(value);
            if (state_.parameters.size() == kInitializeMailboxParameters) finishMailboxCommand();
        } else {
            startCommand(value);
        }
    });
}

void V640xAdapter::startCommand(std::uint8_t code)
{
    State& s = state_;
    // An earlier invalid mark lasts until the next command byte is digested, so the host can read
    // it after the interrupt.
    s.invalidCommand = false;
    s.command = code;
    switch (code) {
    case COMMAND_START:
        if (!s.mailboxReady) {
            guestError("START before the mailboxes were initialised", config_.basePort + COMMAND, code, 1);
            s.invalidCommand = true;
            commandCompleted();
            return;
        }
        // The command is swallowed silently: no scan, no guest error and no completion interrupt.
        if (config_.faults.ignoreStart) return;
        events_.after(config_.mailboxScanTime, [this] { scanOutgoing(); });
        return;
    case COMMAND_GET_CONFIGURATION:
        // Restarting the count here makes the replyBytesGiven fault apply to each reply anew.
        s.repliesGiven = 0;
        // Channel 5 gives 1 << 5 = 0x20; the & 7 keeps the shift within a byte. A mask set in the
        // configuration replaces the derived one.
        s.reply.push_back(config_.dmaChannelMask.value_or(static_cast<std::uint8_t>(1u << (config_.dmaChannel & 7))));
        s.reply.push_back(config_.interruptMask.value_or(interruptMaskFor(config_.interruptLevel)));
        s.reply.push_back(config_.scsiId);
        return;
    case COMMAND_INITIALIZE_MAILBOX:
        s.collecting = true;
        s.parameters.clear();
        return;
    default:
        guestError("unknown adapter command", config_.basePort + COMMAND, code, 1);
        s.invalidCommand = true;
        commandCompleted();
        return;
    }
}

void V640xAdapter::finishMailboxCommand()
{
    State& s = state_;
    s.collecting = false;
    const unsigned count = s.parameters[0];
    // The parameter bytes 04 00 10 08 00 mean 4 entries at 0x00081000.
    const std::uint32_t address =
        static_cast<std::uint32_t>(s.parameters[1]) | (static_cast<std::uint32_t>(s.parameters[2]) << 8) |
        (static_cast<std::uint32_t>(s.parameters[3]) << 16) | (static_cast<std::uint32_t>(s.parameters[4]) << 24);
    // The read only finds out whether memory backs the whole area, hence the factor 2 for outgoing
    // and incoming entries; the bytes are discarded.
    std::vector<std::uint8_t> probe(2 * count * kMailboxEntryBytes);
    if (count == 0 || !machine_.physical().read(address, probe)) {
        guestError("mailbox area in memory nobody backs, or a count of 0", address, count);
        s.invalidCommand = true;
        // A failed setup also withdraws an earlier good one, so START is refused until a new setup
        // succeeds.
        s.mailboxReady = false;
    } else {
        s.mailboxReady = true;
        s.mailboxBase = address;
        s.mailboxCount = count;
        s.nextIncoming = 0;
        s.resetOk = false;
        device("mailboxes-initialized", address, count);
    }
    commandCompleted();
}

void V640xAdapter::commandCompleted()
{
    // The cause is ORed in, so other causes still waiting for an acknowledge are kept.
    state_.flags |= INTERRUPT_COMMAND_COMPLETE;
    updateInterrupt();
}

// --- resets and interrupt ----------------------------------------------------------------

void V640xAdapter::reset(bool hard)
{
    // Pending firmware steps go first, since they would otherwise run against the records cleared
    // below. This also drops the end of an earlier reset still in its self-test, so a second reset
    // starts the wait afresh.
    events_.cancelAll();
    for (auto& [address, active] : active_) {
        // The engine's tags are known only from active_, so the aborts must come before the clear.
        // Tag 0 means the engine never got the command.
        if (active.tag != 0) engine_.abort(active.tag);
        if (active.setup != 0) events_.cancel(active.setup);
    }
    active_.clear();
    toPost_.clear();
    held_.clear();
    // The caching board saves what it holds before it lets go of its units.
    for (auto& [unit, cache] : caches_) cache->writeBack();
    if (hard) engine_.busReset();

    // The spurious line is a disturbance from outside, ended by its own timer in outsideEvents_,
    // so it outlives the reset.
    const bool spurious = state_.spurious;
    state_ = State{};
    state_.spurious = spurious;
    state_.resetting = true;
    // Needed because a fresh State starts with resetOk true, as at power-on.
    state_.resetOk = false;
    updateInterrupt();
    device(hard ? "hard-reset" : "soft-reset");

    const bool fails = hard ? config_.faults.neverReadyAfterHardReset : config_.faults.neverReadyAfterSoftReset;
    const bool noResetOk = !hard && config_.faults.noResetOkAfterSoftReset;
    // This must be scheduled after cancelAll() above, or the self-test would never end. The fault
    // settings are captured now, so changing them during the self-test does not alter its outcome.
    events_.after(hard ? config_.hardResetTime : config_.softResetTime, [this, fails, noResetOk] {
        state_.resetting = false;
        state_.diagnosticFailed = fails;
        state_.resetOk = !fails && !noResetOk;
    });
}

bool V640xAdapter::commandPortStuck() const
{
    const V640xFaults& faults = config_.faults;
    return faults.commandPortStuckBusy ||
           (faults.commandBytesBeforeStuck && state_.commandBytesTaken >= *faults.commandBytesBeforeStuck);
}

bool V640xAdapter::replyWithheld() const
{
    const V640xFaults& faults = config_.faults;
    // With replyBytesGiven at 1, GET CONFIGURATION yields its first byte and the other two stay
    // queued.
    return faults.noReplyByte || (faults.replyBytesGiven && state_.repliesGiven >= *faults.replyBytesGiven);
}

void V640xAdapter::acknowledge()
{
    ++acknowledgements_;
    // All causes are cleared at once, whichever the host had seen.
    state_.flags = 0;
    updateInterrupt();
    events_.after(config_.resignalTime, [this] { resignal(); });
}

// The line follows the stored state, so every change to flags or spurious must be followed by this
// call. A spurious assertion leaves INTERRUPT_FLAGS unchanged.
void V640xAdapter::updateInterrupt() { line_.set((state_.flags & INTERRUPT_CAUSES) != 0 || state_.spurious); }

void V640xAdapter::scsiResetAt(SimTime at)
{
    // Scheduled outside the firmware's events, so a board reset before that time does not cancel
    // it.
    outsideEvents_.at(at, [this] { scsiResetSeen(); });
}

void V640xAdapter::raiseSpuriousInterrupt(SimTime duration)
{
    state_.spurious = true;
    updateInterrupt();
    outsideEvents_.after(duration, [this] {
        state_.spurious = false;
        updateInterrupt();
    });
}

// Slot 3 gives 0x3000 + 0xC80 = 0x3C80.
std::uint32_t V640xAdapter::slotWindow() const { return config_.slot * 0x1000 + kSlotWindowOffset; }

void V640xAdapter::guestError(const char* what, std::uint32_t address, std::uint32_t value, unsigned width)
{
    // The count rises whether or not tracing is on.
    ++guestErrors_;
    reportGuestError(machine_.trace(), machine_.clock().now(), config_.name, what, {address, value, width});
}

void V640xAdapter::device(const char* what, std::uint32_t address, std::uint32_t value)
{
    Trace& trace = machine_.trace();
    if (!trace.enabled()) return;
    trace.emit({machine_.clock().now(), TraceKind::Device, config_.name, what, address, value, 0, ""});
}

}  // namespace sim::boards
