// Entry point of the vok520x miniport: registers the callbacks and sizes with the port driver.
#include "miniport.h"

namespace vok520x {

MINIPORT_ENTRY_LINKAGE ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath)
{
    HW_INITIALIZATION_DATA hwInitializationData;
    ZeroBytes(&hwInitializationData, sizeof(hwInitializationData));
    hwInitializationData.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    ULONG context = 0;
    return ScsiPortInitialize(DriverObject, RegistryPath, &hwInitializationData, &context);
}

}  // namespace vok520x
