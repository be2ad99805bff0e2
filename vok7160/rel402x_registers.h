// Register map of the Rel-402x bus-master adapter: the command port at the jumper-selected
// base, the slot configuration and ID registers, the single outgoing and incoming mailbox
// register pairs, and the codes that travel through them.
#pragma once

#include "miniport.h"

namespace vok7160 {

// Registers within one slot's I/O space (slot bases: see SlotBaseTable).
constexpr ULONG SLOT_MAPPING_LENGTH = 0x1000;  // one slot's I/O space
constexpr ULONG SLOT_CONFIG_REGISTERS = 0xC84;  // ConfigRegisters: start of the jumper registers
constexpr ULONG SLOT_MAILBOX_REGISTERS = 0xCD0;  // MailboxRegisters: start of the mailbox registers
constexpr ULONG SLOT_HID0 = 0xCD6;  // first ID byte
constexpr ULONG SLOT_HID1 = 0xCD7;  // second ID byte

// What the board answers in its ID bytes: the chip maker's code in the compressed form.
constexpr UCHAR HID0_REL402X = 0x55;
constexpr UCHAR HID1_REL402X = 0x96;

// Access ranges a found adapter claims.
constexpr ULONG SLOT_MAILBOX_RANGE_LENGTH = 13;  // mailbox and ID registers, from SLOT_MAILBOX_REGISTERS
constexpr ULONG SLOT_CONFIG_RANGE_START = 0xC80;  // the configuration block
constexpr ULONG SLOT_CONFIG_RANGE_LENGTH = 15;
constexpr ULONG COMMAND_PORT_LENGTH = 4;  // the command port, at the IoBaseTable entry

// The command port is addressed inside one mapping of the first kilobyte of I/O space.
constexpr ULONG COMMAND_PORT_SPACE_BASE = 0x0;
constexpr ULONG COMMAND_PORT_SPACE_LENGTH = 0x400;

// Offsets from ConfigRegisters.
constexpr ULONG CONFIG_JUMPER_1 = 1;  // bits 2..0: command-port base selection
constexpr ULONG CONFIG_JUMPER_2 = 2;  // bits 7..6: interrupt level, bits 2..0: SCSI id

constexpr UCHAR JUMPER_1_IO_BASE_MASK = 0x07;
constexpr ULONG JUMPER_2_IRQ_SHIFT = 6;
constexpr UCHAR JUMPER_2_IRQ_MASK = 0x03;
constexpr UCHAR JUMPER_2_SCSI_ID_MASK = 0x07;

// Offsets from MailboxRegisters.
constexpr ULONG MBO_ADDRESS = 0;  // 32-bit: physical address of the outgoing CCB
constexpr ULONG MBO_STATUS = 4;  // 8-bit: outgoing action code
constexpr ULONG MBI_ADDRESS = 8;  // 32-bit: physical address of the completed CCB
constexpr ULONG MBI_STATUS = 12;  // 8-bit: completion code

// MBO_STATUS codes; the register holds nothing but the code.
constexpr UCHAR MBO_STATUS_CODE_MASK = 0xFF;
constexpr UCHAR MBO_FREE = 0;  // the adapter has taken the last entry
constexpr UCHAR MBO_START = 1;  // run the CCB at MBO_ADDRESS
constexpr UCHAR MBO_ABORT = 2;  // abort the CCB at MBO_ADDRESS

// MBI_STATUS codes.
constexpr UCHAR MBI_FREE = 0;  // written by the driver once it took the completion
constexpr UCHAR MBI_COMPLETED = 1;  // the CCB ran without error
constexpr UCHAR MBI_ABORTED = 2;  // the CCB was aborted
constexpr UCHAR MBI_NOT_FOUND = 3;  // the CCB to abort was not found
constexpr UCHAR MBI_ERROR = 4;  // the CCB ended with an error; see its HostStatus

// Command port offsets from IoBase.
constexpr ULONG STATUS_REGISTER = 0;  // read
constexpr ULONG CONTROL_REGISTER = 0;  // write, whole byte, never read back
constexpr ULONG COMMAND_REGISTER = 1;  // read: a byte from the adapter; write: a command byte
constexpr ULONG INTERRUPT_FLAGS = 2;  // read only

// STATUS_REGISTER bits.
constexpr UCHAR STATUS_DATA_READY = 0x04;  // COMMAND_REGISTER holds a byte for the host
constexpr UCHAR STATUS_COMMAND_BUSY = 0x08;  // the adapter is still digesting a command byte
constexpr UCHAR STATUS_READY = 0x10;  // the adapter is up
constexpr UCHAR STATUS_RESET_OK = 0x20;  // the last soft reset completed cleanly

// CONTROL_REGISTER values.
constexpr UCHAR CONTROL_SOFT_RESET = 0x40;  // reset the adapter and its SCSI bus
constexpr UCHAR CONTROL_ACK_INTERRUPT = 0x20;  // drop the interrupt request

// INTERRUPT_FLAGS bits.
constexpr UCHAR INTERRUPT_MBI_FULL = 0x01;  // the incoming mailbox holds a completion
constexpr UCHAR INTERRUPT_COMMAND_COMPLETE = 0x04;  // an adapter command finished
constexpr UCHAR INTERRUPT_SCSI_RESET = 0x08;  // a reset was seen on the SCSI bus

// COMMAND_REGISTER commands.
constexpr UCHAR COMMAND_START = 0x80;  // take what the outgoing mailbox holds

// CCB codes.
constexpr UCHAR CCB_OPERATION_NO_DATA = 0;  // the request names no data direction
constexpr UCHAR CCB_OPERATION_SCATTER_GATHER = 2;  // data moves through the SDL
constexpr UCHAR CCB_DIRECTION_OUT = 0x10;  // TargetLunDirection: data out
constexpr UCHAR CCB_DIRECTION_IN = 0x08;  // TargetLunDirection: data in
constexpr ULONG CCB_TARGET_SHIFT = 5;  // TargetLunDirection: target id in bits 7..5
constexpr UCHAR CCB_CONTROL_DEFAULT = 1;
constexpr UCHAR CCB_TARGET_STATUS_UNSET = 0xFF;  // TargetStatus when handed over

// Adapter host statuses in a completed CCB; 0x01 to 0x10 and 0x1B up are the adapter's own faults.
constexpr UCHAR HOST_STATUS_OK = 0x00;  // the target's status says it all
constexpr UCHAR HOST_STATUS_SELECTION_TIMEOUT = 0x11;  // no target answered
constexpr UCHAR HOST_STATUS_DATA_OVERRUN = 0x12;  // DataLength then holds the residual
constexpr UCHAR HOST_STATUS_UNEXPECTED_BUS_FREE = 0x13;  // the target dropped off the bus
constexpr UCHAR HOST_STATUS_PHASE_SEQUENCE_FAILURE = 0x14;  // the target went to a phase out of order
constexpr UCHAR HOST_STATUS_INVALID_MAILBOX_CODE = 0x15;  // outgoing entry with an unknown code
constexpr UCHAR HOST_STATUS_INVALID_OPERATION_CODE = 0x16;  // CCB OperationCode unknown
constexpr UCHAR HOST_STATUS_LINKED_LUN_MISMATCH = 0x17;  // linked CCB for another LUN
constexpr UCHAR HOST_STATUS_INVALID_DIRECTION = 0x18;  // the target went against the CCB's direction
constexpr UCHAR HOST_STATUS_DUPLICATE_CCB = 0x19;  // the CCB is already with the adapter
constexpr UCHAR HOST_STATUS_INVALID_CCB_PARAMETER = 0x1A;  // a CCB or SDL field out of range

}  // namespace vok7160
