// The interrupt: the incoming mailbox, the completion of the reported requests, the retry
// of a start the adapter did not take, and the mapping of adapter host statuses.
#include "miniport.h"
#include "rel402x_access.h"
#include "vok7160.h"

namespace vok7160 {

namespace {

VOID FreeMbi(PRel402xDeviceExtension DeviceExtension)
{
    WriteMbiStatus(DeviceExtension, MBI_FREE);
}

BOOLEAN IsKnownMbiStatus(UCHAR Status)
{
    return Status == MBI_COMPLETED || Status == MBI_ABORTED || Status == MBI_NOT_FOUND || Status == MBI_ERROR;
}

}  // namespace

BOOLEAN NTAPI Rel402x_Interrupt(PVOID DeviceExtension)
{
    PRel402xDeviceExtension deviceExtension = AsExtension(DeviceExtension);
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
            if (WriteCommandRegister(deviceExtension, COMMAND_START, FALSE)) {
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

BOOLEAN GetRel402xMbi(PRel402xDeviceExtension DeviceExtension)
{
    UCHAR status = ReadMbiStatus(DeviceExtension);
    ScsiDebugPrint(1, "GetRel402xMbi: Mailbox In Status = 0x%02X\n", status);
    // An entry the driver does not understand stays in the mailbox untouched.
    if (!IsKnownMbiStatus(status)) return TRUE;

    ULONG ccbAddress = ReadMbiAddress(DeviceExtension);
    ScsiDebugPrint(1, "GetRel402xMbi: Physical CCB %lx\n", ccbAddress);
    if (ccbAddress == 0) {
        ScsiDebugPrint(0, "GetRel402xMbi: Physical CCB address is 0\n");
        FreeMbi(DeviceExtension);
        return TRUE;
    }

    PRel402xCcb ccb = static_cast<PRel402xCcb>(
        ScsiPortGetVirtualAddress(DeviceExtension, ScsiPortConvertUlongToPhysicalAddress(ccbAddress)));
    ScsiDebugPrint(1, "GetRel402xMbi: Virtual CCB %lx\n", PrintableAddress(ccb));
    if (ccb == nullptr) {
        ScsiDebugPrint(0, "GetRel402xMbi: Error! Ccb virtual address is NULL\n");
        LogAdapterError(DeviceExtension, UNIQUE_ID_CCB_ADDRESS);
        FreeMbi(DeviceExtension);
        return TRUE;
    }

    PSCSI_REQUEST_BLOCK srb = ccb->Srb;
    PRel402xLuExtension luExtension = nullptr;
    if (srb != nullptr) {
        luExtension = static_cast<PRel402xLuExtension>(
            ScsiPortGetLogicalUnit(DeviceExtension, srb->PathId, srb->TargetId, srb->Lun));
    }
    // An abort answer for a CCB no abort was aimed at has no request to report.
    BOOLEAN abortAnswer = status == MBI_ABORTED || status == MBI_NOT_FOUND;
    if (luExtension == nullptr || (luExtension->Srb == nullptr && status != MBI_NOT_FOUND) ||
        (abortAnswer && ccb->AbortSrb == nullptr)) {
        ScsiDebugPrint(0, "GetRel402xMbo: luExtension == NULL, or \n");
        ScsiDebugPrint(0, "               luExtension->Srb == NULL and status = NOT_FOUND\n");
        LogAdapterError(DeviceExtension, UNIQUE_ID_MAILBOX_STATUS | status);
        FreeMbi(DeviceExtension);
        return TRUE;
    }

    PSCSI_REQUEST_BLOCK reported;
    switch (status) {
    case MBI_COMPLETED:
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        luExtension->Srb = nullptr;
        reported = srb;
        break;
    case MBI_ABORTED:
        ScsiDebugPrint(0, "GetRel402xMbi: CCB aborted\n");
        srb->SrbStatus = SRB_STATUS_ABORTED;
        ScsiPortNotification(RequestComplete, DeviceExtension, srb);
        luExtension->Srb = nullptr;
        reported = ccb->AbortSrb;
        reported->SrbStatus = SRB_STATUS_SUCCESS;
        break;
    case MBI_NOT_FOUND:
        ScsiDebugPrint(0, "GetRel402xMbi: CCB abort failed %lx\n", PrintableAddress(ccb));
        reported = ccb->AbortSrb;
        reported->SrbStatus = SRB_STATUS_ABORT_FAILED;
        // Only the request of this CCB is given up; another request of the same unit,
        // started after this one completed, is still with the adapter.
        if (luExtension->Srb != nullptr && luExtension->Srb == srb) {
            srb->SrbStatus = SRB_STATUS_TIMEOUT;
            ScsiPortNotification(RequestComplete, DeviceExtension, srb);
            luExtension->Srb = nullptr;
        }
        break;
    default:  // MBI_ERROR
        ScsiDebugPrint(0, "GetRel402xMbi: Error occurred\n");
        srb->SrbStatus = Maperror(DeviceExtension, srb, ccb);
        luExtension->Srb = nullptr;
        reported = srb;
        break;
    }

    FreeMbi(DeviceExtension);
    ScsiDebugPrint(1, "GetRel402xMbi: SCSI Status 0x%02X\n", reported->ScsiStatus);
    ScsiDebugPrint(3, "GetRel402xMbi: Adapter Status 0x%02X\n", ccb->HostStatus);
    reported->ScsiStatus = ccb->TargetStatus;
    ScsiPortNotification(RequestComplete, DeviceExtension, reported);
    return TRUE;
}

UCHAR Maperror(PRel402xDeviceExtension DeviceExtension, PSCSI_REQUEST_BLOCK Srb, PRel402xCcb Ccb)
{
    UCHAR hostStatus = Ccb->HostStatus;
    ScsiDebugPrint(0, "Maperror: Ccb->HostStatus = 0x%02X\n", hostStatus);

    UCHAR srbStatus;
    ULONG errorCode;  // 0: no log entry
    if (hostStatus == 0x00) {
        srbStatus = SRB_STATUS_ERROR;
        errorCode = 0;
    } else if (hostStatus <= 0x10) {
        srbStatus = SRB_STATUS_ERROR;
        errorCode = SP_INTERNAL_ADAPTER_ERROR;
    } else if (hostStatus == 0x11) {
        srbStatus = SRB_STATUS_ERROR;
        errorCode = 0;
    } else if (hostStatus == 0x12) {
        srbStatus = SRB_STATUS_DATA_OVERRUN;
        errorCode = SP_PROTOCOL_ERROR;
    } else if (hostStatus == 0x13) {
        srbStatus = SRB_STATUS_UNEXPECTED_BUS_FREE;
        errorCode = SP_UNEXPECTED_DISCONNECT;
    } else if (hostStatus == 0x14) {
        srbStatus = SRB_STATUS_PHASE_SEQUENCE_FAILURE;
        errorCode = SP_PROTOCOL_ERROR;
    } else if (hostStatus <= 0x17) {
        srbStatus = SRB_STATUS_INVALID_REQUEST;
        errorCode = SP_INTERNAL_ADAPTER_ERROR;
    } else if (hostStatus == 0x18) {
        srbStatus = SRB_STATUS_PHASE_SEQUENCE_FAILURE;
        errorCode = SP_PROTOCOL_ERROR;
    } else if (hostStatus <= 0x1A) {
        srbStatus = SRB_STATUS_INVALID_REQUEST;
        errorCode = SP_INTERNAL_ADAPTER_ERROR;
    } else {
        srbStatus = SRB_STATUS_ERROR;
        errorCode = SP_INTERNAL_ADAPTER_ERROR;
    }

    if (hostStatus == HOST_STATUS_DATA_OVERRUN) {
        // The residual is the part of the buffer that did not move; one larger than the
        // request means nothing of it can be counted as moved.
        ULONG residual = Ccb->DataLength;
        Srb->DataTransferLength = residual < Srb->DataTransferLength ? Srb->DataTransferLength - residual : 0;
    }

    if (errorCode != 0) {
        ScsiPortLogError(DeviceExtension, Srb, Srb->PathId, Srb->TargetId, Srb->Lun, errorCode,
                         UNIQUE_ID_HOST_STATUS | hostStatus);
    }
    return srbStatus;
}

}  // namespace vok7160
