// Request start: a request either is answered at once or goes to the adapter as a CCB through
// an outgoing mailbox and the start command. Every path releases the port driver with
// NextRequest.
#include "VOK640X.h"
#include "srb_in_hand.h"
#include "v640x_access.h"
#include "v640x_registers.h"

namespace VOK640X {

namespace {

VOID CompleteAtOnce(V640XDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb, UCHAR SrbStatus)
{
    Srb->SrbStatus = SrbStatus;
    ScsiPortNotification(RequestComplete, DeviceExtension, Srb);
    ScsiPortNotification(NextRequest, DeviceExtension);
}

// Takes the first free outgoing entry, always looking from Mbo[0], and writes the CCB address
// into it; its code is left for the caller to set once the CCB is complete. An entry frees
// only when the adapter takes it after a start command, so after the first fruitless sweep
// the start command goes out once more (one may have been lost to a busy command port);
// the search then ends after MBO_SEARCH_SWEEPS sweeps, null when nothing freed.
volatile V640XMailbox* TakeFreeMailbox(V640XDeviceExtension* DeviceExtension, ULONG CcbPhysicalAddress)
{
    volatile V640XMailboxArea* area = DeviceExtension->MailboxArea;
    ULONG sweep;
    ULONG entry;
    ULONG looked = 0;

    for (sweep = 0; sweep < MBO_SEARCH_SWEEPS; ++sweep) {
        for (entry = 0; entry < MAILBOX_COUNT; ++entry) {
            volatile V640XMailbox* mailbox = &area->Mbo[entry];
            looked += 1;
            if (mailbox->Code == MBO_FREE) {
                ScsiDebugPrint(3, "V640XStartIo: MBO address %lx, Loop count = %d\n", PointerValue(mailbox), looked);
                WriteMailboxAddress(mailbox, CcbPhysicalAddress);
                return mailbox;
            }
        }
        if (sweep == 0) (VOID) WriteCommandRegister(DeviceExtension, COMMAND_START);
        StallOnePoll();
    }

    ScsiPortLogError(DeviceExtension, nullptr, 0, DeviceExtension->AdapterScsiId, 0, SP_INTERNAL_ADAPTER_ERROR,
                     UNIQUE_ID_NO_FREE_MAILBOX);
    ScsiDebugPrint(1, "V640XStartIo: No free outgoing mailbox\n");
    return nullptr;
}

ULONG CcbPhysicalAddress(V640XDeviceExtension* DeviceExtension, V640XCcb* Ccb)
{
    ULONG length;
    return ScsiPortGetPhysicalAddress(DeviceExtension, nullptr, Ccb, &length).u.LowPart;
}

// The common end of the mailbox paths.
VOID SendStartCommand(V640XDeviceExtension* DeviceExtension)
{
    if (!WriteCommandRegister(DeviceExtension, COMMAND_START)) {
        ScsiDebugPrint(1, "V640XStartIo: Can't write command to adapter\n");
    }
    ScsiPortNotification(NextRequest, DeviceExtension);
}

VOID StartCcb(V640XDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb, BOOLEAN Flush)
{
    V640XCcb* ccb = static_cast<V640XCcb*>(Srb->SrbExtension);
    V640XLuExtension* luExtension;
    volatile V640XMailbox* mailbox;
    ULONG i;

    // The CCB has room for twelve CDB bytes; the field behind them is the driver's own.
    if (Srb->CdbLength > CCB_CDB_BYTES) {
        ScsiDebugPrint(1, "V640XStartIo: CDB too long for the CCB\n");
        CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_INVALID_REQUEST);
        return;
    }

    ccb->Srb = Srb;
    // The extension may have carried an earlier request's abort.
    ccb->AbortSrb = nullptr;

    mailbox = TakeFreeMailbox(DeviceExtension, CcbPhysicalAddress(DeviceExtension, ccb));
    if (mailbox == nullptr) {
        // Nothing reached the adapter: the class driver may retry.
        CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_BUSY);
        return;
    }

