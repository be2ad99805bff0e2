// The Rel-402x bus-master SCSI host adapter.
//
// What it models: the board in one EISA-style slot, as the host reaches it through I/O
// space (EISA I/O cycles for every access):
//   - slot + 0xC80..0xC8F: the configuration block; the slot's EISA product id at +0xC80..
//     0xC83 (the manufacturer code of the ID bytes, product 0x40, revision 0x01), which any
//     EISA driver scanning the slots may read; JUMPER_1 (+0xC85) and JUMPER_2 (+0xC86) read
//     back the jumpers of the configuration, whole bytes;
//   - slot + 0xCD0..0xCDF: the mailbox block; MBO_ADDRESS (32 bits), MBO_STATUS, the ID bytes
//     HID0 0x55 / HID1 0x96, MBI_ADDRESS (32 bits), MBI_STATUS; each register is reached
//     only whole, at its own width: any other access is a guest error (a write changes
//     nothing, a read is served byte lane by byte lane, unused bytes reading 0);
//   - the four-byte command port at the base JUMPER_1 bits 2..0 select: STATUS_REGISTER /
//     CONTROL_REGISTER, COMMAND_REGISTER, INTERRUPT_FLAGS;
//   - the firmware: COMMAND_START keeps STATUS_COMMAND_BUSY set while the byte is digested
//     (kCommandDigestTime), then the firmware takes the outgoing mailbox (MBO_STATUS back to
//     MBO_FREE). For MBO_START it fetches the CCB and its SDL by bus-master access and runs
//     the command through the shared ScsiCommandEngine, several logical units at once. For
//     MBO_ABORT it ends the named CCB if still in flight (MBI_ABORTED) or answers
//     MBI_NOT_FOUND. On completion it writes HostStatus, TargetStatus and, for a data
//     overrun/underrun, the residual into DataLength, then posts the CCB in the incoming
//     mailbox and raises INTERRUPT_MBI_FULL. Further completions wait in a queue until the
//     driver frees the mailbox (MBI_STATUS written 0); then the next is posted and the
//     interrupt raised again;
//   - the interrupt line: the level JUMPER_2 bits 7..6 select (10, 11, 12, 15), asserted
//     while any interrupt flag is latched.
//
// What it leaves out: adapter commands other than COMMAND_START (no byte is ever offered
// in COMMAND_REGISTER, so STATUS_DATA_READY stays clear), the board's BIOS, DMA channels,
// the EISA configuration (enable) registers, tagged queuing, linked commands.
//
// Choices where the board's documentation is silent:
//   - Power-on counts as a reset: STATUS_READY | STATUS_RESET_OK. STATUS_RESET_OK reports
//     the last reset only until the next command byte is taken, so a board that is running
//     requests reads STATUS_READY alone (plus STATUS_COMMAND_BUSY while digesting).
//   - CONTROL_SOFT_RESET: the board drops every command in flight and every queued
//     completion, resets its SCSI bus (the units see a bus reset), frees both mailboxes
//     (MBO_STATUS and MBI_STATUS read 0; the address registers keep their values), clears
//     the interrupt flags and reads 0 in STATUS_REGISTER for kSoftResetTime (200 ms, within
//     the half second the driver waits), then STATUS_READY | STATUS_RESET_OK. Its own reset
//     does not raise INTERRUPT_SCSI_RESET. The firmware forgets every CCB it held, so a
//     completion posted before the reset never reaches the host after it.
//   - CONTROL_ACK_INTERRUPT clears every latched flag and drops the line; the incoming
//     mailbox stays full until the driver writes MBI_STATUS 0, and no new interrupt comes
//     for the entry it holds.
//   - A command that ends with host status 0 and a target status other than GOOD (CHECK
//     CONDITION, BUSY, ...) is posted as MBI_ERROR with host status 0, as is any host status
//     other than 0; only GOOD with host status 0 is MBI_COMPLETED.
//   - DataLength after a data overrun/underrun (host status 0x12) holds the bytes of the
//     host buffer that did not move: 0 for an overrun, the shortfall for an underrun.
//   - An aborted CCB keeps the status bytes it was handed over with (the target gave none).
//   - A bus reset by another initiator ends every command in flight without a completion
//     (the firmware loses their SCSI state); completions already queued are still posted;
//     INTERRUPT_SCSI_RESET is raised.
//   - A CCB the firmware cannot read, or one handed over again while in flight, is dropped
//     (guest error). A CCB with an operation code other than 0 and 2 ends with host status
//     0x16; a CDB length of 0 or more than 12, an SDL length that is not a whole number of
//     entries or longer than 17 entries, or an SDL out of memory end with host status 0x1A.
//   - Both direction bits set, or none with operation code 2: the target decides the
//     direction. Operation code 0: no data; a target that wants data gets an overrun.
//   - JUMPER_1 bits 2..0 of 6 or 7 select no base: the board has no command port then.
//   - Firmware times: kCommandDigestTime (2 us) per command byte, kCcbFetchOverhead (5 us)
//     plus the EISA burst for the CCB and its SDL before the command reaches the SCSI bus,
//     kPostTime (2 us) from a completion (or a freed mailbox) to the next post.
//   - Faults (rel402x_config.h): a stuck command port or a stuck outgoing mailbox begins
//     once the configured number of starts has been taken and is ended by a soft reset
//     (the firmware restarts); garbled entries replace the status and/or address of the next
//     posts, and the CCB they stood for is lost; injected host statuses are the engine's.
//
// Guest mistakes (writes to read-only registers, accesses to unused offsets, a command
// byte while busy or not ready, an unknown command or mailbox code, MBI_STATUS written
// with anything but 0) are trace GuestError events with the access's address, value and
// width, and counted; none stops the model.
#pragma once

