// Request dispatch and abort: every request arrives here and is dispatched by its function.
// Execute requests go on the bus; abort and reset-bus requests are answered here; everything
// else is refused.
#include "srb_in_hand.h"
#include "vok520x.h"

namespace vok520x {

BOOLEAN NTAPI V520XStartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    V520XDeviceExtension* deviceExtension = static_cast<V520XDeviceExtension*>(HwDeviceExtension);

    deviceExtension->PathId = Srb->PathId;
    V520XLuExtension* luExtension = static_cast<V520XLuExtension*>(
        ScsiPortGetLogicalUnit(deviceExtension, deviceExtension->PathId, Srb->TargetId, Srb->Lun));
    Srb->SrbStatus = SRB_STATUS_PENDING;

    switch (Srb->Function) {
    case SRB_FUNCTION_EXECUTE_SCSI:
        luExtension->Srb = Srb;
        luExtension->State = LU_STARTING;
        luExtension->SavedDataPointer = static_cast<PUCHAR>(Srb->DataBuffer);
        luExtension->SavedDataLength = Srb->DataTransferLength;
        // The completion and NextRequest come from the routines behind it.
        ExecuteRequest(deviceExtension, luExtension, Srb);
        return TRUE;

    case SRB_FUNCTION_ABORT_COMMAND:
        AbortRequest(deviceExtension, luExtension, Srb);
        break;

    case SRB_FUNCTION_RESET_BUS:
        // Still PENDING from above: the complete-all inside the reset may return it.
        V520XResetBus(deviceExtension, Srb->PathId);
        FinishSrbInHand(deviceExtension, Srb, SRB_STATUS_SUCCESS);
        break;

    default:
        Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
        ScsiPortNotification(RequestComplete, deviceExtension, Srb);
        break;
    }

    SetIdleRegisterState(deviceExtension->RegisterBase);
    ScsiPortNotification(NextRequest, deviceExtension);
    return TRUE;
}

VOID AbortRequest(V520XDeviceExtension* DeviceExtension, V520XLuExtension* LuExtension, PSCSI_REQUEST_BLOCK Srb)
{
    const V520XLuExtension* activeLu = DeviceExtension->ActiveLu;
    if (activeLu != nullptr && activeLu->Srb == Srb->NextSrb) {
        // The request to abort is the one on the bus: only a reset gets it off. The abort SRB,
        // still PENDING, comes back with every other request of the path.
        V520XResetBus(DeviceExtension, Srb->PathId);
        ScsiPortNotification(ResetDetected, DeviceExtension);
        FinishSrbInHand(DeviceExtension, Srb, SRB_STATUS_BUS_RESET);
        return;
    }
    Srb->SrbStatus = SRB_STATUS_ABORT_FAILED;
    ScsiPortNotification(RequestComplete, DeviceExtension, Srb);
}

}  // namespace vok520x