    luExtension =
        static_cast<V640XLuExtension*>(ScsiPortGetLogicalUnit(DeviceExtension, Srb->PathId, Srb->TargetId, Srb->Lun));
    if (luExtension == nullptr) {
        // Its completion could never be matched: refuse it before the adapter sees it.
        CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_ERROR);
        return;
    }
    luExtension->Srb = Srb;

    if (!BuildCcb(DeviceExtension, Srb)) {
        // The entry keeps code 0, so the adapter never sees this CCB.
        luExtension->Srb = nullptr;
        CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_INVALID_REQUEST);
        return;
    }

    if (Flush) {
        ccb->Cdb[0] = FLUSH_COMMAND_OPCODE;
        for (i = 1; i < FLUSH_COMMAND_LENGTH; ++i) ccb->Cdb[i] = 0;
        ccb->CdbLength = FLUSH_COMMAND_LENGTH;
    }

    WriteMailboxCode(mailbox, MBO_START);

    if (Flush) ScsiDebugPrint(1, "V640XStartIo: Flush cache sent\n");

    SendStartCommand(DeviceExtension);
}

VOID StartAbort(V640XDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    V640XLuExtension* luExtension;
    V640XCcb* ccb;
    volatile V640XMailbox* mailbox;

    luExtension =
        static_cast<V640XLuExtension*>(ScsiPortGetLogicalUnit(DeviceExtension, Srb->PathId, Srb->TargetId, Srb->Lun));
    // Only the request the adapter holds for the unit can be aborted; any other CCB named
    // here may already serve a new request.
    if (luExtension == nullptr || luExtension->Srb == nullptr || Srb->NextSrb != luExtension->Srb) {
        ScsiDebugPrint(1, "V640XStartIo: SRB to abort already completed\n");
        CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_ABORT_FAILED);
        return;
    }

    ccb = static_cast<V640XCcb*>(Srb->NextSrb->SrbExtension);
    // The CCB has room for one abort request; the adapter answers each abort it is given,
    // so a second one would take the first one's answer and leave the first never completed.
    if (ccb->AbortSrb != nullptr) {
        ScsiDebugPrint(1, "V640XStartIo: Abort already pending\n");
        CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_ABORT_FAILED);
        return;
    }
    ccb->AbortSrb = Srb;

    mailbox = TakeFreeMailbox(DeviceExtension, CcbPhysicalAddress(DeviceExtension, ccb));
    if (mailbox == nullptr) {
        // The request stays with the adapter; its time-out and the bus reset deal with it.
        ccb->AbortSrb = nullptr;
        CompleteAtOnce(DeviceExtension, Srb, SRB_STATUS_ABORT_FAILED);
        return;
    }

    ScsiDebugPrint(1, "V640XStartIo: Abort request received\n");
    WriteMailboxCode(mailbox, MBO_ABORT);

    SendStartCommand(DeviceExtension);
}

}  // namespace

BOOLEAN NTAPI V640XStartIo(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    V640XDeviceExtension* deviceExtension = static_cast<V640XDeviceExtension*>(HwDeviceExtension);

    ScsiDebugPrint(3, "V640XStartIo: Enter routine\n");

    switch (Srb->Function) {
    case SRB_FUNCTION_EXECUTE_SCSI: StartCcb(deviceExtension, Srb, FALSE); return TRUE;

    case SRB_FUNCTION_SHUTDOWN:
    case SRB_FUNCTION_FLUSH: StartCcb(deviceExtension, Srb, TRUE); return TRUE;

    case SRB_FUNCTION_ABORT_COMMAND: StartAbort(deviceExtension, Srb); return TRUE;

    case SRB_FUNCTION_RESET_BUS: {
        ScsiDebugPrint(1, "V640XStartIo: Reset bus request received\n");
        // The complete-all inside the reset may return this SRB too.
        Srb->SrbStatus = SRB_STATUS_PENDING;
        UCHAR status = SRB_STATUS_SUCCESS;
        if (!ResetBus(deviceExtension, Srb->PathId)) {
            ScsiDebugPrint(1, "V640XStartIo: Reset bus failed\n");
            status = SRB_STATUS_ERROR;
        }
        FinishSrbInHand(deviceExtension, Srb, status);
        ScsiPortNotification(NextRequest, deviceExtension);
        return TRUE;
    }

    case SRB_FUNCTION_RESET_DEVICE:
        ScsiDebugPrint(1, "V640XStartIo: Reset device not supported\n");
        CompleteAtOnce(deviceExtension, Srb, SRB_STATUS_INVALID_REQUEST);
        return TRUE;

    default: CompleteAtOnce(deviceExtension, Srb, SRB_STATUS_INVALID_REQUEST); return TRUE;
    }
}

}  // namespace VOK640X
