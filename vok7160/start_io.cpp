// Request start: the single outgoing mailbox, loaded address first, action code last, and
// the start command that tells the adapter to take it.
#include "miniport.h"
#include "rel402x_access.h"
#include "srb_in_hand.h"
#include "vok7160.h"

namespace vok7160 {

namespace {

VOID CompleteAtOnce(Rel402xDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb, UCHAR SrbStatus)
{
    Srb->SrbStatus = SrbStatus;
    ScsiPortNotification(RequestComplete, DeviceExtension, Srb);
    ScsiPortNotification(NextRequest, DeviceExtension);
}

// Polls MBO_STATUS until the adapter has taken the previous entry. Returns the last status
// read: MBO_FREE, or the code the adapter never cleared.
UCHAR WaitForFreeMbo(Rel402xDeviceExtension* DeviceExtension)
{
    UCHAR status;
    (VOID) WaitForBits(
        [DeviceExtension] {
            UCHAR code = ReadMboStatus(DeviceExtension);
            ScsiDebugPrint(2, "SetRel402xMbo: Waiting for free OGM\n");
            return code;
        },
        MBO_STATUS_CODE_MASK, MBO_FREE, MBO_FREE_POLLS, READ_THEN_STALL, &status);
    return status;
}

// A reset-bus request is carried out at once; ResetBus has completed every outstanding
// request of the path (this one too, under a port driver that counts the SRB in hand)
// before the reset request itself completes.
BOOLEAN ResetBusRequest(Rel402xDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    Srb->SrbStatus = SRB_STATUS_PENDING;
    UCHAR status = SRB_STATUS_SUCCESS;
    if (!ResetBus(DeviceExtension, Srb->PathId)) {
        ScsiDebugPrint(0, "SetRel402xMbo: Reset bus failed\n");
        status = SRB_STATUS_ERROR;
    }
    FinishSrbInHand(DeviceExtension, Srb, status);
    ScsiPortNotification(NextRequest, DeviceExtension);
    return TRUE;
}

}  // namespace

BOOLEAN NTAPI Rel402x_StartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    Rel402xDeviceExtension* deviceExtension = AsExtension(HwDeviceExtension);
    ScsiDebugPrint(3, "Rel402x_StartIo: Enter routine\n");

    Rel402xCcb* ccb;
    if (Srb->Function == SRB_FUNCTION_ABORT_COMMAND) {
        Rel402xLuExtension* luExtension = LogicalUnitOf(deviceExtension, Srb);
        // The request named by the abort must be the one still with the adapter; once it has
        // completed, its extension may already carry another request.
        if (luExtension == nullptr || luExtension->Srb == nullptr || luExtension->Srb != Srb->NextSrb) {
            ScsiDebugPrint(0, "Rel402x_StartIo: SRB to abort already completed\n");
            CompleteAtOnce(deviceExtension, Srb, SRB_STATUS_ABORT_FAILED);
            return TRUE;
        }
        ccb = CcbOf(Srb->NextSrb);
        // The CCB has room for one abort request and the adapter answers each abort it is
        // given: a second one would take the first one's answer and leave the first never
        // completed.
        if (ccb->AbortSrb != nullptr) {
            ScsiDebugPrint(0, "Rel402x_StartIo: Abort already pending\n");
            CompleteAtOnce(deviceExtension, Srb, SRB_STATUS_ABORT_FAILED);
            return TRUE;
        }
        ccb->AbortSrb = Srb;
    } else {
        // The CCB has room for REL402X_CDB_BYTES; a longer CDB cannot be handed over.
        if (Srb->Function == SRB_FUNCTION_EXECUTE_SCSI && Srb->CdbLength > REL402X_CDB_BYTES) {
            ScsiDebugPrint(0, "Rel402x_StartIo: CDB longer than 12 bytes refused\n");
            CompleteAtOnce(deviceExtension, Srb, SRB_STATUS_INVALID_REQUEST);
            return TRUE;
        }
        ccb = CcbOf(Srb);
        ccb->Srb = Srb;
    }

    ULONG length;
    ULONG ccbAddress = ScsiPortGetPhysicalAddress(deviceExtension, nullptr, ccb, &length).u.LowPart;
    SetRel402xMbo(deviceExtension, Srb, ccbAddress);
    return TRUE;
}

BOOLEAN SetRel402xMbo(Rel402xDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb, ULONG CcbAddress)
{
    ScsiDebugPrint(1, "SetRel402xMbo: Entry Point\n");

    UCHAR mboStatus = WaitForFreeMbo(DeviceExtension);
    if (mboStatus != MBO_FREE) {
        // The adapter never took the last entry: overwriting it would lose that request.
        LogAdapterError(DeviceExtension, UNIQUE_ID_MBO_NOT_FREED | mboStatus);
        ScsiDebugPrint(0, "SetRel402xMbo: Timed out waiting for free OGM\n");
        if (Srb->Function == SRB_FUNCTION_RESET_BUS) {
            // The soft reset does not need the mailbox, and is what frees it.
            return ResetBusRequest(DeviceExtension, Srb);
        }
        if (Srb->Function == SRB_FUNCTION_ABORT_COMMAND) {
            CcbOf(Srb->NextSrb)->AbortSrb = nullptr;
        }
        CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_BUSY);
        return TRUE;
    }

    WriteMboAddress(DeviceExtension, CcbAddress);

    switch (Srb->Function) {
    case SRB_FUNCTION_EXECUTE_SCSI: {
        Rel402xLuExtension* luExtension = LogicalUnitOf(DeviceExtension, Srb);
        if (luExtension == nullptr) {
            // Without the unit's record the completion could not be matched to the request:
            // the adapter is not told of it (MBO_STATUS stays MBO_FREE).
            ScsiDebugPrint(0, "SetRel402xMbo: No logical unit record, request refused\n");
            CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_ERROR);
            return TRUE;
        }
        luExtension->Srb = Srb;
        if (!BuildCcb(DeviceExtension, Srb)) {
            // The mailbox stays at MBO_FREE: the adapter never hears of this CCB.
            luExtension->Srb = nullptr;
            CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_INVALID_REQUEST);
            return TRUE;
        }
        WriteMboStatus(DeviceExtension, MBO_START);
        break;
    }
    case SRB_FUNCTION_ABORT_COMMAND: WriteMboStatus(DeviceExtension, MBO_ABORT); break;
    case SRB_FUNCTION_RESET_BUS: return ResetBusRequest(DeviceExtension, Srb);
    case SRB_FUNCTION_RESET_DEVICE:
        ScsiDebugPrint(0, "SetRel402xMbo: Reset device not supported\n");
        CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_INVALID_REQUEST);
        return TRUE;
    default: CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_INVALID_REQUEST); return TRUE;
    }

    if (WriteCommandRegister(DeviceExtension, COMMAND_START)) {
        DeviceExtension->StartPending = FALSE;
        ScsiPortNotification(NextRequest, DeviceExtension);
    } else {
        // The mailbox stays loaded; the start is retried after the next incoming-mailbox
        // interrupt, or given up by a successful ResetBus.
        DeviceExtension->StartPending = TRUE;
    }
    return TRUE;
}

}  // namespace vok7160
