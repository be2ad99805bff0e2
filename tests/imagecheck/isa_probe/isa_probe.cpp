// A test miniport for imagecheck's instruction-set check: complete enough to pass every
// other check, with two routines that later processors compile to instructions the 80386
// lacks. Built for the 80386 it must pass; for the 486 its byte swap becomes BSWAP; for the
// Pentium Pro its maximum becomes CMOVcc as well.
#include "miniport.h"

namespace {

// A conditional move from the Pentium Pro on.
__attribute__((noinline)) ULONG LargerLength(ULONG First, ULONG Second) { return First > Second ? First : Second; }

// BSWAP from the 486 on.
__attribute__((noinline)) ULONG FromBigEndian(ULONG Value) { return __builtin_bswap32(Value); }

ULONG NTAPI ProbeFindAdapter(PVOID DeviceExtension, PVOID Context, PVOID BusInformation, PCHAR ArgumentString,
                             PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again)
{
    *Again = FALSE;
    return SP_RETURN_NOT_FOUND;
}

BOOLEAN NTAPI ProbeHwInitialize(PVOID DeviceExtension) { return TRUE; }

BOOLEAN NTAPI ProbeStartIo(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    Srb->DataTransferLength = LargerLength(FromBigEndian(Srb->DataTransferLength), Srb->Cdb[0]);
    Srb->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, DeviceExtension, Srb);
    ScsiPortNotification(NextRequest, DeviceExtension);
    return TRUE;
}

BOOLEAN NTAPI ProbeInterrupt(PVOID DeviceExtension) { return FALSE; }

BOOLEAN NTAPI ProbeResetBus(PVOID DeviceExtension, ULONG PathId) { return TRUE; }

}  // namespace

MINIPORT_ENTRY_LINKAGE ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath)
{
    HW_INITIALIZATION_DATA hwInitializationData = {};
    hwInitializationData.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    hwInitializationData.AdapterInterfaceType = Isa;
    hwInitializationData.HwInitialize = ProbeHwInitialize;
    hwInitializationData.HwStartIo = ProbeStartIo;
    hwInitializationData.HwInterrupt = ProbeInterrupt;
    hwInitializationData.HwFindAdapter = ProbeFindAdapter;
    hwInitializationData.HwResetBus = ProbeResetBus;
    return ScsiPortInitialize(DriverObject, RegistryPath, &hwInitializationData, nullptr);
}
