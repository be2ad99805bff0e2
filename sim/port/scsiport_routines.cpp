// The ScsiPort* routines of port/scsiport.h, as the host build of a miniport links them.
// Each forwards to the stand-in whose call into the miniport is running (active_call.h).
// A loaded NT image reaches the same routines through the wrappers of image_routines.cpp.
#include "scsiport.h"

#include "sim/port/active_call.h"
#include "sim/port/register_routines.h"
#include "sim/port/variadic_routines.h"

#include <cstdio>
#include <cstdlib>

namespace sim::port {

// Null means that no call into a miniport is running on this thread. Being thread_local, it gives
// each thread its own current call, so a call running on one thread is not found from another.
// constinit makes the null a compile-time value, so it can be read before any dynamic
// initialisation has run.
constinit thread_local ActiveCall* tlsActiveCall = nullptr;

// Takes the routine's name as its caller passed it, which is why the wrappers below hand
// activePort their own name as a literal. A new wrapper should pass its own name too, or the
// message names the wrong routine.
void noActivePort(const char* routine)
{
    std::fprintf(stderr,
                 "port stand-in: %s was called while no port-driver stand-in was calling into a miniport "
                 "(a port routine is only valid inside DriverEntry or a miniport callback)\n",
                 routine);
    std::abort();
}

// The caller starts and ends the list. After this returns the caller may only end it, since the
// arguments may already have been read from it.
void vScsiPortNotification(SCSI_NOTIFICATION_TYPE type, PVOID extension, va_list arguments)
{
    activePort("ScsiPortNotification").notification(type, extension, arguments);
}

void vScsiDebugPrint(ULONG level, PCCHAR format, va_list arguments)
{
    activePort("ScsiDebugPrint").debugPrint(level, format, arguments);
}

}  // namespace sim::port

using sim::Space;
using sim::port::activePort;
using sim::port::Routine;

extern "C" {

ULONG NTAPI ScsiPortInitialize(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA HwInitializationData,
                               PVOID HwContext)
{
    return activePort("ScsiPortInitialize").initialize(Argument1, Argument2, HwInitializationData, HwContext);
}

// The arguments go through unexamined, a null extension included; the same holds for the other
// plain forwards here.
PVOID NTAPI ScsiPortGetDeviceBase(PVOID HwDeviceExtension, INTERFACE_TYPE BusType, ULONG SystemIoBusNumber,
                                  SCSI_PHYSICAL_ADDRESS IoAddress, ULONG NumberOfBytes, BOOLEAN InIoSpace)
{
    return activePort("ScsiPortGetDeviceBase")
        .getDeviceBase(HwDeviceExtension, BusType, SystemIoBusNumber, IoAddress, NumberOfBytes, InIoSpace);
}

VOID NTAPI ScsiPortFreeDeviceBase(PVOID HwDeviceExtension, PVOID MappedAddress)
{
    activePort("ScsiPortFreeDeviceBase").freeDeviceBase(HwDeviceExtension, MappedAddress);
}

SCSI_PHYSICAL_ADDRESS NTAPI ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress)
{
    activePort("ScsiPortConvertUlongToPhysicalAddress").count(Routine::ConvertUlongToPhysicalAddress);
    SCSI_PHYSICAL_ADDRESS address;
    address.u.LowPart = UlongAddress;
    // The address starts uninitialised, so the high half must be set. The value is zero-extended:
    // 0xFFFF0000 gives LowPart 0xFFFF0000 and HighPart 0, not a negative address.
    address.u.HighPart = 0;
    return address;
}

PVOID NTAPI ScsiPortGetUncachedExtension(PVOID HwDeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                         ULONG NumberOfBytes)
{
    return activePort("ScsiPortGetUncachedExtension")
        .getUncachedExtension(HwDeviceExtension, ConfigInfo, NumberOfBytes);
}

SCSI_PHYSICAL_ADDRESS NTAPI ScsiPortGetPhysicalAddress(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb,
                                                       PVOID VirtualAddress, PULONG Length)
{
    return activePort("ScsiPortGetPhysicalAddress").getPhysicalAddress(HwDeviceExtension, Srb, VirtualAddress, Length);
}

