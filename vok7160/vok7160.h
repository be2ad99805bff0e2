// The vok7160 miniport for the Rel-402x bus-master adapter: its records, the command
// control block the adapter reads from host memory, and every routine of the driver.
// Host-build users (the simulator, the tests) include this header as "vok7160/vok7160.h".
#pragma once

#include "miniport.h"
#include "rel402x_registers.h"

#include <stddef.h>

namespace vok7160 {

// One per adapter; the port driver hands it over zero-filled, so StartPending starts FALSE.
struct Rel402xDeviceExtension {
    PUCHAR IoBase;  // command port (mapped)
    PUCHAR ConfigRegisters;  // slot base + SLOT_CONFIG_REGISTERS (mapped)
    PUCHAR MailboxRegisters;  // slot base + SLOT_MAILBOX_REGISTERS (mapped)
    UCHAR AdapterScsiId;  // 0..7; also the target id of adapter-level log entries
    BOOLEAN StartPending;  // a COMMAND_START is still owed to the adapter
};

static_assert(offsetof(Rel402xDeviceExtension, IoBase) == 0, "device extension layout");
static_assert(offsetof(Rel402xDeviceExtension, ConfigRegisters) == 4, "device extension layout");
static_assert(offsetof(Rel402xDeviceExtension, MailboxRegisters) == 8, "device extension layout");
static_assert(offsetof(Rel402xDeviceExtension, AdapterScsiId) == 12, "device extension layout");
static_assert(offsetof(Rel402xDeviceExtension, StartPending) == 13, "device extension layout");

// One per logical unit.
struct Rel402xLuExtension {
    PSCSI_REQUEST_BLOCK Srb;  // the execute request with the adapter for this unit, or null
};

static_assert(sizeof(Rel402xLuExtension) == 4, "logical-unit extension layout");

// One scatter/gather piece, as the adapter reads it.
struct Rel402xSdlEntry {
    ULONG Length;  // bytes in this piece
    ULONG Address;  // physical address of the piece
};

static_assert(sizeof(Rel402xSdlEntry) == 8, "SDL entry is 8 bytes");
static_assert(offsetof(Rel402xSdlEntry, Length) == 0, "SDL entry layout");
static_assert(offsetof(Rel402xSdlEntry, Address) == 4, "SDL entry layout");

constexpr ULONG REL402X_CDB_BYTES = 12;
constexpr ULONG REL402X_SDL_ENTRIES = 17;  // one more than the 16 physical breaks reported

// The command control block, built in the SRB extension; little-endian as the adapter reads it.
struct Rel402xCcb {
    UCHAR OperationCode;  // CCB_OPERATION_SCATTER_GATHER or CCB_OPERATION_NO_DATA
    UCHAR TargetLunDirection;  // target in bits 7..5, CCB_DIRECTION_*, LUN in bits 2..0
    UCHAR CdbLength;
    UCHAR Control;  // always CCB_CONTROL_DEFAULT
    ULONG DataLength;  // SDL bytes; the residual after a data overrun/underrun
    ULONG DataPointer;  // physical address of Sdl, or 0
    ULONG Reserved12;
    UCHAR Reserved16;
    UCHAR HostStatus;  // written by the adapter only
    UCHAR TargetStatus;  // CCB_TARGET_STATUS_UNSET when handed over
    UCHAR Reserved19;
    ULONG Reserved20;
    UCHAR Cdb[REL402X_CDB_BYTES];
    PSCSI_REQUEST_BLOCK Srb;  // the driver's own: the execute request of this CCB
    PSCSI_REQUEST_BLOCK AbortSrb;  // the driver's own: the abort aimed at this CCB
    Rel402xSdlEntry Sdl[REL402X_SDL_ENTRIES];
};

static_assert(sizeof(Rel402xCcb) == 180, "CCB is 180 bytes");
static_assert(offsetof(Rel402xCcb, OperationCode) == 0, "CCB layout");
static_assert(offsetof(Rel402xCcb, TargetLunDirection) == 1, "CCB layout");
static_assert(offsetof(Rel402xCcb, CdbLength) == 2, "CCB layout");
static_assert(offsetof(Rel402xCcb, Control) == 3, "CCB layout");
static_assert(offsetof(Rel402xCcb, DataLength) == 4, "CCB layout");
static_assert(offsetof(Rel402xCcb, DataPointer) == 8, "CCB layout");
static_assert(offsetof(Rel402xCcb, Reserved12) == 12, "CCB layout");
static_assert(offsetof(Rel402xCcb, Reserved16) == 16, "CCB layout");
static_assert(offsetof(Rel402xCcb, HostStatus) == 17, "CCB layout");
static_assert(offsetof(Rel402xCcb, TargetStatus) == 18, "CCB layout");
static_assert(offsetof(Rel402xCcb, Reserved19) == 19, "CCB layout");
static_assert(offsetof(Rel402xCcb, Reserved20) == 20, "CCB layout");
static_assert(offsetof(Rel402xCcb, Cdb) == 24, "CCB layout");
static_assert(offsetof(Rel402xCcb, Srb) == 36, "CCB layout");
static_assert(offsetof(Rel402xCcb, AbortSrb) == 40, "CCB layout");
static_assert(offsetof(Rel402xCcb, Sdl) == 44, "CCB layout");

// The CCB of a request lives in its SRB extension.
inline Rel402xCcb* CcbOf(PSCSI_REQUEST_BLOCK Srb) { return static_cast<Rel402xCcb*>(Srb->SrbExtension); }

inline Rel402xLuExtension* LogicalUnitAt(Rel402xDeviceExtension* DeviceExtension, UCHAR PathId, UCHAR TargetId,
                                         UCHAR Lun)
{
    return static_cast<Rel402xLuExtension*>(ScsiPortGetLogicalUnit(DeviceExtension, PathId, TargetId, Lun));
}

// The record of the request's logical unit; null where the port driver keeps none.
inline Rel402xLuExtension* LogicalUnitOf(Rel402xDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    return LogicalUnitAt(DeviceExtension, Srb->PathId, Srb->TargetId, Srb->Lun);
}

// What a found adapter reports to the port driver.
constexpr ULONG REL402X_ACCESS_RANGES = 3;
constexpr ULONG ACCESS_RANGE_MAILBOX = 0;  // the mailbox and ID registers
constexpr ULONG ACCESS_RANGE_COMMAND_PORT = 1;
constexpr ULONG ACCESS_RANGE_CONFIG = 2;  // the configuration registers
constexpr ULONG REL402X_MAXIMUM_TRANSFER = 0x10000;
constexpr ULONG REL402X_PHYSICAL_BREAKS = 16;
constexpr UCHAR REL402X_BUSES = 1;

// BuildCcb judges the data direction from the low byte of SrbFlags only.
constexpr ULONG SRB_FLAGS_DIRECTION_BYTE = 0xFF;

// Waits on the adapter, in polls of one register read and one stall each.
constexpr ULONG POLL_STALL_US = 1;  // the stall of one poll
constexpr ULONG COMMAND_REGISTER_POLLS = 5000;  // command-port handshakes
constexpr ULONG RESET_READY_POLLS = 5000;  // STATUS_READY after a soft reset
constexpr ULONG SOFT_RESET_SETTLE_US = 500000;  // the adapter's reset time before polling
constexpr ULONG MBO_FREE_POLLS = 5000;  // the adapter taking the outgoing mailbox

// Unique ids of the driver's error-log entries (families ORed with a detail byte).
constexpr ULONG UNIQUE_ID_HOST_STATUS = 0x200;
constexpr ULONG UNIQUE_ID_WRITE_TIMEOUT = 0x400;
constexpr ULONG UNIQUE_ID_CCB_ADDRESS = 0x500;
constexpr ULONG UNIQUE_ID_MAILBOX_STATUS = 0x600;
constexpr ULONG UNIQUE_ID_MBO_NOT_FREED = 0x700;

// Entry point and callbacks.
MINIPORT_ENTRY_LINKAGE ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath);
ULONG NTAPI Rel402x_FindAdapter(PVOID HwDeviceExtension, PVOID Context, PVOID BusInformation, PCHAR ArgumentString,
                                PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again);
