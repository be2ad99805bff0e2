// Entry point of the VOK640X miniport: registers the callbacks and sizes with the port driver.
#include "VOK640X.h"
#include "v640x_registers.h"

namespace VOK640X {

// Hands the port driver the callbacks, extension sizes and capability flags, then returns the
// status of ScsiPortInitialize; adapter detection itself happens in V640XFindAdapter.
MINIPORT_ENTRY_LINKAGE ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath)
{
    HW_INITIALIZATION_DATA hwInitializationData;
    ULONG probeIndex;

    ScsiDebugPrint(1, "\n\nSCSI VOK 640X MiniPort Driver\n");

    // Fields not assigned below must read as zero, not as stack garbage.
    ZeroBytes(&hwInitializationData, sizeof(hwInitializationData));
    hwInitializationData.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    hwInitializationData.AdapterInterfaceType = Eisa;
    hwInitializationData.HwInitialize = V640XHwInitialize;
    hwInitializationData.HwStartIo = V640XStartIo;
    hwInitializationData.HwInterrupt = V640XInterrupt;
    hwInitializationData.HwFindAdapter = V640XFindAdapter;
    hwInitializationData.HwResetBus = ResetBus;
    hwInitializationData.DeviceExtensionSize = sizeof(V640XDeviceExtension);
    hwInitializationData.SpecificLuExtensionSize = sizeof(V640XLuExtension);
    hwInitializationData.SrbExtensionSize = V640X_SRB_EXTENSION_SIZE;
    hwInitializationData.NumberOfAccessRanges = 1;
    hwInitializationData.MapBuffers = FALSE;
    hwInitializationData.NeedPhysicalAddresses = TRUE;
    hwInitializationData.TaggedQueuing = FALSE;
    hwInitializationData.AutoRequestSense = FALSE;
    // V640XLuExtension has room for one active request, and the interrupt path rejects completions
    // that do not match it.
    hwInitializationData.MultipleRequestPerLu = FALSE;
    hwInitializationData.ReceiveEvent = FALSE;

    // ProbeAdapter advances this index through the context pointer: after taking 0x334 it is 2, so
    // the next probe resumes at 0x234.
    probeIndex = 0;

    return ScsiPortInitialize(DriverObject, RegistryPath, &hwInitializationData, &probeIndex);
}

}  // namespace VOK640X
