// The driver's own numbers: the bound of every wait and the length of every pause, what it
// registers and reports to the port driver, and the unique ids of its error-log entries.
#pragma once

#include "miniport.h"

namespace VOK640X {

// Registered with the port driver: one CCB and its SDL in each SRB extension.
constexpr UCHAR CCB_SDL_ENTRIES = 19;  // room for SDL entries in the SRB extension
constexpr ULONG V640X_SRB_EXTENSION_SIZE = 195;  // one CCB with its SDL, as registered

// Reported for a found adapter.
constexpr ULONG V640X_MAXIMUM_TRANSFER = 0x10000;  // 64 KB
constexpr ULONG V640X_PHYSICAL_BREAKS = 16;

// Discovery: the first 1 KB of I/O space holds every candidate base port.
constexpr ULONG ISA_WINDOW_LENGTH = 0x400;
constexpr ULONG NO_BIT_SET = 32;  // position reported for an empty mask

// Waits and pauses (microseconds; polls are register reads).
constexpr ULONG POLL_STALL_US = 1;  // the stall of one poll
constexpr ULONG COMMAND_PORT_POLLS = 5000;  // command-port handshake, 1 us stall per miss
constexpr ULONG RESET_READY_POLLS = 5000;  // after a reset, 1 us stall before each read
constexpr ULONG SLOT_CONFIG_POLLS = 2000000;  // product 0x31 slot handshake, 1 us per poll
constexpr ULONG SLOT_CONFIG_SETTLE_US = 4000000;  // after the product 0x31 slot handshake
constexpr ULONG PROBE_SOFT_RESET_US = 3000000;  // after the soft reset at discovery
constexpr ULONG INIT_SOFT_RESET_US = 2000000;  // after the soft reset at HwInitialize
constexpr ULONG HARD_RESET_US = 500000;  // after the hard reset of ResetBus
constexpr ULONG MAILBOX_INIT_PAUSE_STALLS = 250000;  // 1 us stalls between the 0x42 byte and the count
constexpr ULONG MBO_SEARCH_SWEEPS = 5000;  // sweeps over the outgoing entries, 1 us after each

// Error-log unique ids.
constexpr ULONG UNIQUE_ID_HOST_STATUS = 0x200;  // ORed with the host status
constexpr ULONG UNIQUE_ID_REPLY_TIMEOUT = 0x300;
constexpr ULONG UNIQUE_ID_COMMAND_TIMEOUT = 0x400;
constexpr ULONG UNIQUE_ID_BAD_CCB_ADDRESS = 0x500;
constexpr ULONG UNIQUE_ID_MAILBOX_STATUS = 0x600;  // ORed with the mailbox code
constexpr ULONG UNIQUE_ID_NO_FREE_MAILBOX = 0x700;
constexpr ULONG UNIQUE_ID_NO_UNCACHED_MEMORY = 0x60000;

}  // namespace VOK640X
