// Register map of the vok520x board's 16 KB memory window: the option ROM signature, the
// 5380 SCSI protocol chip, the 128-byte host buffer and the board's own registers. Every
// offset, bit and value the driver uses is named here once; the logic never spells a literal.
#pragma once

#include "miniport.h"

namespace vok520x {

// ---------------------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------------------

constexpr ULONG WINDOW_LENGTH = 0x4000;  // bytes the board decodes in the upper-memory area

// Option ROM signature bytes at the start of the window.
constexpr ULONG ROM_SIGNATURE_FAMILY = 11;  // G/g, B/b, or 0xFF on a board without ROM
constexpr ULONG ROM_SIGNATURE_VARIANT = 12;  // S, H/h after a G/g
constexpr ULONG ROM_SIGNATURE_MODEL = 14;  // "51-3" at 14..17
constexpr ULONG ROM_SIGNATURE_MODEL_LENGTH = 4;

constexpr UCHAR ROM_FAMILY_G_UPPER = 'G';
constexpr UCHAR ROM_FAMILY_G_LOWER = 'g';
constexpr UCHAR ROM_FAMILY_B_UPPER = 'B';
constexpr UCHAR ROM_FAMILY_B_LOWER = 'b';
constexpr UCHAR ROM_FAMILY_NONE = 0xFF;  // no ROM fitted: board kind 4 candidate
constexpr UCHAR ROM_VARIANT_S = 'S';  // only the upper-case S
constexpr UCHAR ROM_VARIANT_H_UPPER = 'H';
constexpr UCHAR ROM_VARIANT_H_LOWER = 'h';

// 5380 registers (chip register n at 0x3880 + n).
constexpr ULONG CURRENT_DATA = 0x3880;  // read: the data lines as they are now
constexpr ULONG OUTPUT_DATA = 0x3880;  // write: byte driven while INITIATOR_ASSERT_DATA_BUS is set
constexpr ULONG INITIATOR_COMMAND = 0x3881;
constexpr ULONG MODE = 0x3882;
constexpr ULONG TARGET_COMMAND = 0x3883;
constexpr ULONG BUS_STATUS = 0x3884;  // read: the bus signals as they are now
constexpr ULONG SELECT_ENABLE = 0x3884;  // write: id bits the chip answers a (re)selection on
constexpr ULONG BUS_AND_STATUS = 0x3885;  // read
constexpr ULONG START_DMA_SEND = 0x3885;  // write: any value starts a block send
constexpr ULONG RESET_INTERRUPT = 0x3887;  // read: clears the chip's interrupt flags
constexpr ULONG START_DMA_INITIATOR_RECEIVE = 0x3887;  // write: any value starts a block receive

// Board registers.
constexpr ULONG HOST_BUFFER = 0x3900;  // data port of the 128-byte host buffer
constexpr ULONG BOARD_CONTROL = 0x3980;  // write
constexpr ULONG BOARD_STATUS = 0x3980;  // read
constexpr ULONG BLOCK_COUNT = 0x3981;  // blocks of the next block transfer; read back after an early stop
constexpr ULONG SWITCHES = 0x3982;  // jumpers, read only
constexpr ULONG CONTROL_SHADOW = 0x3A09;  // board RAM: the last value the driver put into BOARD_CONTROL

constexpr UCHAR START_DMA_VALUE = 0;  // what the driver writes to start a block transfer
constexpr UCHAR SELECT_ENABLE_NONE = 0;  // the chip answers no (re)selection

// ---------------------------------------------------------------------------------------
// INITIATOR_COMMAND
// ---------------------------------------------------------------------------------------

constexpr UCHAR INITIATOR_ASSERT_RST = 0x80;
constexpr UCHAR INITIATOR_ARBIT_IN_PROG = 0x40;  // read: arbitration in progress
constexpr UCHAR INITIATOR_LOST_ARBITRATION = 0x20;  // read
constexpr UCHAR INITIATOR_ASSERT_ACK = 0x10;
constexpr UCHAR INITIATOR_ASSERT_BSY = 0x08;
constexpr UCHAR INITIATOR_ASSERT_SEL = 0x04;
constexpr UCHAR INITIATOR_ASSERT_ATN = 0x02;  // read: ATN still asserted
constexpr UCHAR INITIATOR_ASSERT_DATA_BUS = 0x01;

constexpr UCHAR INITIATOR_RELEASE_ALL = 0x00;
constexpr UCHAR INITIATOR_ARBITRATION_WON = INITIATOR_ASSERT_BSY | INITIATOR_ASSERT_SEL;  // 0x0C
constexpr UCHAR INITIATOR_SELECT = INITIATOR_ASSERT_BSY | INITIATOR_ASSERT_SEL | INITIATOR_ASSERT_DATA_BUS;  // 0x0D
constexpr UCHAR INITIATOR_SELECT_WITH_ATN = INITIATOR_SELECT | INITIATOR_ASSERT_ATN;  // 0x0F
constexpr UCHAR INITIATOR_ACK_WITH_DATA = INITIATOR_ASSERT_ACK | INITIATOR_ASSERT_DATA_BUS;  // 0x11
constexpr UCHAR INITIATOR_KEEP_ALL_BUT_BSY = static_cast<UCHAR>(~INITIATOR_ASSERT_BSY);  // AND 0xF7
constexpr UCHAR INITIATOR_KEEP_ALL_BUT_DATA_BUS = static_cast<UCHAR>(~INITIATOR_ASSERT_DATA_BUS);  // AND 0xFE

// ---------------------------------------------------------------------------------------
// MODE
// ---------------------------------------------------------------------------------------

constexpr UCHAR MODE_ARBITRATE = 0x01;
constexpr UCHAR MODE_DMA_MODE = 0x02;  // REQ in a phase other than TARGET_COMMAND's interrupts
constexpr UCHAR MODE_ENABLE_EOP_INTERRUPT = 0x08;  // set by the block setup; a set bit means "transfer armed"
constexpr UCHAR MODE_IDLE = 0x00;
constexpr UCHAR MODE_BLOCK_TRANSFER = MODE_DMA_MODE | MODE_ENABLE_EOP_INTERRUPT;  // OR 0x0A
constexpr UCHAR MODE_KEEP_ALL_BUT_ARBITRATE = static_cast<UCHAR>(~MODE_ARBITRATE);  // AND 0xFE
constexpr UCHAR MODE_KEEP_ALL_BUT_BLOCK_TRANSFER = static_cast<UCHAR>(~MODE_BLOCK_TRANSFER);  // AND 0xF5

// ---------------------------------------------------------------------------------------
// TARGET_COMMAND: the phase the chip expects next
// ---------------------------------------------------------------------------------------

constexpr UCHAR TARGET_LAST_BYTE_SENT = 0x80;  // read only
constexpr UCHAR TARGET_PHASE_DATA_OUT = 0;
constexpr UCHAR TARGET_PHASE_DATA_IN = 1;
constexpr UCHAR TARGET_PHASE_COMMAND = 2;
constexpr UCHAR TARGET_PHASE_STATUS = 3;
constexpr UCHAR TARGET_PHASE_NONE = 4;  // MSG alone matches no phase
constexpr UCHAR TARGET_PHASE_MESSAGE_OUT = 6;
constexpr UCHAR TARGET_PHASE_MESSAGE_IN = 7;
// Nothing asserted: what the chip holds before a selection, in the idle state and after a
// reset (the same value as DATA OUT, which matches a bus with no target on it).
constexpr UCHAR TARGET_COMMAND_IDLE = 0;

// ---------------------------------------------------------------------------------------
// BUS_STATUS
// ---------------------------------------------------------------------------------------

constexpr UCHAR BUS_RST = 0x80;
constexpr UCHAR BUS_BSY = 0x40;
constexpr UCHAR BUS_REQ = 0x20;
constexpr UCHAR BUS_MSG = 0x10;
constexpr UCHAR BUS_CD = 0x08;
constexpr UCHAR BUS_IO = 0x04;
constexpr UCHAR BUS_SEL = 0x02;
constexpr UCHAR BUS_DBP = 0x01;

constexpr UCHAR BUS_BUSY_MASK = BUS_BSY | BUS_SEL;  // 0x42: both clear = bus free
constexpr UCHAR BUS_RESELECTION_MASK = BUS_BSY | BUS_SEL | BUS_IO;  // 0x46
constexpr UCHAR BUS_RESELECTION = BUS_SEL | BUS_IO;  // 0x06: SEL and I/O, BSY not
constexpr UCHAR BUS_PHASE_MASK = BUS_BSY | BUS_REQ | BUS_MSG | BUS_CD | BUS_IO;  // 0x7C

constexpr UCHAR BUS_PHASE_DATA_OUT = BUS_BSY | BUS_REQ;  // 0x60
constexpr UCHAR BUS_PHASE_DATA_IN = BUS_BSY | BUS_REQ | BUS_IO;  // 0x64
constexpr UCHAR BUS_PHASE_COMMAND = BUS_BSY | BUS_REQ | BUS_CD;  // 0x68
constexpr UCHAR BUS_PHASE_STATUS = BUS_BSY | BUS_REQ | BUS_CD | BUS_IO;  // 0x6C
constexpr UCHAR BUS_PHASE_MESSAGE_OUT = BUS_BSY | BUS_REQ | BUS_MSG | BUS_CD;  // 0x78
constexpr UCHAR BUS_PHASE_MESSAGE_IN = BUS_BSY | BUS_REQ | BUS_MSG | BUS_CD | BUS_IO;  // 0x7C

// BUS_AND_STATUS
constexpr UCHAR BUS_AND_END_OF_DMA = 0x80;

// ---------------------------------------------------------------------------------------
// BOARD_STATUS / BOARD_CONTROL
// ---------------------------------------------------------------------------------------

constexpr UCHAR BOARD_STATUS_CHIP_ACCESSIBLE = 0x80;  // the 5380 is not held by a block transfer
constexpr UCHAR BOARD_STATUS_RESET_KEEP = 0x50;  // bits 6 and 4 survive a board reset
constexpr UCHAR BOARD_STATUS_CONTROL_COPY = 0x38;  // bits 5..3 carried into BOARD_CONTROL by the block setup
constexpr UCHAR BOARD_STATUS_BUFFER_NOT_READY = 0x04;  // the host buffer cannot take or give the next block yet
constexpr UCHAR BOARD_STATUS_BLOCK_IN_PROGRESS = 0x02;  // with bit 2: the block is on its way, wait for it

constexpr UCHAR BOARD_CONTROL_RESET = 0x80;
constexpr UCHAR BOARD_CONTROL_RECEIVE = 0x40;  // block direction: target to host
constexpr UCHAR BOARD_CONTROL_INTERRUPT_ENABLE = 0x10;

// ---------------------------------------------------------------------------------------
// SWITCHES
// ---------------------------------------------------------------------------------------

constexpr UCHAR SWITCHES_SCSI_ID_MASK = 0xE0;
constexpr UCHAR SWITCHES_SCSI_ID_SHIFT = 5;
constexpr UCHAR SWITCHES_IRQ_LEVEL_MASK = 0x07;  // board kinds 1 and 4: the level itself
constexpr UCHAR SWITCHES_IRQ_CODE_MASK = 0x03;  // board kinds 2 and 3: a code for 10, 11, 12, 15

// ---------------------------------------------------------------------------------------
// Host buffer and block engine
// ---------------------------------------------------------------------------------------

constexpr ULONG HOST_BUFFER_BYTES = 128;  // one block
constexpr ULONG HOST_BUFFER_WORDS = HOST_BUFFER_BYTES / 2;
constexpr ULONG HOST_BUFFER_LAST_WORD = HOST_BUFFER_BYTES - 2;
constexpr ULONG MAXIMUM_BLOCKS_PER_TRANSFER = 256;  // BLOCK_COUNT holds eight bits, 256 written as 0

// ---------------------------------------------------------------------------------------
// Register access, as sentences
// ---------------------------------------------------------------------------------------

inline UCHAR ReadRegister(PUCHAR Window, ULONG Offset) { return ScsiPortReadRegisterUchar(Window + Offset); }
inline VOID WriteRegister(PUCHAR Window, ULONG Offset, UCHAR Value)
{
    ScsiPortWriteRegisterUchar(Window + Offset, Value);
}

inline BOOLEAN IsBusFree(UCHAR BusStatus) { return (BusStatus & BUS_BUSY_MASK) == 0; }
inline BOOLEAN IsBusyAsserted(UCHAR BusStatus) { return (BusStatus & BUS_BSY) != 0; }
inline BOOLEAN IsRequestAsserted(UCHAR BusStatus) { return (BusStatus & BUS_REQ) != 0; }
inline BOOLEAN IsSelectAsserted(UCHAR BusStatus) { return (BusStatus & BUS_SEL) != 0; }
inline BOOLEAN IsReselecting(UCHAR BusStatus) { return (BusStatus & BUS_RESELECTION_MASK) == BUS_RESELECTION; }
inline UCHAR BusPhase(UCHAR BusStatus) { return static_cast<UCHAR>(BusStatus & BUS_PHASE_MASK); }

inline BOOLEAN IsArbitrationInProgress(UCHAR InitiatorCommand)
{
    return (InitiatorCommand & INITIATOR_ARBIT_IN_PROG) != 0;
}
inline BOOLEAN IsArbitrationLost(UCHAR InitiatorCommand)
{
    return (InitiatorCommand & INITIATOR_LOST_ARBITRATION) != 0;
}

inline BOOLEAN IsLastByteSent(UCHAR TargetCommand) { return (TargetCommand & TARGET_LAST_BYTE_SENT) != 0; }
inline BOOLEAN IsEndOfDma(UCHAR BusAndStatus) { return (BusAndStatus & BUS_AND_END_OF_DMA) != 0; }
inline BOOLEAN IsBlockTransferArmed(UCHAR Mode) { return (Mode & MODE_ENABLE_EOP_INTERRUPT) != 0; }

inline BOOLEAN IsChipAccessible(UCHAR BoardStatus) { return (BoardStatus & BOARD_STATUS_CHIP_ACCESSIBLE) != 0; }
inline BOOLEAN IsHostBufferReady(UCHAR BoardStatus) { return (BoardStatus & BOARD_STATUS_BUFFER_NOT_READY) == 0; }
inline BOOLEAN IsBlockInProgress(UCHAR BoardStatus) { return (BoardStatus & BOARD_STATUS_BLOCK_IN_PROGRESS) != 0; }

}  // namespace vok520x
