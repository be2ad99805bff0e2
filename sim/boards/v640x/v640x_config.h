// Configuration of one VOK640X adapter model: where it sits, what its configuration reply
// says, its timing, and the faults it can be told to produce.
#pragma once

#include "sim/base/sim_time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::boards {

struct V640xHostStatusFault {
    std::uint8_t target = 0;
    std::uint8_t hostStatus = 0;  // 0: MBI_ERROR with neither host nor target status
    unsigned count = 1;
};

struct V640xFaults {
    bool neverReadyAfterSoftReset = false;  // STATUS_READY stays clear after CONTROL_SOFT_RESET
    bool noResetOkAfterSoftReset = false;  // ready, but without STATUS_RESET_OK
    bool neverReadyAfterHardReset = false;  // STATUS_READY stays clear after CONTROL_HARD_RESET
    bool commandPortStuckBusy = false;  // STATUS_COMMAND_BUSY never clears
    // ... from the byte after the first N command bytes taken since the last reset.
    std::optional<unsigned> commandBytesBeforeStuck;
    bool noReplyByte = false;  // STATUS_DATA_READY is never set
    std::optional<unsigned> replyBytesGiven;  // ... or set for only the first N reply bytes of a command
    bool ignoreStart = false;  // COMMAND_START is taken but never acted on
    bool slotConfigNeverReady = false;  // product 0x31: bit 0x80 of 0xC90 never set
    unsigned zeroCcbAddress = 0;  // the next N completions are posted with CCB address 0
    unsigned untranslatableCcbAddress = 0;  // ... with an address no memory backs
    std::uint32_t untranslatableAddress = 0xFFFFF000;
    unsigned bogusCode = 0;  // ... with a code outside 1-4
    std::uint8_t bogusCodeValue = 0x07;
    unsigned duplicateCompletion = 0;  // the next N completions are posted twice, in two entries
    unsigned completedDespiteStatus = 0;  // ... as MBI_COMPLETED whatever the statuses
    unsigned commandCompleteWithMbi = 0;  // ... with INTERRUPT_COMMAND_COMPLETE set as well
    // Hold the next N completions and post them all at once, in consecutive entries.
    unsigned holdCompletions = 0;
    // Incoming entries to use for the next posts, in order, out of turn.
    std::vector<unsigned> incomingSlots;
    // Abort handling: the firmware answers MBI_NOT_FOUND and drops the command silently ...
    bool abortLosesCommand = false;
    // ... or lets the command finish and only then answers MBI_NOT_FOUND (the abort came late).
    bool abortArrivesLate = false;
    std::vector<V640xHostStatusFault> hostStatus;  // per target, for the next commands
    std::optional<SimTime> scsiResetAt;  // another device resets the SCSI bus then
};

// Which incoming entry the firmware fills with a completion.
enum class V640xIncomingFill {
    InTurn,  // one index, from Mbi[0] after every INITIALIZE MAILBOX; it waits while that entry is full
    FirstFree,  // the first free entry, looking from Mbi[0]
};

struct V640xConfig {
    std::string name = "adapter0";
    std::uint32_t basePort = 0x330;  // 0x330, 0x334, 0x234, 0x134, 0x130 or 0x230
    unsigned slot = 1;  // EISA slot 1-15
    std::uint8_t product = 0x39;  // 0x31: the caching board; 0x39: the board without cache
    // Slot configuration byte; by default the first one whose table entry is basePort.
    std::optional<std::uint8_t> configurationByte;
    unsigned interruptLevel = 11;  // 9, 10, 11, 12, 14 or 15
    unsigned dmaChannel = 5;  // 0-7
    std::optional<std::uint8_t> dmaChannelMask;  // configuration reply override
    std::optional<std::uint8_t> interruptMask;  // configuration reply override
    std::uint8_t scsiId = 7;
    std::uint32_t cacheBlocks = 4096;  // product 0x31: 2 MB of write cache per unit
    V640xIncomingFill incomingFill = V640xIncomingFill::InTurn;

    SimTime softResetTime = 100 * kMillisecond;
    SimTime hardResetTime = 300 * kMillisecond;
    SimTime commandByteTime = 2 * kMicrosecond;  // digesting one command or parameter byte
    SimTime mailboxSetupTime = 50 * kMillisecond;  // after the INITIALIZE MAILBOX byte
    SimTime slotConfigTime = 100 * kMicrosecond;  // product 0x31 slot handshake
    SimTime mailboxScanTime = 10 * kMicrosecond;  // from COMMAND_START to the outgoing scan
    SimTime ccbSetupTime = 20 * kMicrosecond;  // decoding one CCB, besides its bus-master reads
    SimTime postTime = 5 * kMicrosecond;  // writing back statuses and an incoming entry
    SimTime incomingPollTime = 100 * kMicrosecond;  // looking again at a full incoming entry
    // From an acknowledge to the firmware's look at what still waits: a full incoming entry
    // is signalled again, a SCSI reset held behind another cause is signalled then.
    SimTime resignalTime = 100 * kMicrosecond;

    V640xFaults faults;
};

}  // namespace sim::boards
