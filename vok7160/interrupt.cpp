// The interrupt: the incoming mailbox, the completion of the reported requests, the retry
// of a start the adapter did not take, and the mapping of adapter host statuses.
#include "miniport.h"
#include "rel402x_access.h"
#include "vok7160.h"

namespace vok7160 {

namespace {

VOID FreeMbi(Rel402xDeviceExtension* DeviceExtension) { WriteMbiStatus(DeviceExtension, MBI_FREE); }

// An entry the driver cannot match to a request of its own: logged and freed, and the
// request it may name left to the port driver's time-out.
VOID RejectMbi(Rel402xDeviceExtension* DeviceExtension, ULONG UniqueId)
{
    LogAdapterError(DeviceExtension, UniqueId);
    FreeMbi(DeviceExtension);
}

BOOLEAN IsKnownMbiStatus(UCHAR Status)
{
    return Status == MBI_COMPLETED || Status == MBI_ABORTED || Status == MBI_NOT_FOUND || Status == MBI_ERROR;
}

// Maperror's error code for a host status that needs no log entry.
constexpr ULONG NO_LOG_ENTRY = 0;

// After a data overrun or underrun DataLength holds the bytes that did not move; one larger
// than the request means nothing of it can be counted as moved.
VOID TakeOffResidual(PSCSI_REQUEST_BLOCK Srb, ULONG Residual)
{
    Srb->DataTransferLength = Residual < Srb->DataTransferLength ? Srb->DataTransferLength - Residual : 0;
}

}  // namespace

BOOLEAN NTAPI Rel402x_Interrupt(PVOID HwDeviceExtension)
{
    Rel402xDeviceExtension* deviceExtension = AsExtension(HwDeviceExtension);
    ScsiDebugPrint(3, "Rel402x_Interrupt: Entry Point\n");

    UCHAR flags = ReadInterruptFlags(deviceExtension);

    if (flags & INTERRUPT_COMMAND_COMPLETE) {
        ScsiDebugPrint(1, "Rel402x_Interrupt: Adapter Command complete\n");
        ScsiDebugPrint(1, "Rel402x_Interrupt: Interrupt flags 0x%02X\n", flags);
        ScsiDebugPrint(1, "Rel402x_Interrupt: Status 0x%02X\n", ReadStatusRegister(deviceExtension));
        WriteControlRegister(deviceExtension, CONTROL_ACK_INTERRUPT);
        return TRUE;
    }

    if (flags & INTERRUPT_MBI_FULL) {
        ScsiDebugPrint(1, "Rel402x_Interrupt: MBI Full\n");
        WriteControlRegister(deviceExtension, CONTROL_ACK_INTERRUPT);
        GetRel402xMbi(deviceExtension);
        if (deviceExtension->StartPending) {
            deviceExtension->StartPending = FALSE;
            if (WriteCommandRegister(deviceExtension, COMMAND_START)) {
                ScsiPortNotification(NextRequest, deviceExtension);
            } else {
                ScsiDebugPrint(0, "Rel402x_Interrupt: Can't write command to adapter\n");
                deviceExtension->StartPending = TRUE;
            }
        }
        return TRUE;
    }

    if (flags & INTERRUPT_SCSI_RESET) {
        ScsiDebugPrint(0, "Rel402x_Interrupt: SCSI Reset detected\n");
        WriteControlRegister(deviceExtension, CONTROL_ACK_INTERRUPT);
        ScsiPortNotification(ResetDetected, deviceExtension);
        return TRUE;
    }

    ScsiDebugPrint(0, "Rel402x_Interrupt: Spurious interrupt\n");
    return FALSE;
}

VOID GetRel402xMbi(Rel402xDeviceExtension* DeviceExtension)
{
    UCHAR status = ReadMbiStatus(DeviceExtension);
    ScsiDebugPrint(1, "GetRel402xMbi: Mailbox In Status = 0x%02X\n", status);
    // An entry the driver does not understand stays in the mailbox untouched.
    if (!IsKnownMbiStatus(status)) return;

    ULONG ccbAddress = ReadMbiAddress(DeviceExtension);
    ScsiDebugPrint(1, "GetRel402xMbi: Physical CCB %lx\n", ccbAddress);
    if (ccbAddress == 0) {
        ScsiDebugPrint(0, "GetRel402xMbi: Physical CCB address is 0\n");
        FreeMbi(DeviceExtension);
        return;
    }

    Rel402xCcb* ccb = static_cast<Rel402xCcb*>(
        ScsiPortGetVirtualAddress(DeviceExtension, ScsiPortConvertUlongToPhysicalAddress(ccbAddress)));
    ScsiDebugPrint(1, "GetRel402xMbi: Virtual CCB %lx\n", PrintableAddress(ccb));
    if (ccb == nullptr) {
        ScsiDebugPrint(0, "GetRel402xMbi: Error! Ccb virtual address is NULL\n");
        RejectMbi(DeviceExtension, UNIQUE_ID_CCB_ADDRESS);
        return;
    }

    PSCSI_REQUEST_BLOCK srb = ccb->Srb;
    PSCSI_REQUEST_BLOCK abortSrb = ccb->AbortSrb;
    Rel402xLuExtension* luExtension = srb != nullptr ? LogicalUnitOf(DeviceExtension, srb) : nullptr;
    // Only the unit's current request can be completed: a CCB that is not it came back after
    // its request had ended (a bus reset, a lost entry), and its extension may serve another
    // request by now. An abort answer also needs the abort it answers.
    BOOLEAN current = luExtension != nullptr && luExtension->Srb == srb;
    BOOLEAN abortAnswer = status == MBI_ABORTED || status == MBI_NOT_FOUND;
    if (luExtension == nullptr || (!current && status != MBI_NOT_FOUND) || (abortAnswer && abortSrb == nullptr)) {
        ScsiDebugPrint(0, "GetRel402xMbo: luExtension == NULL, or \n");
        ScsiDebugPrint(0, "               luExtension->Srb == NULL and status = NOT_FOUND\n");
        RejectMbi(DeviceExtension, UNIQUE_ID_MAILBOX_STATUS | status);
        return;
    }

    // Everything needed from the CCB is taken before the first completion hands its
    // extension back to the port driver; the answered abort is forgotten while it is ours.
    // An abort whose start may still be owed to the adapter is the exception: it stays on
    // the CCB and outstanding, so that its answer or its time-out ends it, and the port
    // driver, which sends nothing more while the start is owed, still has it to time out.
    UCHAR hostStatus = ccb->HostStatus;
    UCHAR targetStatus = ccb->TargetStatus;
    BOOLEAN abortMayBeUndelivered = !abortAnswer && abortSrb != nullptr && DeviceExtension->StartPending;
    if (current && !abortMayBeUndelivered) ccb->AbortSrb = nullptr;

    // The request completed last: the abort for an abort answer, else the CCB's own request.
    PSCSI_REQUEST_BLOCK reported = abortAnswer ? abortSrb : srb;
    switch (status) {
    case MBI_COMPLETED:
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        luExtension->Srb = nullptr;
        break;
    case MBI_ABORTED:
        ScsiDebugPrint(0, "GetRel402xMbi: CCB aborted\n");
        srb->SrbStatus = SRB_STATUS_ABORTED;
        luExtension->Srb = nullptr;
        ScsiPortNotification(RequestComplete, DeviceExtension, srb);
        reported->SrbStatus = SRB_STATUS_SUCCESS;
        break;
    case MBI_NOT_FOUND:
        ScsiDebugPrint(0, "GetRel402xMbi: CCB abort failed %lx\n", PrintableAddress(ccb));
        reported->SrbStatus = SRB_STATUS_ABORT_FAILED;
        // The adapter no longer has the request it was asked to abort: give it up. A unit
        // whose current request is another one keeps it.
        if (current) {
            srb->SrbStatus = SRB_STATUS_TIMEOUT;
            luExtension->Srb = nullptr;
            ScsiPortNotification(RequestComplete, DeviceExtension, srb);
        }
        break;
    default:  // MBI_ERROR
        ScsiDebugPrint(0, "GetRel402xMbi: Error occurred\n");
        srb->SrbStatus = Maperror(DeviceExtension, srb, ccb);
        luExtension->Srb = nullptr;
        break;
    }

    FreeMbi(DeviceExtension);
    ScsiDebugPrint(1, "GetRel402xMbi: SCSI Status 0x%02X\n", reported->ScsiStatus);
    ScsiDebugPrint(3, "GetRel402xMbi: Adapter Status 0x%02X\n", hostStatus);
    reported->ScsiStatus = targetStatus;
    ScsiPortNotification(RequestComplete, DeviceExtension, reported);
    // An abort still on its way for a request that has now ended can no longer find it; it
    // ends here, so that no later answer for this CCB can complete it again.
    if (!abortAnswer && abortSrb != nullptr && !abortMayBeUndelivered) {
        abortSrb->SrbStatus = SRB_STATUS_ABORT_FAILED;
        ScsiPortNotification(RequestComplete, DeviceExtension, abortSrb);
    }
}

UCHAR Maperror(Rel402xDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb, Rel402xCcb* Ccb)
{
    UCHAR hostStatus = Ccb->HostStatus;
    ScsiDebugPrint(0, "Maperror: Ccb->HostStatus = 0x%02X\n", hostStatus);

    UCHAR srbStatus;
    ULONG errorCode;
    switch (hostStatus) {
    case HOST_STATUS_OK:
    case HOST_STATUS_SELECTION_TIMEOUT:
        // The target's status, or its silence, says what happened; nothing for the log.
        srbStatus = SRB_STATUS_ERROR;
        errorCode = NO_LOG_ENTRY;
        break;
    case HOST_STATUS_DATA_OVERRUN:
        srbStatus = SRB_STATUS_DATA_OVERRUN;
        errorCode = SP_PROTOCOL_ERROR;
        TakeOffResidual(Srb, Ccb->DataLength);
        break;
    case HOST_STATUS_UNEXPECTED_BUS_FREE:
        srbStatus = SRB_STATUS_UNEXPECTED_BUS_FREE;
        errorCode = SP_UNEXPECTED_DISCONNECT;
        break;
    case HOST_STATUS_PHASE_SEQUENCE_FAILURE:
    case HOST_STATUS_INVALID_DIRECTION:
        srbStatus = SRB_STATUS_PHASE_SEQUENCE_FAILURE;
        errorCode = SP_PROTOCOL_ERROR;
        break;
    case HOST_STATUS_INVALID_MAILBOX_CODE:
    case HOST_STATUS_INVALID_OPERATION_CODE:
    case HOST_STATUS_LINKED_LUN_MISMATCH:
    case HOST_STATUS_DUPLICATE_CCB:
    case HOST_STATUS_INVALID_CCB_PARAMETER:
        srbStatus = SRB_STATUS_INVALID_REQUEST;
        errorCode = SP_INTERNAL_ADAPTER_ERROR;
        break;
    default:  // 0x01 to 0x10, 0x1B to 0xFF: the adapter's own faults
        srbStatus = SRB_STATUS_ERROR;
        errorCode = SP_INTERNAL_ADAPTER_ERROR;
        break;
    }

    if (errorCode != NO_LOG_ENTRY) {
        ScsiPortLogError(DeviceExtension, Srb, Srb->PathId, Srb->TargetId, Srb->Lun, errorCode,
                         UNIQUE_ID_HOST_STATUS | hostStatus);
    }
    return srbStatus;
}

}  // namespace vok7160
