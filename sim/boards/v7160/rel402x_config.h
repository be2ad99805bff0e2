// Configuration of one Rel-402x adapter model: where it sits, how it is jumpered, what its
// registers hold at power-on, and the faults it can be told to produce.
#pragma once

#include "sim/base/sim_time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::boards {

// The next command(s) to a target end with this adapter host status (the unit never sees
// them).
struct Rel402xInjectedHostStatus {
    std::uint8_t target = 0;
    std::uint8_t hostStatus = 0;
    unsigned count = 1;
};

// The command port stops taking command bytes: once `afterStarts` start commands have been
// taken, STATUS_COMMAND_BUSY stays set for `duration` (a soft reset ends it once begun).
struct Rel402xStuckCommandPort {
    unsigned afterStarts = 0;
    SimTime duration = kNever;
};

// One garbled incoming-mailbox entry: the next posted completion carries this status
// and/or this CCB address instead of its own. The CCB it stood for is lost.
struct Rel402xGarbledEntry {
    std::optional<std::uint8_t> status;
    std::optional<std::uint32_t> address;
};

struct Rel402xFaults {
    // After every reset (power-on included) STATUS_READY never comes.
    bool neverReady = false;
    // A reset ends with STATUS_READY only, without STATUS_RESET_OK.
    bool resetOkMissing = false;
    std::optional<Rel402xStuckCommandPort> stuckCommandPort;
    // Once this many start commands have been taken, the firmware stops taking the outgoing
    // mailbox: MBO_STATUS keeps the code the driver wrote. A soft reset ends it once begun.
    std::optional<unsigned> mailboxStuckAfterStarts;
    // Applied to the next posted completions, in order.
    std::vector<Rel402xGarbledEntry> garbledEntries;
    // Host statuses forced for the next commands to a target.
    std::vector<Rel402xInjectedHostStatus> hostStatuses;
    // The next data overrun/underrun completion reports this residual in DataLength.
    std::optional<std::uint32_t> residualOverride;
    // The next posted completion also raises INTERRUPT_COMMAND_COMPLETE.
    bool commandCompleteWithNextPost = false;
    // Another initiator resets the SCSI bus at these times (INTERRUPT_SCSI_RESET).
    std::vector<SimTime> scsiBusResetsAt;
    // The interrupt line pulses at these times with no flag set.
    std::vector<SimTime> spuriousInterruptsAt;
};

struct Rel402xMailboxContents {
    std::uint32_t mboAddress = 0;
    std::uint8_t mboStatus = 0;
    std::uint32_t mbiAddress = 0;
    std::uint8_t mbiStatus = 0;
};

struct Rel402xConfig {
    std::string name = "adapter0";
    std::uint32_t slotBase = 0x1000;  // 0x1000, 0x2000, 0x3000 or 0x4000
    std::uint8_t jumper1 = 0x03;  // bits 2..0: command-port base (0x330); 6 and 7 select none
    std::uint8_t jumper2 = 0xC7;  // bits 7..6: interrupt level (15); bits 2..0: SCSI id (7)
    // The ID bytes (ULV in the compressed form); another kind of board answers others.
    std::uint8_t hid0 = 0x55;
    std::uint8_t hid1 = 0x96;
    // What the mailbox registers hold when the machine starts (left by an earlier user).
    Rel402xMailboxContents powerOnMailbox;
    Rel402xFaults faults;
};

}  // namespace sim::boards
