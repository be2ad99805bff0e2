// The records every routine of the vok520x driver works on: the per-adapter device
// extension, the per-logical-unit extension with its state codes, and the find-adapter
// context that carries the adapter search from one find-adapter call to the next. The port
// driver allocates both extensions zero-filled; the driver keeps no state anywhere else.
#pragma once

#include "miniport.h"

#include <stddef.h>

namespace vok520x {

// Where a logical unit's request stands. 2, 3 and 10 are never used.
enum LuState : ULONG {
    PHASE_NONE = 0,  // connected, no valid information phase decoded
    LU_STARTING = 1,  // accepted, arbitration and selection pending
    PHASE_MESSAGE_IN = 4,
    PHASE_MESSAGE_OUT = 5,
    PHASE_COMMAND = 6,
    PHASE_DATA_IN = 7,
    PHASE_DATA_OUT = 8,
    LU_DISCONNECTED = 9,  // DISCONNECT received; pointers saved
    PHASE_STATUS = 11,
    LU_COMPLETED = 12,  // COMMAND COMPLETE (or a linked variant), or bus reset while connected
};

struct V520XLuExtension {
    ULONG State;  // an LuState
    PUCHAR SavedDataPointer;  // what RESTORE POINTERS and a reselection restore
    ULONG SavedDataLength;
    PSCSI_REQUEST_BLOCK Srb;  // the request in progress on this unit; null when none
    UCHAR DeviceTypeKnown;  // an INQUIRY has completed on this unit
    UCHAR DeviceType;  // bits 4..0 of INQUIRY byte 0
};

// ExtendedMessageBytesLeft while the length byte of an extended message is still to come.
constexpr ULONG EXTENDED_MESSAGE_LENGTH_PENDING = 0xFFFFFFFF;

struct V520XDeviceExtension {
    PUCHAR RegisterBase;  // mapped base of the 16 KB window
    PUCHAR CurrentDataPointer;  // next byte of the connected request's buffer
    ULONG CurrentDataLength;  // bytes still to move for the connected request
    V520XLuExtension* ActiveLu;  // unit being started or connected; null when none
    UCHAR PathId;  // path of the request last given to V520XStartIo
    UCHAR InitiatorIdBit;  // 1 << the adapter's own SCSI id
    UCHAR BoardType;  // board kind 1..4
    UCHAR MultipleAdapters;  // 1 once a second adapter was found
    // Bytes of an incoming extended message still to be dropped on this connection (0: none,
    // EXTENDED_MESSAGE_LENGTH_PENDING: its length byte comes next). The bytes after 0x01 are
    // parts of that message, never messages of their own.
    ULONG ExtendedMessageBytesLeft;
    // The unit whose request disconnected and may be resumed by a reselection; null when
    // none. The adapter carries one request at a time, so this is the only one a reselecting
    // target can be resuming.
    V520XLuExtension* DisconnectedLu;
    // Where the current block transfer's setup found CurrentDataPointer: a give-back after an
    // early stop never reaches before it, into bytes an earlier data phase delivered.
    PUCHAR BlockSetupPointer;
};

// The connected request's two data pointers: the current one in the device extension, the
// saved one (in the SCSI-2 sense: what RESTORE POINTERS and a reconnection go back to) in the
// unit.
inline VOID SaveDataPointers(V520XDeviceExtension* DeviceExtension, V520XLuExtension* LuExtension)
{
    LuExtension->SavedDataPointer = DeviceExtension->CurrentDataPointer;
    LuExtension->SavedDataLength = DeviceExtension->CurrentDataLength;
}

inline VOID RestoreDataPointers(V520XDeviceExtension* DeviceExtension, const V520XLuExtension* LuExtension)
{
    DeviceExtension->CurrentDataPointer = LuExtension->SavedDataPointer;
    DeviceExtension->CurrentDataLength = LuExtension->SavedDataLength;
}

struct V520XFindAdapterContext {
    ULONG SearchPosition;  // bits 31..16 next table index, bits 15..0 adapters found
    V520XDeviceExtension* LastExtension;
};

// x86 layouts: the extensions are sized for the port driver from these records.
static_assert(offsetof(V520XDeviceExtension, RegisterBase) == 0, "device extension layout");
static_assert(offsetof(V520XDeviceExtension, CurrentDataPointer) == 4, "device extension layout");
static_assert(offsetof(V520XDeviceExtension, CurrentDataLength) == 8, "device extension layout");
static_assert(offsetof(V520XDeviceExtension, ActiveLu) == 12, "device extension layout");
static_assert(offsetof(V520XDeviceExtension, PathId) == 16, "device extension layout");
static_assert(offsetof(V520XDeviceExtension, InitiatorIdBit) == 17, "device extension layout");
static_assert(offsetof(V520XDeviceExtension, BoardType) == 18, "device extension layout");
static_assert(offsetof(V520XDeviceExtension, MultipleAdapters) == 19, "device extension layout");
static_assert(offsetof(V520XDeviceExtension, ExtendedMessageBytesLeft) == 20, "device extension layout");
static_assert(offsetof(V520XDeviceExtension, DisconnectedLu) == 24, "device extension layout");
static_assert(offsetof(V520XDeviceExtension, BlockSetupPointer) == 28, "device extension layout");
static_assert(sizeof(V520XDeviceExtension) == 32, "device extension size");

static_assert(offsetof(V520XLuExtension, State) == 0, "LU extension layout");
static_assert(offsetof(V520XLuExtension, SavedDataPointer) == 4, "LU extension layout");
static_assert(offsetof(V520XLuExtension, SavedDataLength) == 8, "LU extension layout");
static_assert(offsetof(V520XLuExtension, Srb) == 12, "LU extension layout");
static_assert(offsetof(V520XLuExtension, DeviceTypeKnown) == 16, "LU extension layout");
static_assert(offsetof(V520XLuExtension, DeviceType) == 17, "LU extension layout");
static_assert(sizeof(V520XLuExtension) == 20, "LU extension size");

static_assert(sizeof(V520XFindAdapterContext) == 8, "find-adapter context is two 32-bit words");

}  // namespace vok520x