#include "sim/boards/common/model_events.h"
#include "sim/boards/busmaster/scsi_command_engine.h"
#include "sim/boards/v7160/rel402x_config.h"
#include "sim/machine/bus_device.h"
#include "sim/machine/interrupts.h"
#include "sim/machine/machine.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace sim::boards {

// The registers as they stand, read without bus cycles or side effects (for tests).
struct Rel402xRegisters {
    std::uint32_t mboAddress = 0;
    std::uint8_t mboStatus = 0;
    std::uint32_t mbiAddress = 0;
    std::uint8_t mbiStatus = 0;
    std::uint8_t status = 0;
    std::uint8_t interruptFlags = 0;
};

struct Rel402xCounters {
    std::uint64_t startsTaken = 0;  // outgoing mailbox entries the firmware took
    std::uint64_t commandsStarted = 0;  // CCBs handed to the SCSI engine
    std::uint64_t completionsPosted = 0;  // entries posted in the incoming mailbox
    std::uint64_t softResets = 0;
    std::uint64_t guestErrors = 0;
};

class Rel402xAdapter {
public:
    // Firmware timing.
    static constexpr SimTime kCommandDigestTime = 2 * kMicrosecond;
    static constexpr SimTime kCcbFetchOverhead = 5 * kMicrosecond;  // plus the bus-master fetch
    static constexpr SimTime kPostTime = 2 * kMicrosecond;  // status write-back and post
    static constexpr SimTime kSoftResetTime = 200 * kMillisecond;
    static constexpr SimTime kSpuriousPulse = 1 * kMicrosecond;

    // Throws std::invalid_argument for a slot base other than 0x1000..0x4000 or for windows
    // that collide with another device's.
    Rel402xAdapter(Machine& machine, Rel402xConfig config);
    ~Rel402xAdapter();
    Rel402xAdapter(const Rel402xAdapter&) = delete;
    Rel402xAdapter& operator=(const Rel402xAdapter&) = delete;

    // Puts a logical unit on the adapter's SCSI bus.
    void attach(std::uint8_t target, std::uint8_t lun, scsi::LogicalUnit& unit);

    // Faults that can also be given while running.
    void injectHostStatus(std::uint8_t target, std::uint8_t hostStatus, unsigned count);
    // Fault: another initiator resets the SCSI bus at that time.
    void scsiResetAt(SimTime at);
    // Fault: the line rises for `duration` with no flag set.
    void raiseSpuriousInterrupt(SimTime duration);
    Rel402xFaults& faults() { return config_.faults; }

