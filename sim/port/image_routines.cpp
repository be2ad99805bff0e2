// The port routines with the ABI of code built for the platform, for the PE loader to bind
// to a loaded image's imports. Each wrapper realigns the stack on entry (such code keeps it
// aligned to 4 bytes only) and forwards to the host routine of scsiport_routines.cpp (the
// register accesses and the stall, which a driver calls most, expand the host routines'
// bodies of register_routines.h instead of calling them). The two
// routines that return a physical address hand it back in EDX:EAX, as a 64-bit integer,
// where the host build's ABI would return the union through hidden memory.
#include "sim/port/image_routines.h"

#include "scsiport.h"
#include "sim/port/register_routines.h"
#include "sim/port/variadic_routines.h"

#include <array>

#define IMAGE_STDCALL __attribute__((stdcall, force_align_arg_pointer))
#define IMAGE_CDECL __attribute__((cdecl, force_align_arg_pointer))

namespace sim::port {

namespace {

ULONG IMAGE_STDCALL imageInitialize(PVOID argument1, PVOID argument2, PHW_INITIALIZATION_DATA data, PVOID context)
{
    return ScsiPortInitialize(argument1, argument2, data, context);
}

PVOID IMAGE_STDCALL imageGetDeviceBase(PVOID extension, INTERFACE_TYPE busType, ULONG busNumber,
                                       SCSI_PHYSICAL_ADDRESS address, ULONG length, BOOLEAN inIoSpace)
{
    return ScsiPortGetDeviceBase(extension, busType, busNumber, address, length, inIoSpace);
}

VOID IMAGE_STDCALL imageFreeDeviceBase(PVOID extension, PVOID mapped) { ScsiPortFreeDeviceBase(extension, mapped); }

unsigned long long IMAGE_STDCALL imageConvertUlongToPhysicalAddress(ULONG value)
{
    return static_cast<unsigned long long>(ScsiPortConvertUlongToPhysicalAddress(value).QuadPart);
}

PVOID IMAGE_STDCALL imageGetUncachedExtension(PVOID extension, PPORT_CONFIGURATION_INFORMATION config, ULONG bytes)
{
    return ScsiPortGetUncachedExtension(extension, config, bytes);
}

unsigned long long IMAGE_STDCALL imageGetPhysicalAddress(PVOID extension, PSCSI_REQUEST_BLOCK srb, PVOID address,
                                                         PULONG length)
{
    return static_cast<unsigned long long>(ScsiPortGetPhysicalAddress(extension, srb, address, length).QuadPart);
}

PVOID IMAGE_STDCALL imageGetVirtualAddress(PVOID extension, SCSI_PHYSICAL_ADDRESS address)
{
    return ScsiPortGetVirtualAddress(extension, address);
}

PVOID IMAGE_STDCALL imageGetLogicalUnit(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun)
{
    return ScsiPortGetLogicalUnit(extension, pathId, targetId, lun);
}

VOID IMAGE_CDECL imageNotification(SCSI_NOTIFICATION_TYPE type, PVOID extension, ...)
{
    va_list arguments;
    va_start(arguments, extension);
    vScsiPortNotification(type, extension, arguments);
    va_end(arguments);
}

VOID IMAGE_STDCALL imageCompleteRequest(PVOID extension, UCHAR pathId, UCHAR targetId, UCHAR lun, UCHAR status)
{
    ScsiPortCompleteRequest(extension, pathId, targetId, lun, status);
}

VOID IMAGE_STDCALL imageLogError(PVOID extension, PSCSI_REQUEST_BLOCK srb, UCHAR pathId, UCHAR targetId, UCHAR lun,
                                 ULONG code, ULONG uniqueId)
{
    ScsiPortLogError(extension, srb, pathId, targetId, lun, code, uniqueId);
}

VOID IMAGE_CDECL imageDebugPrint(ULONG level, PCCHAR format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vScsiDebugPrint(level, format, arguments);
    va_end(arguments);
}

VOID IMAGE_STDCALL imageStallExecution(ULONG delay) { routines::stallExecution(delay); }
UCHAR IMAGE_STDCALL imageReadPortUchar(PUCHAR port) { return routines::readPortUchar(port); }
VOID IMAGE_STDCALL imageWritePortUchar(PUCHAR port, UCHAR value) { routines::writePortUchar(port, value); }
ULONG IMAGE_STDCALL imageReadPortUlong(PULONG port) { return routines::readPortUlong(port); }
VOID IMAGE_STDCALL imageWritePortUlong(PULONG port, ULONG value) { routines::writePortUlong(port, value); }
UCHAR IMAGE_STDCALL imageReadRegisterUchar(PUCHAR reg) { return routines::readRegisterUchar(reg); }
VOID IMAGE_STDCALL imageWriteRegisterUchar(PUCHAR reg, UCHAR value) { routines::writeRegisterUchar(reg, value); }
VOID IMAGE_STDCALL imageMoveMemory(PVOID to, PVOID from, ULONG length) { ScsiPortMoveMemory(to, from, length); }

template <typename F>
void* address(F* function)
{
    return reinterpret_cast<void*>(function);
}

// In the order of scsiport.def; argument bytes as the export list decorates them.
const std::array<ImageRoutine, 20> kRoutines{{
    {"ScsiPortInitialize", address(imageInitialize), 16, false},
    {"ScsiPortGetDeviceBase", address(imageGetDeviceBase), 28, false},
    {"ScsiPortFreeDeviceBase", address(imageFreeDeviceBase), 8, false},
    {"ScsiPortConvertUlongToPhysicalAddress", address(imageConvertUlongToPhysicalAddress), 4, false},
    {"ScsiPortGetUncachedExtension", address(imageGetUncachedExtension), 12, false},
    {"ScsiPortGetPhysicalAddress", address(imageGetPhysicalAddress), 16, false},
    {"ScsiPortGetVirtualAddress", address(imageGetVirtualAddress), 12, false},
    {"ScsiPortGetLogicalUnit", address(imageGetLogicalUnit), 16, false},
    {"ScsiPortNotification", address(imageNotification), 0, true},
    {"ScsiPortCompleteRequest", address(imageCompleteRequest), 20, false},
    {"ScsiPortLogError", address(imageLogError), 28, false},
    {"ScsiDebugPrint", address(imageDebugPrint), 0, true},
    {"ScsiPortStallExecution", address(imageStallExecution), 4, false},
    {"ScsiPortReadPortUchar", address(imageReadPortUchar), 4, false},
    {"ScsiPortWritePortUchar", address(imageWritePortUchar), 8, false},
    {"ScsiPortReadPortUlong", address(imageReadPortUlong), 4, false},
    {"ScsiPortWritePortUlong", address(imageWritePortUlong), 8, false},
    {"ScsiPortReadRegisterUchar", address(imageReadRegisterUchar), 4, false},
    {"ScsiPortWriteRegisterUchar", address(imageWriteRegisterUchar), 8, false},
    {"ScsiPortMoveMemory", address(imageMoveMemory), 12, false},
}};

}  // namespace

std::span<const ImageRoutine> imageRoutines() { return kRoutines; }

}  // namespace sim::port
