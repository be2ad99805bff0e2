// VOK640X adapter: ports, bits, adapter commands, mailbox codes, the EISA slot registers and
// the other numbers the board and its firmware define; the driver's own bounds, sizes and
// log ids are in v640x_limits.h. Every value is named here once.
#pragma once

#include "miniport.h"

namespace VOK640X {

// Ports, as offsets from the adapter's base port (IoBase).
constexpr UCHAR CONTROL_REGISTER = 0;  // write: resets, interrupt acknowledge
constexpr UCHAR STATUS_REGISTER = 0;  // read: adapter state
constexpr UCHAR COMMAND_REGISTER = 1;  // write: command and parameter bytes; read: reply bytes
constexpr UCHAR INTERRUPT_FLAGS = 2;  // read: interrupt cause
constexpr ULONG V640X_PORT_COUNT = 4;  // ports the adapter decodes from its base

// CONTROL_REGISTER values.
constexpr UCHAR CONTROL_HARD_RESET = 0x80;  // reset the adapter and its SCSI bus
constexpr UCHAR CONTROL_SOFT_RESET = 0x40;  // reset the adapter only
constexpr UCHAR CONTROL_ACK_INTERRUPT = 0x20;  // clear the interrupt the adapter raised

// STATUS_REGISTER bits.
constexpr UCHAR STATUS_RESET_OK = 0x20;  // the last reset completed its self-test
constexpr UCHAR STATUS_READY = 0x10;  // idle and ready for commands
constexpr UCHAR STATUS_COMMAND_BUSY = 0x08;  // the last command byte is not yet taken
constexpr UCHAR STATUS_DATA_READY = 0x04;  // a reply byte waits in COMMAND_REGISTER
constexpr UCHAR STATUS_PROBE_MASK = 0xD6;  // bits judged at discovery ...
constexpr UCHAR STATUS_PROBE_IDLE = 0x10;  // ... and the value an idle adapter shows

// INTERRUPT_FLAGS bits.
constexpr UCHAR INTERRUPT_COMMAND_COMPLETE = 0x04;  // an adapter command has completed
constexpr UCHAR INTERRUPT_MBI_FULL = 0x01;  // the adapter filled an incoming mailbox
constexpr UCHAR INTERRUPT_SCSI_RESET = 0x08;  // the adapter saw a SCSI bus reset

// Adapter commands.
constexpr UCHAR COMMAND_START = 0x02;  // scan the outgoing mailboxes
constexpr UCHAR COMMAND_GET_CONFIGURATION = 0x0B;  // reply: DMA-channel mask, interrupt mask, SCSI id
constexpr UCHAR COMMAND_INITIALIZE_MAILBOX = 0x42;  // then: mailbox count, Mbo[0] address (4 bytes, LSB first)

// Mailboxes.
constexpr UCHAR MAILBOX_COUNT = 4;  // outgoing and incoming entries each
constexpr ULONG ADDRESS_BYTES = 4;  // a physical address as the adapter takes it
constexpr UCHAR MBO_FREE = 0;
constexpr UCHAR MBO_START = 1;  // execute the CCB
constexpr UCHAR MBO_ABORT = 2;  // abort the CCB
constexpr UCHAR MBI_FREE = 0;
constexpr UCHAR MBI_COMPLETED = 1;  // the CCB finished without error
constexpr UCHAR MBI_ABORTED = 2;  // the CCB was aborted on request
constexpr UCHAR MBI_NOT_FOUND = 3;  // the CCB to abort was not found
constexpr UCHAR MBI_ERROR = 4;  // the CCB finished with HostStatus / TargetStatus set

// CCB fields.
constexpr UCHAR CCB_OPERATION_SCATTER_GATHER = 2;  // data moves through the SDL
constexpr UCHAR CCB_OPERATION_NO_DATA = 0;  // the request moves no data
constexpr UCHAR CCB_DIRECTION_OUT = 0x10;  // TargetLunDirection: data out
constexpr UCHAR CCB_DIRECTION_IN = 0x08;  // TargetLunDirection: data in
constexpr UCHAR CCB_TARGET_SHIFT = 5;  // TargetLunDirection: target id in bits 7-5
constexpr UCHAR CCB_CONTROL_VALUE = 1;  // Control: the value the firmware expects
constexpr UCHAR CCB_CDB_BYTES = 12;  // room for the CDB in a CCB

// Flush command sent in place of the CDB of flush and shutdown requests: the firmware of the
// caching board writes its cache back when it sees operation code 0x01.
constexpr UCHAR FLUSH_COMMAND_OPCODE = 0x01;
constexpr UCHAR FLUSH_COMMAND_LENGTH = 6;

// Host statuses the adapter reports in a CCB.
constexpr UCHAR HOST_STATUS_OK = 0x00;
constexpr UCHAR HOST_STATUS_SELECTION_TIMEOUT = 0x11;  // no target answered
constexpr UCHAR HOST_STATUS_DATA_OVERRUN = 0x12;  // the target moved more than the SDL holds
constexpr UCHAR HOST_STATUS_UNEXPECTED_BUS_FREE = 0x13;  // the target dropped off the bus
constexpr UCHAR HOST_STATUS_PHASE_SEQUENCE_FAILURE = 0x14;  // the target went to a phase out of order
constexpr UCHAR HOST_STATUS_INVALID_MAILBOX_CODE = 0x15;  // outgoing entry with an unknown code
constexpr UCHAR HOST_STATUS_INVALID_OPERATION_CODE = 0x16;  // CCB OperationCode unknown
constexpr UCHAR HOST_STATUS_LINKED_LUN_MISMATCH = 0x17;  // linked CCB for another LUN
constexpr UCHAR HOST_STATUS_INVALID_DIRECTION = 0x18;  // the target went against the CCB's direction
constexpr UCHAR HOST_STATUS_DUPLICATE_CCB = 0x19;  // the CCB is already with the adapter
constexpr UCHAR HOST_STATUS_INVALID_CCB_PARAMETER = 0x1A;  // a CCB or SDL field out of range

// SCSI status the driver supplies when the non-caching board reports an error with neither
// a host nor a target status.
constexpr UCHAR SCSI_STATUS_CHECK_CONDITION = 0x02;

// EISA slot registers, at slot number * EISA_SLOT_SPACING in I/O space.
constexpr ULONG EISA_FIRST_SLOT_BASE = 0x1000;
constexpr ULONG EISA_LAST_SLOT_BASE = 0xF000;
constexpr ULONG EISA_SLOT_SPACING = 0x1000;
constexpr ULONG EISA_SLOT_WINDOW_LENGTH = 0x1000;
constexpr ULONG EISA_ID_BYTE0 = 0xC80;  // manufacturer code, first byte
constexpr ULONG EISA_ID_BYTE1 = 0xC81;  // manufacturer code, second byte
constexpr ULONG EISA_PRODUCT = 0xC82;  // product byte
constexpr ULONG EISA_CONFIG_START = 0xC8D;  // product 0x31: 1 starts a configuration read
constexpr ULONG EISA_CONFIG_DONE = 0xC8F;  // product 0x31: 1 once the byte has been read
constexpr ULONG EISA_CONFIG_CONTROL = 0xC90;  // product 0x31: request / ready / finish
constexpr ULONG EISA_CONFIG_BYTE_31 = 0xC91;  // product 0x31: configuration byte
constexpr ULONG EISA_CONFIG_BYTE_39 = 0xC9F;  // product 0x39: configuration byte
constexpr UCHAR EISA_MANUFACTURER0 = 0x59;
constexpr UCHAR EISA_MANUFACTURER1 = 0xEB;
constexpr UCHAR EISA_PRODUCT_CACHING = 0x31;  // the caching board
constexpr UCHAR EISA_PRODUCT_PLAIN = 0x39;  // the board without a cache
constexpr UCHAR EISA_CONFIG_REQUEST = 0x41;  // written to EISA_CONFIG_CONTROL to ask for the byte
constexpr UCHAR EISA_CONFIG_READY = 0x80;  // read from EISA_CONFIG_CONTROL: the byte is ready
constexpr UCHAR EISA_CONFIG_FINISH = 0x00;  // written to EISA_CONFIG_CONTROL to finish
constexpr UCHAR EISA_CONFIG_STROBE = 0x01;  // written to EISA_CONFIG_START / EISA_CONFIG_DONE
constexpr UCHAR EISA_CONFIG_MASK_31 = 0x0F;  // index bits of the product-0x31 configuration byte
constexpr UCHAR EISA_CONFIG_MASK_39 = 0x07;  // index bits of the product-0x39 configuration byte

// Configuration reply.
constexpr ULONG INTERRUPT_LEVEL_OF_BIT0 = 9;  // interrupt mask bit 0 is level 9

}  // namespace VOK640X
