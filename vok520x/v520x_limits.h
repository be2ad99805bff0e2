// Bounds of every wait, the delays the board and the bus expect, the adapter search limits
// and the unique ids of the driver's error-log entries.
#pragma once

#include "miniport.h"

namespace vok520x {

// Wait bounds, in polls: each poll is one register read, and each miss is followed by a
// 1 microsecond stall. A count of n gives n + 1 reads.
constexpr LONG POLLS_ARBITRATION_IN_PROGRESS = 1000;
constexpr LONG POLLS_BUSY_IN_SELECTION = 80000;
constexpr LONG POLLS_SELECT_DEASSERTED = 20000;
constexpr LONG POLLS_HOST_BUFFER_READY = 20000;
constexpr LONG POLLS_CHIP_ACCESSIBLE = 3000000;
constexpr LONG POLLS_LAST_BYTE_SENT = 3000000;

constexpr LONG REQUEST_POLLS_FIRST = 10000000;  // first REQ after selection; between phases with several adapters
constexpr LONG REQUEST_POLLS_BYTE = 40000;  // each byte of the command and of the byte-by-byte data
constexpr LONG REQUEST_POLLS_MESSAGE_OUT = 20000;  // the target's MESSAGE OUT after a selection with ATN
constexpr LONG DEASSERT_POLLS_BYTE = 40000;  // REQ withdrawn after ACK of one byte
constexpr LONG DEASSERT_POLLS_MESSAGE = 20000;  // REQ withdrawn after IDENTIFY and MESSAGE REJECT

constexpr ULONG BUS_FREE_POLLS = 1000000;  // arbitration: reads of BUS_STATUS for a free bus
constexpr ULONG BLOCK_POLL_BUDGET = 0x50000000;  // per block, polls without a stall

// Delays in microseconds.
constexpr ULONG POLL_STALL = 1;
constexpr ULONG IDLE_STALL = 1;
constexpr ULONG SETTLE_DELAY = 8;
constexpr ULONG SEND_BYTE_DATA_SETUP = 2;
constexpr ULONG ARBITRATION_DATA_SETUP = 3;
constexpr ULONG ARBITRATION_DELAY = 5;
constexpr ULONG ARBITRATION_WON_HOLD = 2;
constexpr ULONG SELECTION_DATA_SETUP = 1;
constexpr ULONG SELECTION_ASSERT_HOLD = 5;
constexpr ULONG SELECTION_BSY_RELEASE = 2;
constexpr ULONG SELECTION_ENDED = 1;
constexpr ULONG IDENTIFY_DATA_SETUP = 3;
constexpr ULONG MESSAGE_OUT_DATA_SETUP = 10;
constexpr ULONG EXTENDED_MESSAGE_ATN_HOLD = 10;
constexpr ULONG BUS_RESET_HOLD = 100;
constexpr ULONG BUS_RESET_RECOVERY = 100;
constexpr ULONG BOARD_RESET_HOLD = 10;
constexpr ULONG BOARD_RESET_RECOVERY = 1;
constexpr ULONG END_BLOCK_DATA_RELEASE = 1;
constexpr ULONG END_BLOCK_MODE_RELEASE = 2;

// Adapter search.
constexpr ULONG MAXIMUM_ADAPTERS = 4;
constexpr ULONG SEARCH_INDEX_SHIFT = 16;
constexpr ULONG SEARCH_COUNT_MASK = 0xFFFF;
constexpr ULONG BOARD_TYPE4_WINDOW = 0xD8000;  // the only window a ROM-less board is accepted at
constexpr ULONG MAXIMUM_TRANSFER_LENGTH = 0x10000;

// Board kinds.
constexpr UCHAR BOARD_TYPE_1 = 1;
constexpr UCHAR BOARD_TYPE_2 = 2;
constexpr UCHAR BOARD_TYPE_3 = 3;  // moves the host buffer in 16-bit units
constexpr UCHAR BOARD_TYPE_4 = 4;

// Steps of one phase in a row that get nowhere, after which RunPhases gives up on a target
// that keeps that phase up while its handshakes fail (a STATUS byte whose REQ is never
// withdrawn, say).
constexpr ULONG PHASE_REPEATS_MAXIMUM = 64;

// Unique ids of the error-log entries.
constexpr ULONG UNIQUE_ID_INVALID_RESELECTION = 3;
constexpr ULONG UNIQUE_ID_DATA_IN_FAILED = 4;
constexpr ULONG UNIQUE_ID_DATA_OUT_FAILED = 5;
constexpr ULONG UNIQUE_ID_NO_VALID_PHASE = 6;
constexpr ULONG UNIQUE_ID_NO_STATUS = 7;

}  // namespace vok520x