BOOLEAN NTAPI Rel402x_HwInitialize(PVOID HwDeviceExtension);
BOOLEAN NTAPI Rel402x_StartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN NTAPI Rel402x_Interrupt(PVOID HwDeviceExtension);
BOOLEAN NTAPI ResetBus(PVOID HwDeviceExtension, ULONG PathId);
BOOLEAN NTAPI Rel402x_AdapterState(PVOID HwDeviceExtension, PVOID Context, BOOLEAN SaveState);

// Discovery and configuration.
ULONG DetermineInstalled(Rel402xDeviceExtension* DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                         PULONG AdapterCount, PBOOLEAN Again);
BOOLEAN CheckRel402x(Rel402xDeviceExtension* DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                     ULONG SlotBase);
ULONG GetRel402xConfig(Rel402xDeviceExtension* DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo);

// Command port.
BOOLEAN WriteCommandRegister(Rel402xDeviceExtension* DeviceExtension, UCHAR Value);

// CCB and scatter/gather list.
BOOLEAN BuildCcb(Rel402xDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN BuildSdl(Rel402xDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb);

// Request start and completion.
BOOLEAN SetRel402xMbo(Rel402xDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb, ULONG CcbAddress);
VOID GetRel402xMbi(Rel402xDeviceExtension* DeviceExtension);
UCHAR Maperror(Rel402xDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb, Rel402xCcb* Ccb);

}  // namespace vok7160