PVOID NTAPI ScsiPortGetVirtualAddress(PVOID HwDeviceExtension, SCSI_PHYSICAL_ADDRESS PhysicalAddress)
{
    return activePort("ScsiPortGetVirtualAddress").getVirtualAddress(HwDeviceExtension, PhysicalAddress);
}

PVOID NTAPI ScsiPortGetLogicalUnit(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId, UCHAR Lun)
{
    return activePort("ScsiPortGetLogicalUnit").getLogicalUnit(HwDeviceExtension, PathId, TargetId, Lun);
}

VOID NTCDECL ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...)
{
    va_list arguments;
    // va_start must name the last fixed parameter, so this line changes if a parameter is added
    // after HwDeviceExtension.
    va_start(arguments, HwDeviceExtension);
    sim::port::vScsiPortNotification(NotificationType, HwDeviceExtension, arguments);
    va_end(arguments);
}

VOID NTAPI ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId, UCHAR Lun, UCHAR SrbStatus)
{
    activePort("ScsiPortCompleteRequest").completeRequest(HwDeviceExtension, PathId, TargetId, Lun, SrbStatus);
}

VOID NTAPI ScsiPortLogError(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb, UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                            ULONG ErrorCode, ULONG UniqueId)
{
    activePort("ScsiPortLogError").logError(HwDeviceExtension, Srb, PathId, TargetId, Lun, ErrorCode, UniqueId);
}

VOID NTCDECL ScsiDebugPrint(ULONG DebugPrintLevel, PCCHAR DebugMessage, ...)
{
    va_list arguments;
    va_start(arguments, DebugMessage);
    sim::port::vScsiDebugPrint(DebugPrintLevel, DebugMessage, arguments);
    va_end(arguments);
}

VOID NTAPI ScsiPortStallExecution(ULONG Delay) { sim::port::routines::stallExecution(Delay); }

UCHAR NTAPI ScsiPortReadPortUchar(PUCHAR Port) { return sim::port::routines::readPortUchar(Port); }

VOID NTAPI ScsiPortWritePortUchar(PUCHAR Port, UCHAR Value) { sim::port::routines::writePortUchar(Port, Value); }

ULONG NTAPI ScsiPortReadPortUlong(PULONG Port) { return sim::port::routines::readPortUlong(Port); }

VOID NTAPI ScsiPortWritePortUlong(PULONG Port, ULONG Value) { sim::port::routines::writePortUlong(Port, Value); }

UCHAR NTAPI ScsiPortReadRegisterUchar(PUCHAR Register) { return sim::port::routines::readRegisterUchar(Register); }

VOID NTAPI ScsiPortWriteRegisterUchar(PUCHAR Register, UCHAR Value)
{
    sim::port::routines::writeRegisterUchar(Register, Value);
}

VOID NTAPI ScsiPortMoveMemory(PVOID WriteBuffer, PVOID ReadBuffer, ULONG Length)
{
    // One move counts as one call whatever its Length. Counting comes first, so a callback stopped
    // here has not changed the destination.
    activePort("ScsiPortMoveMemory").count(Routine::MoveMemory);
    // Byte by byte, in the direction that leaves overlapping ranges intact.
    auto* to = static_cast<volatile UCHAR*>(WriteBuffer);
    auto* from = static_cast<const volatile UCHAR*>(ReadBuffer);
    if (to < from) {
        // With to two bytes below from, source byte 2 is overwritten at i = 2, after it was read
        // at i = 0.
        for (ULONG i = 0; i < Length; ++i) to[i] = from[i];
    } else if (to > from) {
        // The index runs from Length down to 1 because an unsigned i >= 0 would always hold. With
        // to one byte above from and Length 3, bytes 2, 1 and 0 move in that order. Equal pointers
        // or a zero Length copy nothing.
        for (ULONG i = Length; i > 0; --i) to[i - 1] = from[i - 1];
    }
}

}  // extern "C"
