// A test image, built like the shipped ones: its entry point converts an address through the
// port driver and prints both halves of the 8-byte result, which platform code expects in
// EDX:EAX. EDX is loaded with a pattern just before the call, so a routine that returns only
// EAX (or returns through hidden memory) shows in the printed high half.
#include "miniport.h"

MINIPORT_ENTRY_LINKAGE ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath)
{
    __asm__ volatile("movl $0x5a5a5a5a, %%edx" ::: "edx");
    SCSI_PHYSICAL_ADDRESS address = ScsiPortConvertUlongToPhysicalAddress(0x89ABCDEF);
    ScsiDebugPrint(0, "converted %08lx:%08lx\n", (ULONG)address.u.HighPart, address.u.LowPart);
    return STATUS_SUCCESS;
}
