// The SCSI-2 codes the vok520x driver sends, receives and looks at: messages, status bytes
// and the operation codes that choose a data path.
#pragma once

#include "miniport.h"

namespace vok520x {

// Messages.
constexpr UCHAR MESSAGE_COMMAND_COMPLETE = 0x00;
constexpr UCHAR MESSAGE_EXTENDED = 0x01;
constexpr UCHAR MESSAGE_SAVE_DATA_POINTER = 0x02;
constexpr UCHAR MESSAGE_RESTORE_POINTERS = 0x03;
constexpr UCHAR MESSAGE_DISCONNECT = 0x04;
constexpr UCHAR MESSAGE_REJECT = 0x07;
constexpr UCHAR MESSAGE_NO_OPERATION = 0x08;
constexpr UCHAR MESSAGE_LINKED_COMMAND_COMPLETE = 0x0A;
constexpr UCHAR MESSAGE_LINKED_COMMAND_COMPLETE_WITH_FLAG = 0x0B;
constexpr UCHAR MESSAGE_IDENTIFY = 0x80;
constexpr UCHAR MESSAGE_IDENTIFY_DISCONNECT = 0x40;  // the target may disconnect
constexpr UCHAR MESSAGE_IDENTIFY_WITH_DISCONNECT = MESSAGE_IDENTIFY | MESSAGE_IDENTIFY_DISCONNECT;  // 0xC0
constexpr ULONG EXTENDED_MESSAGE_LENGTH_256 = 256;  // a length byte of 0 counts 256 bytes

// Operation codes.
constexpr UCHAR SCSIOP_READ6 = 0x08;
constexpr UCHAR SCSIOP_WRITE6 = 0x0A;
constexpr UCHAR SCSIOP_INQUIRY = 0x12;
constexpr UCHAR SCSIOP_READ10 = 0x28;
constexpr UCHAR SCSIOP_WRITE10 = 0x2A;
constexpr UCHAR SCSIOP_WRITE_VERIFY10 = 0x2E;

// INQUIRY byte 0.
constexpr UCHAR INQUIRY_DEVICE_TYPE_MASK = 0x1F;
constexpr UCHAR DEVICE_TYPE_SEQUENTIAL_ACCESS = 1;  // tapes never disconnect here

}  // namespace vok520x
