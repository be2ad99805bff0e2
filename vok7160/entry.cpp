// Entry point of the vok7160 miniport: registers the callbacks and sizes with the port
// driver; and the adapter-state callback, which has nothing to save.
#include "miniport.h"
#include "vok7160.h"

namespace vok7160 {

MINIPORT_ENTRY_LINKAGE ULONG NTAPI DriverEntry(PVOID DriverObject, PVOID RegistryPath)
{
    ScsiDebugPrint(1, "\n\nUlvo SCSI Controller MiniPort Driver\n");

    HW_INITIALIZATION_DATA hwInitializationData;
    ZeroBytes(&hwInitializationData, sizeof(hwInitializationData));
    hwInitializationData.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
    // The board sits in EISA-style slots but is registered as an ISA adapter: its slot
    // registers are found by probing, not through the EISA configuration.
    hwInitializationData.AdapterInterfaceType = Isa;
    hwInitializationData.HwInitialize = Rel402x_HwInitialize;
    hwInitializationData.HwStartIo = Rel402x_StartIo;
    hwInitializationData.HwInterrupt = Rel402x_Interrupt;
    hwInitializationData.HwFindAdapter = Rel402x_FindAdapter;
    hwInitializationData.HwResetBus = ResetBus;
    hwInitializationData.HwDmaStarted = nullptr;
    hwInitializationData.HwAdapterState = Rel402x_AdapterState;
    hwInitializationData.DeviceExtensionSize = sizeof(Rel402xDeviceExtension);
    hwInitializationData.SpecificLuExtensionSize = sizeof(Rel402xLuExtension);
    hwInitializationData.SrbExtensionSize = sizeof(Rel402xCcb);
    hwInitializationData.NumberOfAccessRanges = REL402X_ACCESS_RANGES;
    hwInitializationData.NeedPhysicalAddresses = TRUE;
    hwInitializationData.MapBuffers = FALSE;
    hwInitializationData.TaggedQueuing = FALSE;
    hwInitializationData.AutoRequestSense = FALSE;
    hwInitializationData.MultipleRequestPerLu = FALSE;
    hwInitializationData.ReceiveEvent = FALSE;

    // The find-adapter routine takes this as the index of the next slot to probe; the port
    // driver calls it only from inside ScsiPortInitialize, so the frame outlives every use.
    ULONG AdapterCount = 0;
    return ScsiPortInitialize(DriverObject, RegistryPath, &hwInitializationData, &AdapterCount);
}

BOOLEAN NTAPI Rel402x_AdapterState(PVOID HwDeviceExtension, PVOID Context, BOOLEAN SaveState) { return TRUE; }

}  // namespace vok7160
