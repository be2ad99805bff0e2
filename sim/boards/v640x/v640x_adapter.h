// The VOK640X adapter: an EISA bus-master SCSI host adapter that answers at one of six
// ISA-compatible I/O bases and runs the SCSI protocol in its own firmware, exchanging CCBs with
// the host through four outgoing and four incoming mailboxes in host memory.
//
// What it models
// - Four compatible ports at the base (charged as ISA I/O cycles: the board decodes its
//   compatible register file as an 8-bit ISA slave): +0 write CONTROL (0x80 hard reset,
//   0x40 soft reset, 0x20 interrupt acknowledge), +0 read STATUS, +1 COMMAND (command and
//   parameter bytes in, reply bytes out), +2 read INTERRUPT FLAGS; +3 is decoded but unused.
// - The EISA slot registers of its slot, at slot * 0x1000 + 0xC80 (0x20 bytes, charged as
//   EISA I/O cycles): manufacturer code 0x59 0xEB, product byte (0x31 or 0x39), revision
//   0x01 at 0xC83; for product 0x31 the configuration handshake (0x41 to 0xC90, 1 to 0xC8D:
//   after slotConfigTime bit 0x80 of 0xC90 reads set and 0xC91 holds the configuration
//   byte, which reads 0xFF until then; 1 to 0xC8F and 0 to 0xC90 end it); for product 0x39
//   the configuration byte at 0xC9F. The default configuration byte is the first one whose
//   table entry is the model's base port (0x31: low nibble 0-5 for 0x330, 0x334, 0x230,
//   0x234, 0x130, 0x134; 0x39: low 3 bits 2-7 for 0x130, 0x134, 0x230, 0x234, 0x330, 0x334).
// - STATUS: 0x80 while a reset's self-test runs; then 0x10 READY whenever no command is being
//   collected or answered; 0x20 RESET_OK from the end of a reset until the mailboxes are
//   initialised (the board wants its mailboxes); 0x08 COMMAND_BUSY while the firmware digests
//   a byte (commandByteTime; mailboxSetupTime after the INITIALIZE MAILBOX byte, so the count
//   must wait); 0x04 DATA_READY while reply bytes wait; 0x01 after an invalid command; 0x40
//   instead of READY/RESET_OK when a reset's self-test failed (the never-ready faults: the
//   firmware still answers on the command port). At power-on the board shows READY |
//   RESET_OK (0x30).
// - Commands: 0x02 START (scan the outgoing mailboxes, no reply, no COMMAND_COMPLETE),
//   0x0B GET CONFIGURATION (reply: DMA-channel mask 1 << channel, interrupt mask with bit
//   level - 9, SCSI id), 0x42 INITIALIZE MAILBOX (count, then the address of Mbo[0] in four
//   bytes, least significant first; the incoming entries follow the outgoing ones). Every
//   command but START ends with INTERRUPT_COMMAND_COMPLETE (0x04), as does an invalid one
//   (with status 0x01). A byte written while COMMAND_BUSY is lost.
// - Resets: the soft reset (softResetTime) and the hard reset (hardResetTime, which also
//   resets the SCSI bus) drop every command in flight and every pending interrupt, forget
//   the mailboxes and end with STATUS READY | RESET_OK. The mailbox area is host memory: a
//   reset leaves what was posted there, and the host's INITIALIZE MAILBOX clears it. The
//   caching board writes its cache back first.
// - Firmware: COMMAND_START makes it scan all outgoing entries (mailboxScanTime later); each
//   entry with a nonzero code is taken (its code set to 0). MBO_START: the CCB (33 bytes)
//   and its SDL are read by bus-master access, decoded (ccbSetupTime plus the EISA burst),
//   and the command runs on the shared SCSI command engine. TargetLunDirection 0x08 is data
//   in, 0x10 data out; both or neither leave the direction to the target (no check).
//   OperationCode 2 names an SDL of DataLength / 8 entries; 0 with a nonzero DataLength
//   names the buffer itself; any other code ends with host status 0x16, a CDB length of 0
//   or over 12, an SDL length not a multiple of 8 or an SDL nobody backs with 0x1A. A START for a CCB the board still holds
//   is refused as a guest error. MBO_ABORT: a command still in flight is cancelled and
//   answered MBI_ABORTED; anything else MBI_NOT_FOUND. On completion HostStatus and
//   TargetStatus are written into the CCB and its address posted in an incoming entry,
//   address bytes before the code, with MBI_COMPLETED, or MBI_ERROR when either status is
//   nonzero. Which entry is the setting incomingFill: in turn (the firmware keeps one index,
//   from entry 0 after every INITIALIZE MAILBOX, and waits while that entry is still full) or
//   the first free one from entry 0 (waiting while all four are full); a waiting firmware
//   looks again every incomingPollTime. A CHECK CONDITION is reported as MBI_ERROR
//   with host status 0 and target status 2. A data underrun (the target moved less than the
//   SDL holds) is a normal end: the CCB has no residual field. An overrun is host status 0x12.
// - Interrupt: INTERRUPT_FLAGS holds 0x01 MBI_FULL, 0x04 COMMAND_COMPLETE and 0x08
//   SCSI_RESET, plus 0x80 whenever any is set; the line (level interruptLevel) is asserted
//   while a cause is set. Each posting sets MBI_FULL whether or not it is already set, so
//   several entries may be full under one interrupt. CONTROL_ACK_INTERRUPT clears every flag
//   and drops the line; resignalTime later the firmware raises MBI_FULL again while any
//   incoming entry holds a completion code (1 to 4). A SCSI reset is signalled alone: seen
//   while another cause is up, it waits for that one's acknowledge, and no completion is
//   posted while it is up or waiting.
// - The caching board (product 0x31) puts a WriteCache (write_cache.h) in front of every
//   direct-access unit: writes are acknowledged into the cache and reach the unit on the
//   flush command (REZERO UNIT, 0x01), on SYNCHRONIZE CACHE, on a reset, or by eviction.
// - A SCSI bus reset by another device (fault scsiResetAt): the commands in flight are lost
//   on the bus and returned as MBI_ERROR with host status 0x13 after INTERRUPT_SCSI_RESET.
// What it leaves out: the board's other commands (inquiry, setup data, BIOS), its DMA
//   channel (it is a bus master only), tagged queuing and the ISA DMA mode.
// Guest errors (trace GuestError): a byte written while COMMAND_BUSY or during a reset, an
// unknown command, START before the mailboxes are initialised, a mailbox area, CCB or SDL in
// memory nobody backs, an outgoing code other than 1 or 2, a read of an empty reply, writes
// to read-only registers, accesses to unused ports and slot registers; each names the port or
// the host memory it concerns.
#pragma once

