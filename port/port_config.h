// Registration and configuration records that cross between a miniport and the port driver,
// with the platform's x86 layouts.
#pragma once

#include "nt_types.h"
#include "srb.h"

#include <stddef.h>

// Fixes the binary contract between a miniport and the port driver: the record a miniport
// registers with, the record that describes one adapter, and the codes the two sides exchange. A
// miniport fills HW_INITIALIZATION_DATA with callbacks and sizes; the port driver then calls
// HwFindAdapter with a PORT_CONFIGURATION_INFORMATION, whose access ranges are ACCESS_RANGE
// elements, and reads back what the callback left there along with an SP_RETURN_ code. Fields are
// reached by offset from separately built code, so the static_asserts stop the build when a layout
// moves.
typedef struct _ACCESS_RANGE {
    SCSI_PHYSICAL_ADDRESS RangeStart;
    ULONG RangeLength;
    BOOLEAN RangeInMemory;
} ACCESS_RANGE, *PACCESS_RANGE;

// The members end at byte 13 (8 + 4 + 1); tail padding brings the size to 16, which is also the
// stride between elements of an access range array.
static_assert(sizeof(ACCESS_RANGE) == 16, "ACCESS_RANGE is 16 bytes");
static_assert(offsetof(ACCESS_RANGE, RangeLength) == 8, "ACCESS_RANGE layout");
static_assert(offsetof(ACCESS_RANGE, RangeInMemory) == 12, "ACCESS_RANGE layout");

typedef struct _PORT_CONFIGURATION_INFORMATION {
    ULONG Length;
    ULONG SystemIoBusNumber;
    INTERFACE_TYPE AdapterInterfaceType;
    ULONG BusInterruptLevel;
    ULONG BusInterruptVector;
    KINTERRUPT_MODE InterruptMode;
    ULONG MaximumTransferLength;
    ULONG NumberOfPhysicalBreaks;
    ULONG DmaChannel;
    ULONG DmaPort;
    DMA_WIDTH DmaWidth;
    DMA_SPEED DmaSpeed;
    ULONG AlignmentMask;
    ULONG NumberOfAccessRanges;
    // Pointer to an array of unknown bound, so an element is written (*AccessRanges)[i]. The type
    // carries no length: i must stay below NumberOfAccessRanges.
    ACCESS_RANGE (*AccessRanges)[];
    PVOID Reserved;
    UCHAR NumberOfBuses;
    // One initiator ID per bus, indexed by path number; the array has room for eight buses.
    CCHAR InitiatorBusId[8];
    BOOLEAN ScatterGather;
    BOOLEAN Master;
    BOOLEAN CachesData;
    BOOLEAN AdapterScansDown;
    BOOLEAN AtdiskPrimaryClaimed;
    BOOLEAN AtdiskSecondaryClaimed;
    BOOLEAN Dma32BitAddresses;
    BOOLEAN DemandMode;
    BOOLEAN MapBuffers;
    BOOLEAN NeedPhysicalAddresses;
    BOOLEAN TaggedQueuing;
    BOOLEAN AutoRequestSense;
    BOOLEAN MultipleRequestPerLu;
    BOOLEAN ReceiveEvent;
    BOOLEAN RealModeInitialized;
    BOOLEAN BufferAccessScsiPortControlled;
    UCHAR MaximumNumberOfTargets;
    // Fills offsets 90 and 91, so that SlotNumber falls on the 4-byte boundary at 92 without
    // hidden padding.
    UCHAR ReservedUchars[2];
    ULONG SlotNumber;
    // From here to the end the fields repeat the interrupt and DMA settings above for a second
    // interrupt and a second DMA channel.
    ULONG BusInterruptLevel2;
    ULONG BusInterruptVector2;
    KINTERRUPT_MODE InterruptMode2;
    ULONG DmaChannel2;
    ULONG DmaPort2;
    DMA_WIDTH DmaWidth2;
    DMA_SPEED DmaSpeed2;
} PORT_CONFIGURATION_INFORMATION, *PPORT_CONFIGURATION_INFORMATION;

static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, AdapterInterfaceType) == 8, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, BusInterruptLevel) == 12, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, MaximumTransferLength) == 24, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, NumberOfPhysicalBreaks) == 28, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, DmaChannel) == 32, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, NumberOfAccessRanges) == 52, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, AccessRanges) == 56, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, NumberOfBuses) == 64, "config layout");
// The byte fields run without padding: NumberOfBuses is at 64, the eight IDs take 65 to 72, and
// ScatterGather follows at 73. Widening one of them would shift those after it.
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, InitiatorBusId) == 65, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, ScatterGather) == 73, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, Master) == 74, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, CachesData) == 75, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, MapBuffers) == 81, "config layout");
static_assert(offsetof(PORT_CONFIGURATION_INFORMATION, SlotNumber) == 92, "config layout");
static_assert(sizeof(PORT_CONFIGURATION_INFORMATION) == 124, "config is 124 bytes");

