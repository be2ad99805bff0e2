// Entry point of the vok520x miniport: registers the callbacks and sizes with the port
// driver. The find-adapter context lives in this frame: the port driver makes every
// find-adapter call from inside ScsiPortInitialize, so the context outlives them all.
#include "vok520x.h"

namespace vok520x {

MINIPORT_ENTRY_LINKAGE ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath)
{
    HW_INITIALIZATION_DATA hwInitializationData;
    ZeroBytes(&hwInitializationData, sizeof(hwInitializationData));

    hwInitializationData.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    hwInitializationData.AdapterInterfaceType = Isa;
    hwInitializationData.HwInitialize = V520XHwInitialize;
    hwInitializationData.HwStartIo = V520XStartIo;
    hwInitializationData.HwInterrupt = V520XInterrupt;
    hwInitializationData.HwFindAdapter = V520XFindAdapter;
    hwInitializationData.HwResetBus = V520XResetBus;
    hwInitializationData.DeviceExtensionSize = sizeof(V520XDeviceExtension);
    hwInitializationData.SpecificLuExtensionSize = sizeof(V520XLuExtension);
    hwInitializationData.SrbExtensionSize = 0;
    hwInitializationData.NumberOfAccessRanges = 1;
    // Data buffers are reached through system virtual addresses.
    hwInitializationData.MapBuffers = TRUE;
    hwInitializationData.NeedPhysicalAddresses = FALSE;
    // Without automatic request sense a CHECK CONDITION goes back as it came.
    hwInitializationData.AutoRequestSense = FALSE;
    // One request per unit: the unit's extension holds a single Srb.
    hwInitializationData.MultipleRequestPerLu = FALSE;

    V520XFindAdapterContext context;
    context.SearchPosition = 0;

    return ScsiPortInitialize(DriverObject, RegistryPath, &hwInitializationData, &context);
}

}  // namespace vok520x
