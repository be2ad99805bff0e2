// The vok520x miniport: a programmed-I/O driver for the ISA boards with a 5380 SCSI chip and
// a 128-byte host buffer behind a 16 KB upper-memory window. The board has no processor; the
// driver runs every SCSI phase itself. This header declares the port-driver callbacks and
// every routine of the driver, in the order the driver is built up, so that tests can drive
// each one.
#pragma once

#include "miniport.h"

#include "v520x_limits.h"
#include "v520x_records.h"
#include "v520x_registers.h"
#include "v520x_scsi.h"

namespace vok520x {

// Records and registration.
MINIPORT_ENTRY_LINKAGE ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath);

// Adapter discovery.
ULONG NTAPI V520XFindAdapter(PVOID HwDeviceExtension, PVOID Context, PVOID BusInformation, PCHAR ArgumentString,
                             PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again);
BOOLEAN CheckSignature(V520XDeviceExtension* DeviceExtension, PUCHAR Window, ULONG TableAddress);
UCHAR DecodeInterruptLevel(V520XDeviceExtension* DeviceExtension, PUCHAR Window);

// Board registers and bus handshakes.
BOOLEAN WaitArbitrationInProgress(PUCHAR Window);
BOOLEAN WaitBusyInSelection(PUCHAR Window);
BOOLEAN WaitRequest(PUCHAR Window, LONG Count);
BOOLEAN WaitRequestDeasserted(PUCHAR Window, LONG Count);
BOOLEAN WaitSelectDeasserted(PUCHAR Window);
BOOLEAN WaitHostBufferReady(PUCHAR Window);
BOOLEAN WaitChipAccessible(PUCHAR Window);
BOOLEAN WaitLastByteSent(PUCHAR Window);
BOOLEAN SendByte(PUCHAR Window, UCHAR Byte);
BOOLEAN ReceiveByte(PUCHAR Window, PUCHAR Byte);
VOID EnableBoardInterrupt(PUCHAR Window);
VOID EnableReselection(V520XDeviceExtension* DeviceExtension);
VOID ClearInterrupt(PUCHAR Window);
VOID SettleDelay(V520XDeviceExtension* DeviceExtension);
// Arbitration off, no expected phase, reselection off: what every reset leaves.
VOID SetChipIdle(PUCHAR Window);
// The idle register state: the chip idle and the bus released.
VOID SetIdleRegisterState(PUCHAR Window);

// Bus reset and initialisation.
VOID ResetScsiBus(PUCHAR Window);
VOID ResetBoard(PUCHAR Window);
BOOLEAN NTAPI V520XHwInitialize(PVOID HwDeviceExtension);
BOOLEAN NTAPI V520XResetBus(PVOID HwDeviceExtension, ULONG PathId);

// Arbitration and selection.
VOID ExecuteRequest(V520XDeviceExtension* DeviceExtension, V520XLuExtension* LuExtension, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN Arbitrate(V520XDeviceExtension* DeviceExtension);
BOOLEAN SelectTarget(V520XDeviceExtension* DeviceExtension, V520XLuExtension* LuExtension, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN SelectWithAtn(V520XDeviceExtension* DeviceExtension);
BOOLEAN SelectWithoutAtn(V520XDeviceExtension* DeviceExtension);

// Phase sequencer and messages.
VOID RunPhases(V520XDeviceExtension* DeviceExtension);
VOID DecodePhase(V520XDeviceExtension* DeviceExtension);
VOID SendCommand(V520XDeviceExtension* DeviceExtension);
VOID StatusPhase(V520XDeviceExtension* DeviceExtension);
VOID MessageInPhase(V520XDeviceExtension* DeviceExtension);
VOID MessageOutPhase(V520XDeviceExtension* DeviceExtension);
VOID CompleteActiveRequest(V520XDeviceExtension* DeviceExtension);

// Data phase transfer.
BOOLEAN DataInPhase(V520XDeviceExtension* DeviceExtension);
BOOLEAN DataOutPhase(V520XDeviceExtension* DeviceExtension);
BOOLEAN ReadBytes(V520XDeviceExtension* DeviceExtension);
BOOLEAN WriteBytes(V520XDeviceExtension* DeviceExtension);
BOOLEAN ReadDatablock(V520XDeviceExtension* DeviceExtension);
BOOLEAN WriteDatablock(V520XDeviceExtension* DeviceExtension);
VOID AdjustResidual(V520XDeviceExtension* DeviceExtension, ULONG BlocksNotMoved);
VOID EndBlockTransfer(PUCHAR Window);

// Interrupt and reselection.
BOOLEAN NTAPI V520XInterrupt(PVOID HwDeviceExtension);
BOOLEAN HandleReselection(V520XDeviceExtension* DeviceExtension);

// Request dispatch and abort.
BOOLEAN NTAPI V520XStartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb);
VOID AbortRequest(V520XDeviceExtension* DeviceExtension, V520XLuExtension* LuExtension, PSCSI_REQUEST_BLOCK Srb);

}  // namespace vok520x