#include "sim/boards/busmaster/scsi_command_engine.h"
#include "sim/boards/common/model_events.h"
#include "sim/boards/v640x/v640x_config.h"
#include "sim/boards/v640x/write_cache.h"
#include "sim/machine/bus_device.h"
#include "sim/machine/interrupts.h"
#include "sim/machine/machine.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sim::boards {

class V640xAdapter {
public:
    V640xAdapter(Machine& machine, V640xConfig config);
    ~V640xAdapter();
    V640xAdapter(const V640xAdapter&) = delete;
    V640xAdapter& operator=(const V640xAdapter&) = delete;

    // Puts a unit on the adapter's SCSI bus (the caching board caches direct-access units).
    void attach(std::uint8_t target, std::uint8_t lun, scsi::LogicalUnit& unit);

    const V640xConfig& config() const { return config_; }
    // Live fault state: may be changed while the machine runs.
    V640xFaults& faults() { return config_.faults; }
    ScsiCommandEngine& engine() { return engine_; }
    // The write cache in front of a unit (caching board, direct-access units), or null.
    WriteCache* cache(std::uint8_t target, std::uint8_t lun);

    // Fault: another device resets the SCSI bus at that time (as faults().scsiResetAt does
    // for the time given at construction).
    void scsiResetAt(SimTime at);
    // Fault: the line rises for `duration` with no cause in INTERRUPT_FLAGS.
    void raiseSpuriousInterrupt(SimTime duration);

    // What a logic analyser on the board would see.
    std::uint8_t statusRegister() const;
    std::uint8_t interruptFlags() const;
    bool interruptAsserted() const { return line_.asserted(); }
    bool mailboxesInitialized() const { return state_.mailboxReady; }
    std::uint32_t mailboxAddress() const { return state_.mailboxBase; }
    std::size_t commandsInFlight() const { return active_.size(); }
    std::uint8_t configurationByte() const { return configurationByte_; }
    std::uint64_t guestErrors() const { return guestErrors_; }
    std::uint64_t acknowledgements() const { return acknowledgements_; }

