// VOK640X miniport: the records the driver shares with the port driver and with the
// bus-master adapter, and the driver's routines. The mailbox area, mailboxes, CCB and SDL are
// hardware formats: byte-packed, little-endian, their layout checked at compile time.
#pragma once

#include "miniport.h"
#include "v640x_limits.h"

#include <stddef.h>

namespace VOK640X {

#pragma pack(push, 1)

// One mailbox entry. CcbAddress is a 32-bit physical address, least significant byte first,
// read and written one byte at a time.
struct V640XMailbox {
    UCHAR Code;
    UCHAR CcbAddress[4];
};

// The uncached area handed to the adapter: the four bytes ahead of Mbo[0] are the driver's
// own (the address given at mailbox initialisation), the incoming entries follow Mbo[3].
struct V640XMailboxArea {
    ULONG MailboxAddress;
    V640XMailbox Mbo[4];
    V640XMailbox Mbi[4];
};

struct V640XSdlEntry {
    ULONG Length;
    ULONG Address;
};

// The command control block, built in the SRB extension. The adapter reads it by bus-master
// access and writes HostStatus and TargetStatus back; Srb and AbortSrb are the driver's own.
struct V640XCcb {
    UCHAR OperationCode;
    UCHAR TargetLunDirection;
    UCHAR CdbLength;
    UCHAR Control;
    ULONG DataLength;
    ULONG DataPointer;
    UCHAR Reserved1[5];
    UCHAR HostStatus;
    UCHAR TargetStatus;
    UCHAR Reserved2[2];
    UCHAR Cdb[12];
    PSCSI_REQUEST_BLOCK Srb;
    PSCSI_REQUEST_BLOCK AbortSrb;
    V640XSdlEntry Sdl[CCB_SDL_ENTRIES];
};

#pragma pack(pop)

static_assert(sizeof(V640XMailbox) == 5, "V640XMailbox is 5 bytes");
static_assert(offsetof(V640XMailbox, CcbAddress) == 1, "V640XMailbox layout");
static_assert(sizeof(V640XMailboxArea) == 44, "V640XMailboxArea is 44 bytes");
static_assert(offsetof(V640XMailboxArea, Mbo) == 4, "V640XMailboxArea layout");
static_assert(offsetof(V640XMailboxArea, Mbi) == 24, "V640XMailboxArea layout");
static_assert(sizeof(V640XSdlEntry) == 8, "V640XSdlEntry is 8 bytes");
static_assert(offsetof(V640XSdlEntry, Address) == 4, "V640XSdlEntry layout");
static_assert(offsetof(V640XCcb, TargetLunDirection) == 1, "V640XCcb layout");
static_assert(offsetof(V640XCcb, CdbLength) == 2, "V640XCcb layout");
static_assert(offsetof(V640XCcb, Control) == 3, "V640XCcb layout");
static_assert(offsetof(V640XCcb, DataLength) == 4, "V640XCcb layout");
static_assert(offsetof(V640XCcb, DataPointer) == 8, "V640XCcb layout");
static_assert(offsetof(V640XCcb, Reserved1) == 12, "V640XCcb layout");
static_assert(offsetof(V640XCcb, HostStatus) == 17, "V640XCcb layout");
static_assert(offsetof(V640XCcb, TargetStatus) == 18, "V640XCcb layout");
static_assert(offsetof(V640XCcb, Reserved2) == 19, "V640XCcb layout");
static_assert(offsetof(V640XCcb, Cdb) == 21, "V640XCcb layout");
static_assert(offsetof(V640XCcb, Srb) == 33, "V640XCcb layout");
static_assert(offsetof(V640XCcb, AbortSrb) == 37, "V640XCcb layout");
static_assert(offsetof(V640XCcb, Sdl) == 41, "V640XCcb layout");
static_assert(sizeof(V640XCcb) == 193, "V640XCcb uses 193 bytes of the 195-byte SRB extension");

// One per adapter. The mailbox area is shared with the adapter, which writes it on its own,
// so every access to it is volatile.
struct V640XDeviceExtension {
    volatile V640XMailboxArea* MailboxArea;
    PUCHAR IoBase;
    UCHAR AdapterScsiId;
    BOOLEAN CachingAdapter;
};

// One per logical unit: the request the adapter holds for it, or null.
struct V640XLuExtension {
    PSCSI_REQUEST_BLOCK Srb;
};

// Entry point and registered callbacks.
MINIPORT_ENTRY_LINKAGE ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath);
ULONG NTAPI V640XFindAdapter(PVOID HwDeviceExtension, PVOID Context, PVOID BusInformation, PCHAR ArgumentString,
                             PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again);
BOOLEAN NTAPI V640XHwInitialize(PVOID HwDeviceExtension);
BOOLEAN NTAPI V640XStartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN NTAPI V640XInterrupt(PVOID HwDeviceExtension);
BOOLEAN NTAPI ResetBus(PVOID HwDeviceExtension, ULONG PathId);

// Internal routines.
ULONG ProbeAdapter(V640XDeviceExtension* DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo, PULONG ProbeIndex,
                   PBOOLEAN Again);
BOOLEAN WriteCommandRegister(V640XDeviceExtension* DeviceExtension, UCHAR Value);
BOOLEAN ReadCommandRegister(V640XDeviceExtension* DeviceExtension, PUCHAR Value);
// FALSE when the request cannot be carried by one CCB (see BuildSdl); the CCB is then not
// to be handed to the adapter.
BOOLEAN BuildCcb(V640XDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
// FALSE when the buffer needs more SDL entries than the CCB holds, or the port driver gives
// a piece without a length.
BOOLEAN BuildSdl(V640XDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
UCHAR MapHostStatus(V640XDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb, V640XCcb* Ccb);

}  // namespace VOK640X
