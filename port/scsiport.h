// The port-driver routines a miniport may call. Fixed-argument routines are stdcall, the
// two variadic ones cdecl, as the platform's SCSIPORT.SYS exports them; the export list that
// the image build's import library is made from is scsiport.def beside this file.
#pragma once

#include "port_config.h"
#include "srb.h"

extern "C" {

ULONG NTAPI ScsiPortInitialize(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA HwInitializationData,
                               PVOID HwContext);

PVOID NTAPI ScsiPortGetDeviceBase(PVOID HwDeviceExtension, INTERFACE_TYPE BusType, ULONG SystemIoBusNumber,
                                  SCSI_PHYSICAL_ADDRESS IoAddress, ULONG NumberOfBytes, BOOLEAN InIoSpace);
VOID NTAPI ScsiPortFreeDeviceBase(PVOID HwDeviceExtension, PVOID MappedAddress);

SCSI_PHYSICAL_ADDRESS NTAPI ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress);

PVOID NTAPI ScsiPortGetUncachedExtension(PVOID HwDeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                         ULONG NumberOfBytes);
SCSI_PHYSICAL_ADDRESS NTAPI ScsiPortGetPhysicalAddress(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb,
                                                       PVOID VirtualAddress, PULONG Length);
PVOID NTAPI ScsiPortGetVirtualAddress(PVOID HwDeviceExtension, SCSI_PHYSICAL_ADDRESS PhysicalAddress);

PVOID NTAPI ScsiPortGetLogicalUnit(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId, UCHAR Lun);

// RequestComplete takes the SRB as its third argument; NextRequest and ResetDetected none.
VOID NTCDECL ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...);
// A TargetId of ALL_TARGETS or a Lun of ALL_LUNS stands for every one of the path.
#define ALL_TARGETS 0xFF
#define ALL_LUNS 0xFF
VOID NTAPI ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId, UCHAR Lun, UCHAR SrbStatus);

VOID NTAPI ScsiPortLogError(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb, UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                            ULONG ErrorCode, ULONG UniqueId);
VOID NTCDECL ScsiDebugPrint(ULONG DebugPrintLevel, PCCHAR DebugMessage, ...);

VOID NTAPI ScsiPortStallExecution(ULONG Delay);

UCHAR NTAPI ScsiPortReadPortUchar(PUCHAR Port);
VOID NTAPI ScsiPortWritePortUchar(PUCHAR Port, UCHAR Value);
ULONG NTAPI ScsiPortReadPortUlong(PULONG Port);
VOID NTAPI ScsiPortWritePortUlong(PULONG Port, ULONG Value);
UCHAR NTAPI ScsiPortReadRegisterUchar(PUCHAR Register);
VOID NTAPI ScsiPortWriteRegisterUchar(PUCHAR Register, UCHAR Value);

VOID NTAPI ScsiPortMoveMemory(PVOID WriteBuffer, PVOID ReadBuffer, ULONG Length);

}  // extern "C"