// Miniport callbacks; every one is stdcall.
typedef BOOLEAN(NTAPI* PHW_INITIALIZE)(PVOID DeviceExtension);
typedef BOOLEAN(NTAPI* PHW_STARTIO)(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
typedef BOOLEAN(NTAPI* PHW_INTERRUPT)(PVOID DeviceExtension);
typedef VOID(NTAPI* PHW_DMA_STARTED)(PVOID DeviceExtension);
// Returns one of the SP_RETURN_ codes. Setting *Again to TRUE asks the port driver to call once
// more, for a further adapter.
typedef ULONG(NTAPI* PHW_FIND_ADAPTER)(PVOID DeviceExtension, PVOID HwContext, PVOID BusInformation,
                                       PCHAR ArgumentString, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                       PBOOLEAN Again);
typedef BOOLEAN(NTAPI* PHW_RESET_BUS)(PVOID DeviceExtension, ULONG PathId);
// SaveState chooses the direction: TRUE saves the adapter's state, FALSE restores it.
typedef BOOLEAN(NTAPI* PHW_ADAPTER_STATE)(PVOID DeviceExtension, PVOID Context, BOOLEAN SaveState);

typedef struct _HW_INITIALIZATION_DATA {
    // Holds sizeof(HW_INITIALIZATION_DATA), by which the port driver recognises the record's
    // revision.
    ULONG HwInitializationDataSize;
    INTERFACE_TYPE AdapterInterfaceType;
    PHW_INITIALIZE HwInitialize;
    PHW_STARTIO HwStartIo;
    PHW_INTERRUPT HwInterrupt;
    PHW_FIND_ADAPTER HwFindAdapter;
    PHW_RESET_BUS HwResetBus;
    // Only needed by miniports that use system DMA; others leave it null.
    PHW_DMA_STARTED HwDmaStarted;
    PHW_ADAPTER_STATE HwAdapterState;
    ULONG DeviceExtensionSize;
    ULONG SpecificLuExtensionSize;
    ULONG SrbExtensionSize;
    ULONG NumberOfAccessRanges;
    PVOID Reserved;
    BOOLEAN MapBuffers;
    BOOLEAN NeedPhysicalAddresses;
    BOOLEAN TaggedQueuing;
    BOOLEAN AutoRequestSense;
    BOOLEAN MultipleRequestPerLu;
    BOOLEAN ReceiveEvent;
    USHORT VendorIdLength;
    // Points to the ID's characters; VendorIdLength gives their number, so no terminator is relied
    // on.
    PVOID VendorId;
    USHORT ReservedUshort;
    USHORT DeviceIdLength;
    PVOID DeviceId;
} HW_INITIALIZATION_DATA, *PHW_INITIALIZATION_DATA;

static_assert(sizeof(HW_INITIALIZATION_DATA) == 76, "HW_INITIALIZATION_DATA is 76 bytes");
static_assert(offsetof(HW_INITIALIZATION_DATA, HwInitialize) == 8, "init data layout");
static_assert(offsetof(HW_INITIALIZATION_DATA, HwFindAdapter) == 20, "init data layout");
static_assert(offsetof(HW_INITIALIZATION_DATA, HwAdapterState) == 32, "init data layout");
static_assert(offsetof(HW_INITIALIZATION_DATA, DeviceExtensionSize) == 36, "init data layout");
static_assert(offsetof(HW_INITIALIZATION_DATA, NumberOfAccessRanges) == 48, "init data layout");
static_assert(offsetof(HW_INITIALIZATION_DATA, MapBuffers) == 56, "init data layout");
// Six BOOLEANs from offset 56 end at 61, so this USHORT sits at 62 and the pointer after it at 64,
// both naturally aligned.
static_assert(offsetof(HW_INITIALIZATION_DATA, VendorIdLength) == 62, "init data layout");
static_assert(offsetof(HW_INITIALIZATION_DATA, VendorId) == 64, "init data layout");
static_assert(offsetof(HW_INITIALIZATION_DATA, DeviceIdLength) == 70, "init data layout");
static_assert(offsetof(HW_INITIALIZATION_DATA, DeviceId) == 72, "init data layout");

// Find-adapter results.
#define SP_RETURN_NOT_FOUND 0
#define SP_RETURN_FOUND 1
#define SP_RETURN_ERROR 2
#define SP_RETURN_BAD_CONFIG 3

// Notification types of ScsiPortNotification.
typedef enum _SCSI_NOTIFICATION_TYPE {
    // The type decides which further arguments the variadic ScsiPortNotification reads, so a wrong
    // pairing is not caught by the compiler.
    RequestComplete = 0,
    NextRequest = 1,
    NextLuRequest = 2,
    ResetDetected = 3,
    CallDisableInterrupts = 4,
    CallEnableInterrupts = 5,
    RequestTimerCall = 6
} SCSI_NOTIFICATION_TYPE;

// Error-log codes of ScsiPortLogError.
#define SP_BUS_PARITY_ERROR 0x0001
// The codes are consecutive numbers, not flags: 0x0003 is a code of its own, not 0x0001 and 0x0002
// together, so they must not be combined with OR.
#define SP_UNEXPECTED_DISCONNECT 0x0002
#define SP_INVALID_RESELECTION 0x0003
#define SP_BUS_TIME_OUT 0x0004
#define SP_PROTOCOL_ERROR 0x0005
#define SP_INTERNAL_ADAPTER_ERROR 0x0006
#define SP_REQUEST_TIMEOUT 0x0007
#define SP_IRQ_NOT_RESPONDING 0x0008
#define SP_BAD_FW_WARNING 0x0009
#define SP_BAD_FW_ERROR 0x000a