    const Rel402xConfig& config() const { return config_; }
    unsigned interruptLevel() const;
    std::uint8_t scsiId() const;
    std::optional<std::uint32_t> commandPortBase() const;
    Rel402xRegisters registers() const;
    const Rel402xCounters& counters() const { return counters_; }
    std::size_t commandsInFlight() const { return inFlight_.size(); }
    std::size_t completionsQueued() const { return queued_.size(); }
    ScsiCommandEngine& engine() { return engine_; }

private:
    enum class Block : std::uint8_t { Config, Mailbox, CommandPort };

    // One window of the board in I/O space.
    class Window : public BusDevice {
    public:
        Window(Rel402xAdapter& adapter, Block block) : adapter_(adapter), block_(block) {}
        std::uint32_t read(std::uint32_t offset, unsigned width) override;
        void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;

    private:
        Rel402xAdapter& adapter_;
        Block block_;
    };

    struct InFlight {
        ScsiCommandEngine::Tag tag = 0;  // 0 while the fetch is still under way
        Clock::EventId launch = 0;  // the engine start after the fetch
        std::uint32_t capacity = 0;  // bytes the SDL holds
    };

    struct Posting {
        std::uint32_t address = 0;
        std::uint8_t status = 0;
    };

    std::uint32_t readConfig(std::uint32_t offset, unsigned width);
    void writeConfig(std::uint32_t offset, unsigned width, std::uint32_t value);
    std::uint32_t readMailbox(std::uint32_t offset, unsigned width);
    void writeMailbox(std::uint32_t offset, unsigned width, std::uint32_t value);
    std::uint32_t readCommandPort(std::uint32_t offset, unsigned width);
    void writeCommandPort(std::uint32_t offset, unsigned width, std::uint32_t value);

    std::uint8_t statusRegister() const;
    bool commandBusy() const;
    void writeControl(std::uint8_t value);
    void writeCommand(std::uint8_t value);

    void takeOutgoingMailbox();
    void startCcb(std::uint32_t address);
    void launchCommand(std::uint32_t address, CommandRequest request);
    void commandDone(std::uint32_t address, const CommandOutcome& outcome);
    void finishCcb(std::uint32_t address, std::uint8_t hostStatus, std::uint8_t targetStatus,
                   std::optional<std::uint32_t> residual);
    void abortCcb(std::uint32_t address);
    void queuePosting(Posting posting);
    void schedulePosting();
    void post();
    void softReset();
    void resetDone();
    void externalBusReset();
    void dropCommandsInFlight();
    void updateInterrupt();

    std::uint32_t mailboxLong(std::uint32_t offset) const;
    void setMailboxLong(std::uint32_t offset, std::uint32_t value);
    // `offset` is within the block; `value` what was written or answered.
    void guestError(const char* what, Block block, std::uint32_t offset, std::uint32_t value, unsigned width);
    void device(const char* what, std::uint32_t address, std::uint32_t value);

    Machine& machine_;
    Rel402xConfig config_;
    ScsiCommandEngine engine_;
    InterruptLine line_;
    Window configWindow_;
    Window mailboxWindow_;
    Window commandPortWindow_;
    ModelEvents events_;  // the firmware's work: a soft reset cancels it
    ModelEvents outsideEvents_;  // what the bus and the line do to the board: resets leave it

    // The board's state.
    std::array<std::uint8_t, 16> mailbox_{};  // the mailbox block, byte for byte
    bool ready_ = false;
    bool resetOk_ = false;
    bool resetting_ = false;
    bool digesting_ = false;
    bool mbiFull_ = false;
    bool postingScheduled_ = false;
    bool glitch_ = false;
    std::uint8_t flags_ = 0;
    std::optional<SimTime> stuckUntil_;  // STATUS_COMMAND_BUSY held by the stuck-port fault
    bool stuckPortOver_ = false;
    bool mailboxFaultOver_ = false;
    std::size_t garbledUsed_ = 0;
    std::map<std::uint32_t, InFlight> inFlight_;  // by CCB physical address
    std::deque<Posting> queued_;
    Rel402xCounters counters_;
};

}  // namespace sim::boards
