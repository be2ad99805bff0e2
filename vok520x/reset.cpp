// Bus reset and initialisation: the initialise callback brings a found adapter to its idle
// state; the reset-bus callback resets the SCSI bus and the board and returns every
// outstanding request of the path.
#include "vok520x.h"

namespace vok520x {

VOID ResetScsiBus(PUCHAR Window)
{
    WriteRegister(Window, INITIATOR_COMMAND, INITIATOR_ASSERT_RST);
    ScsiPortStallExecution(BUS_RESET_HOLD);
    WriteRegister(Window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
    ScsiPortStallExecution(BUS_RESET_RECOVERY);
}

VOID ResetBoard(PUCHAR Window)
{
    // The interrupt enable and the block direction survive the reset.
    const UCHAR status = ReadRegister(Window, BOARD_STATUS);
    WriteRegister(Window, BOARD_CONTROL, BOARD_CONTROL_RESET);
    ScsiPortStallExecution(BOARD_RESET_HOLD);
    WriteRegister(Window, BOARD_CONTROL, static_cast<UCHAR>(status & BOARD_STATUS_RESET_KEEP));
    ScsiPortStallExecution(BOARD_RESET_RECOVERY);
}

BOOLEAN NTAPI V520XHwInitialize(PVOID HwDeviceExtension)
{
    V520XDeviceExtension* deviceExtension = static_cast<V520XDeviceExtension*>(HwDeviceExtension);
    PUCHAR window = deviceExtension->RegisterBase;

    // Only the ROM-less board comes up without its own bus reset.
    if (deviceExtension->BoardType == BOARD_TYPE_4) {
        ResetScsiBus(window);
        ScsiPortNotification(ResetDetected, deviceExtension);
    }
    ResetBoard(window);
    SetChipIdle(window);
    ScsiDebugPrint(0, " \nVOK520X Initialization      \n");
    return TRUE;
}

BOOLEAN NTAPI V520XResetBus(PVOID HwDeviceExtension, ULONG PathId)
{
    V520XDeviceExtension* deviceExtension = static_cast<V520XDeviceExtension*>(HwDeviceExtension);
    PUCHAR window = deviceExtension->RegisterBase;

    // The board first: a block transfer it may still hold keeps the host off the 5380.
    ResetBoard(window);
    ResetScsiBus(window);
    SetChipIdle(window);
    ScsiPortStallExecution(IDLE_STALL);

    ScsiPortCompleteRequest(deviceExtension, static_cast<UCHAR>(PathId), ALL_TARGETS, ALL_LUNS, SRB_STATUS_BUS_RESET);

    V520XLuExtension* activeLu = deviceExtension->ActiveLu;
    if (activeLu != nullptr) {
        activeLu->State = LU_COMPLETED;
        activeLu->Srb = nullptr;
        deviceExtension->ActiveLu = nullptr;
    }
    // The reset ends every nexus: no target may resume the request the complete-all returned.
    deviceExtension->DisconnectedLu = nullptr;

    ScsiPortNotification(NextRequest, deviceExtension);
    return TRUE;
}

}  // namespace vok520x