    // The configuration byte whose table entry for the product is the port, if any.
    static std::optional<std::uint8_t> configurationByteFor(std::uint8_t product, std::uint32_t port);

private:
    class ByteRegisters;
    struct Posting {
        std::uint32_t ccbAddress = 0;
        std::uint8_t code = 0;
        bool withCommandComplete = false;
    };
    struct Active {
        ScsiCommandEngine::Tag tag = 0;  // 0 until the engine has it
        Clock::EventId setup = 0;  // the decode step still to run
        std::optional<std::uint8_t> injected;  // host status the engine is to produce
        bool errorWithoutStatus = false;
        bool abortLate = false;
    };
    // Everything the driver can see, in one record.
    struct State {
        bool resetting = false;
        bool diagnosticFailed = false;
        bool resetOk = true;
        bool invalidCommand = false;
        bool commandBusy = false;
        std::uint8_t flags = 0;
        bool collecting = false;
        std::uint8_t command = 0;
        std::vector<std::uint8_t> parameters;
        std::deque<std::uint8_t> reply;
        unsigned repliesGiven = 0;  // reply bytes read since the command began
        unsigned commandBytesTaken = 0;  // since the last reset
        bool mailboxReady = false;
        std::uint32_t mailboxBase = 0;
        unsigned mailboxCount = 0;
        unsigned nextIncoming = 0;
        bool incomingPollScheduled = false;
        bool scsiResetWaiting = false;  // seen while another cause was up
        bool spurious = false;
        // Slot handshake of the caching board.
        std::uint8_t slotControl = 0;
        bool slotRequested = false;
        bool slotReady = false;
    };

    bool replyWithheld() const;
    bool commandPortStuck() const;
    // Ports.
    std::uint32_t readPort(std::uint32_t offset);
    void writePort(std::uint32_t offset, std::uint8_t value);
    std::uint32_t readSlot(std::uint32_t offset);
    void writeSlot(std::uint32_t offset, std::uint8_t value);
    // Command channel.
    void commandByte(std::uint8_t value);
    void startCommand(std::uint8_t command);
    void finishMailboxCommand();
    void commandCompleted();
    // Resets and interrupt.
    void reset(bool hard);
    void acknowledge();
    void resignal();
    void updateInterrupt();
    // Firmware.
    void scanOutgoing();
    void startCcb(std::uint32_t ccbAddress);
    void runCcb(std::uint32_t ccbAddress, CommandRequest request);
    void abortCcb(std::uint32_t ccbAddress);
    void completed(std::uint32_t ccbAddress, ScsiCommandEngine::Tag tag, const CommandOutcome& outcome);
    void finishCcb(std::uint32_t ccbAddress, std::uint8_t hostStatus, std::uint8_t targetStatus, std::uint8_t code);
    void post(std::uint32_t ccbAddress, std::uint8_t code);
    void pump();
    void scsiResetSeen();
    std::uint32_t slotWindow() const;
    std::optional<unsigned> freeIncoming();
    bool anyIncomingFull();
    std::uint8_t incomingCode(unsigned entry);
    // `address` is where the access went (0: the mistake is no single access); `value`
    // what was written or answered.
    void guestError(const char* what, std::uint32_t address = 0, std::uint32_t value = 0, unsigned width = 0);
    void device(const char* what, std::uint32_t address = 0, std::uint32_t value = 0);

    Machine& machine_;
    V640xConfig config_;
    std::uint8_t configurationByte_ = 0;
    std::unique_ptr<ByteRegisters> ports_;
    std::unique_ptr<ByteRegisters> slot_;
    ScsiCommandEngine engine_;
    InterruptLine line_;
    State state_;
    ModelEvents events_;  // the firmware's work: a reset cancels it
    ModelEvents outsideEvents_;  // the slot logic and what the bus and the line do to the board
    std::map<std::uint32_t, Active> active_;  // CCB address -> command in flight
    std::deque<Posting> toPost_;
    std::vector<Posting> held_;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::unique_ptr<WriteCache>> caches_;
    std::uint64_t guestErrors_ = 0;
    std::uint64_t acknowledgements_ = 0;
};

}  // namespace sim::boards
