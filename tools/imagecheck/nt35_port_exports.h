// The routines the SCSI port driver of NT 3.5 exports to miniports, with the calling
// convention of each: stdcall (the callee pops its argument bytes) for all but the two
// variadic ones, which are cdecl. Written from the port driver's published prototypes,
// independently of port/scsiport.def, so that an entry there that NT 3.5 does not provide,
// or a declaration with the wrong argument bytes, is caught. Routines added in later NT
// versions are not listed: an image that needs one would not load on NT 3.5.
#pragma once

#include <string_view>

namespace imagecheck {

struct PortExport {
    std::string_view name;
    unsigned argumentBytes;  // stdcall: the bytes the routine pops; 0 with variadic
    bool variadic;  // cdecl, the caller pops
};

inline constexpr PortExport kNt35PortExports[] = {
    {"ScsiDebugPrint", 0, true},
    {"ScsiPortCompleteRequest", 20, false},
    {"ScsiPortConvertPhysicalAddressToUlong", 8, false},
    {"ScsiPortConvertUlongToPhysicalAddress", 4, false},
    {"ScsiPortFlushDma", 4, false},
    {"ScsiPortFreeDeviceBase", 8, false},
    {"ScsiPortGetBusData", 24, false},
    {"ScsiPortGetDeviceBase", 28, false},
    {"ScsiPortGetLogicalUnit", 16, false},
    {"ScsiPortGetPhysicalAddress", 16, false},
    {"ScsiPortGetSrb", 20, false},
    {"ScsiPortGetUncachedExtension", 12, false},
    {"ScsiPortGetVirtualAddress", 12, false},
    {"ScsiPortInitialize", 16, false},
    {"ScsiPortIoMapTransfer", 16, false},
    {"ScsiPortLogError", 28, false},
    {"ScsiPortMoveMemory", 12, false},
    {"ScsiPortNotification", 0, true},
    {"ScsiPortReadPortBufferUchar", 12, false},
    {"ScsiPortReadPortBufferUlong", 12, false},
    {"ScsiPortReadPortBufferUshort", 12, false},
    {"ScsiPortReadPortUchar", 4, false},
    {"ScsiPortReadPortUlong", 4, false},
    {"ScsiPortReadPortUshort", 4, false},
    {"ScsiPortReadRegisterBufferUchar", 12, false},
    {"ScsiPortReadRegisterBufferUlong", 12, false},
    {"ScsiPortReadRegisterBufferUshort", 12, false},
    {"ScsiPortReadRegisterUchar", 4, false},
    {"ScsiPortReadRegisterUlong", 4, false},
    {"ScsiPortReadRegisterUshort", 4, false},
    {"ScsiPortStallExecution", 4, false},
    {"ScsiPortWritePortBufferUchar", 12, false},
    {"ScsiPortWritePortBufferUlong", 12, false},
    {"ScsiPortWritePortBufferUshort", 12, false},
    {"ScsiPortWritePortUchar", 8, false},
    {"ScsiPortWritePortUlong", 8, false},
    {"ScsiPortWritePortUshort", 8, false},
    {"ScsiPortWriteRegisterUchar", 8, false},
    {"ScsiPortWriteRegisterUlong", 8, false},
    {"ScsiPortWriteRegisterUshort", 8, false},
    {"ScsiPortWriteRegisterBufferUchar", 12, false},
    {"ScsiPortWriteRegisterBufferUlong", 12, false},
    {"ScsiPortWriteRegisterBufferUshort", 12, false},
};

}  // namespace imagecheck
