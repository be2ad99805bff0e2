// Request dispatch and abort: every request arrives here and is dispatched by its function.
// Execute requests go on the bus; abort and reset-bus requests are answered here; everything
// else is refused.
#include "srb_in_hand.h"
#include "vok520x.h"

namespace vok520x {

namespace {

// Why an execute request cannot go on the bus: SRB_STATUS_PENDING when it can. The board has
// one bus of eight ids with eight units each, and a CDB is 1 to 16 bytes; a unit the port
// driver gives no extension for has nowhere to keep its request.
UCHAR ExecuteRefusal(PSCSI_REQUEST_BLOCK Srb, const V520XLuExtension* LuExtension)
{
    if (Srb->PathId != 0) return SRB_STATUS_INVALID_PATH_ID;
    if (Srb->TargetId >= SCSI_MAXIMUM_TARGETS) return SRB_STATUS_INVALID_TARGET_ID;
    if (Srb->Lun >= SCSI_MAXIMUM_LOGICAL_UNITS) return SRB_STATUS_INVALID_LUN;
    if (LuExtension == nullptr) return SRB_STATUS_NO_DEVICE;
    if (Srb->CdbLength == 0 || Srb->CdbLength > sizeof(Srb->Cdb)) return SRB_STATUS_INVALID_REQUEST;
    return SRB_STATUS_PENDING;
}

}  // namespace

BOOLEAN NTAPI V520XStartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    V520XDeviceExtension* deviceExtension = static_cast<V520XDeviceExtension*>(HwDeviceExtension);

    deviceExtension->PathId = Srb->PathId;
    V520XLuExtension* luExtension = static_cast<V520XLuExtension*>(
        ScsiPortGetLogicalUnit(deviceExtension, deviceExtension->PathId, Srb->TargetId, Srb->Lun));
    Srb->SrbStatus = SRB_STATUS_PENDING;

    switch (Srb->Function) {
    case SRB_FUNCTION_EXECUTE_SCSI: {
        // Refused before anything touches the bus or the unit.
        const UCHAR refusal = ExecuteRefusal(Srb, luExtension);
        if (refusal != SRB_STATUS_PENDING) {
            Srb->SrbStatus = refusal;
            ScsiPortNotification(RequestComplete, deviceExtension, Srb);
            break;
        }
        luExtension->Srb = Srb;
        luExtension->State = LU_STARTING;
        luExtension->SavedDataPointer = static_cast<PUCHAR>(Srb->DataBuffer);
        luExtension->SavedDataLength = Srb->DataTransferLength;
        // The completion and NextRequest come from the routines behind it.
        ExecuteRequest(deviceExtension, luExtension, Srb);
        return TRUE;
    }

    case SRB_FUNCTION_ABORT_COMMAND: AbortRequest(deviceExtension, luExtension, Srb); break;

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
