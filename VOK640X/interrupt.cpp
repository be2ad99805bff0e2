// Interrupt and completion: why the adapter interrupted, and for a filled incoming mailbox the
// completion of the request its CCB belongs to (and of the abort request aimed at it).
#include "VOK640X.h"
#include "v640x_access.h"
#include "v640x_registers.h"

namespace VOK640X {

namespace {

BOOLEAN IsCompletionCode(UCHAR Code) { return Code >= MBI_COMPLETED && Code <= MBI_ERROR; }

// An entry the driver cannot match to a request of its own: reported, freed, and the request
// it may name left to the port driver's time-out.
VOID RejectMailbox(V640XDeviceExtension* DeviceExtension, volatile V640XMailbox* Mailbox, ULONG UniqueId)
{
    ScsiPortLogError(DeviceExtension, nullptr, 0, DeviceExtension->AdapterScsiId, 0, SP_INTERNAL_ADAPTER_ERROR,
                     UniqueId);
    Mailbox->Code = MBI_FREE;
}

// The first full incoming entry, looking from Mbi[0]; null when none is full.
volatile V640XMailbox* FirstFullMailbox(volatile V640XMailboxArea* Area)
{
    ULONG entry;

    for (entry = 0; entry < MAILBOX_COUNT; ++entry) {
        if (IsCompletionCode(Area->Mbi[entry].Code)) return &Area->Mbi[entry];
    }
    return nullptr;
}

// A full entry other than Mailbox that names the same CCB with either code; null if none.
volatile V640XMailbox* OtherEntryFor(volatile V640XMailboxArea* Area, volatile V640XMailbox* Mailbox, ULONG PhysicalCcb,
                                     UCHAR Code, UCHAR OtherCode)
{
    ULONG entry;

    for (entry = 0; entry < MAILBOX_COUNT; ++entry) {
        volatile V640XMailbox* other = &Area->Mbi[entry];
        UCHAR code = other->Code;
        if (other != Mailbox && (code == Code || code == OtherCode) && ReadMailboxAddress(other) == PhysicalCcb) {
            return other;
        }
    }
    return nullptr;
}

// An abort that reached the adapter just after its request finished is answered
// MBI_NOT_FOUND right behind the request's completion, and the two may lie in the entries in
// either order. The answer is taken first: once the completion has been handled the port
// driver may build its next request in the same SRB extension, and an answer still waiting
// would then be taken for an answer about that one. The request itself ends with its own
// completion at the next interrupt.
volatile V640XMailbox* AbortAnswerAheadOf(volatile V640XMailboxArea* Area, volatile V640XMailbox* Mailbox)
{
    volatile V640XMailbox* answer;

    if (Mailbox->Code != MBI_COMPLETED && Mailbox->Code != MBI_ERROR) return Mailbox;
    answer = OtherEntryFor(Area, Mailbox, ReadMailboxAddress(Mailbox), MBI_NOT_FOUND, MBI_NOT_FOUND);
    return answer != nullptr ? answer : Mailbox;
}

// A second full entry with the same code and CCB as the one being handled can only be the
// adapter reporting it twice: the driver starts nothing in a CCB before its report has been
// handled. Left for a later interrupt, the copy would complete the next request built in
// that SRB extension with this one's outcome, so it is rejected now.
VOID RejectRepeats(V640XDeviceExtension* DeviceExtension, volatile V640XMailbox* Mailbox, UCHAR Code, ULONG PhysicalCcb)
{
    volatile V640XMailbox* copy;

    while ((copy = OtherEntryFor(DeviceExtension->MailboxArea, Mailbox, PhysicalCcb, Code, Code)) != nullptr) {
        RejectMailbox(DeviceExtension, copy, UNIQUE_ID_MAILBOX_STATUS | Code);
    }
}

// Completes the request (and the abort request) that one full incoming entry names, and
// frees the entry. Entries still full wait: the adapter signals again after the acknowledge
// while any of them is.
VOID HandleIncomingMailbox(V640XDeviceExtension* DeviceExtension)
{
    volatile V640XMailbox* mailbox = FirstFullMailbox(DeviceExtension->MailboxArea);
    UCHAR code;
    ULONG physicalCcb;
    V640XCcb* ccb;
    PSCSI_REQUEST_BLOCK srb;
    PSCSI_REQUEST_BLOCK srbToComplete;
    V640XLuExtension* luExtension;

    if (mailbox == nullptr) {
        ScsiDebugPrint(1, "V640XInterrupt: No CCB in mailboxes\n");
        return;
    }
    mailbox = AbortAnswerAheadOf(DeviceExtension->MailboxArea, mailbox);
    code = mailbox->Code;
    ScsiDebugPrint(3, "V640XInterrupt: MBI address %lx\n", PointerValue(mailbox));

    physicalCcb = ReadMailboxAddress(mailbox);
    ScsiDebugPrint(3, "V640XInterrupt: Physical CCB %lx\n", physicalCcb);
    if (physicalCcb == 0) {
        ScsiDebugPrint(1, "V640XInterrupt: Physical CCB address is 0\n");
        mailbox->Code = MBI_FREE;
        return;
    }
    RejectRepeats(DeviceExtension, mailbox, code, physicalCcb);

    ccb = static_cast<V640XCcb*>(
        ScsiPortGetVirtualAddress(DeviceExtension, ScsiPortConvertUlongToPhysicalAddress(physicalCcb)));
    ScsiDebugPrint(3, "V640XInterrupt: Virtual CCB %lx\n", PointerValue(ccb));
    if (ccb == nullptr) {
        RejectMailbox(DeviceExtension, mailbox, UNIQUE_ID_BAD_CCB_ADDRESS);
        return;
    }

    srb = ccb->Srb;
    if (srb == nullptr) {
        RejectMailbox(DeviceExtension, mailbox, UNIQUE_ID_MAILBOX_STATUS | code);
        return;
    }
    luExtension =
        static_cast<V640XLuExtension*>(ScsiPortGetLogicalUnit(DeviceExtension, srb->PathId, srb->TargetId, srb->Lun));
    // Completing anything but the unit's own active request would complete a request twice
    // or one the adapter still holds.
    if (luExtension == nullptr || (code != MBI_NOT_FOUND && luExtension->Srb != srb) ||
        ((code == MBI_ABORTED || code == MBI_NOT_FOUND) && ccb->AbortSrb == nullptr)) {
        RejectMailbox(DeviceExtension, mailbox, UNIQUE_ID_MAILBOX_STATUS | code);
        return;
    }

    // The request the common end completes: the CCB's own, or for an abort's answer the abort.
    srbToComplete = srb;
    switch (code) {
    case MBI_COMPLETED:
        // The adapter says the CCB finished without error; the target status still travels
        // in ScsiStatus for the class driver.
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        luExtension->Srb = nullptr;
        break;

    case MBI_ABORTED:
        ScsiDebugPrint(1, "V640XInterrupt: CCB aborted\n");
        srb->SrbStatus = SRB_STATUS_ABORTED;
        ScsiPortNotification(RequestComplete, DeviceExtension, srb);
        luExtension->Srb = nullptr;
        srbToComplete = ccb->AbortSrb;
        ccb->AbortSrb = nullptr;
        srbToComplete->SrbStatus = SRB_STATUS_SUCCESS;
        break;

    case MBI_NOT_FOUND:
        ScsiDebugPrint(1, "V640XInterrupt: CCB abort failed %lx\n", PointerValue(ccb));
        srbToComplete = ccb->AbortSrb;
        srbToComplete->SrbStatus = SRB_STATUS_ABORT_FAILED;
        // Only the request the abort named is given up, and only when the adapter has not
        // posted its completion beside the answer; a newer request of the unit stays. Once
        // the request has completed, its CCB is the port driver's again and is left alone.
        if (luExtension->Srb == srb) {
            ccb->AbortSrb = nullptr;
            if (OtherEntryFor(DeviceExtension->MailboxArea, mailbox, physicalCcb, MBI_COMPLETED, MBI_ERROR) ==
                nullptr) {
                srb->SrbStatus = SRB_STATUS_TIMEOUT;
                ScsiPortNotification(RequestComplete, DeviceExtension, srb);
                luExtension->Srb = nullptr;
            }
        }
        break;

    default:  // MBI_ERROR
        ScsiDebugPrint(2, "V640XInterrupt: Error occurred\n");
        srb->SrbStatus = MapHostStatus(DeviceExtension, srb, ccb);
        ScsiDebugPrint(2, "V640XInterrupt: SrbStatus = %x\n", static_cast<ULONG>(srb->SrbStatus));
        luExtension->Srb = nullptr;
        break;
    }

    mailbox->Code = MBI_FREE;
    ScsiDebugPrint(2, "V640XInterrupt: SCSI Status %x\n", static_cast<ULONG>(srbToComplete->ScsiStatus));
    ScsiDebugPrint(2, "V640XInterrupt: Adapter Status %x\n", static_cast<ULONG>(ccb->HostStatus));
    srbToComplete->ScsiStatus = ccb->TargetStatus;
    ScsiDebugPrint(2, "V640XInterrupt: Target Status %x\n", static_cast<ULONG>(srbToComplete->ScsiStatus));
    ScsiPortNotification(RequestComplete, DeviceExtension, srbToComplete);
}

}  // namespace

BOOLEAN NTAPI V640XInterrupt(PVOID HwDeviceExtension)
{
    V640XDeviceExtension* deviceExtension = static_cast<V640XDeviceExtension*>(HwDeviceExtension);
    UCHAR flags = ReadInterruptFlags(deviceExtension);

    // One cause per interrupt, by priority: the acknowledge clears the interrupt, and the
    // adapter raises it again for what is still waiting.
    if ((flags & INTERRUPT_COMMAND_COMPLETE) != 0) {
        ScsiDebugPrint(2, "V640XInterrupt: Adapter Command complete\n");
        ScsiDebugPrint(3, "V640XInterrupt: Interrupt flags %x\n", static_cast<ULONG>(flags));
        ScsiDebugPrint(3, "V640XInterrupt: Status %x\n", static_cast<ULONG>(ReadStatusRegister(deviceExtension)));
        WriteControlRegister(deviceExtension, CONTROL_ACK_INTERRUPT);
        return TRUE;
    }
    if ((flags & INTERRUPT_MBI_FULL) != 0) {
        ScsiDebugPrint(3, "V640XInterrupt: MBI Full\n");
        WriteControlRegister(deviceExtension, CONTROL_ACK_INTERRUPT);
        HandleIncomingMailbox(deviceExtension);
        return TRUE;
    }
    if ((flags & INTERRUPT_SCSI_RESET) != 0) {
        ScsiDebugPrint(1, "V640XInterrupt: SCSI Reset detected\n");
        WriteControlRegister(deviceExtension, CONTROL_ACK_INTERRUPT);
        ScsiPortNotification(ResetDetected, deviceExtension);
        return TRUE;
    }
    ScsiDebugPrint(4, "V640XInterrupt: Spurious interrupt\n");
    return FALSE;
}

UCHAR MapHostStatus(V640XDeviceExtension* DeviceExtension, PSCSI_REQUEST_BLOCK Srb, V640XCcb* Ccb)
{
    UCHAR hostStatus = Ccb->HostStatus;
    UCHAR srbStatus;
    ULONG errorCode = 0;  // 0: nothing to log

    if (hostStatus == HOST_STATUS_OK) {
        if (Ccb->TargetStatus != 0) return SRB_STATUS_ERROR;
        if (!DeviceExtension->CachingAdapter) {
            // The board without a cache reports a target's check condition this way.
            Ccb->TargetStatus = SCSI_STATUS_CHECK_CONDITION;
            return SRB_STATUS_ERROR;
        }
        return SRB_STATUS_DATA_OVERRUN;
    }

    switch (hostStatus) {
    case HOST_STATUS_SELECTION_TIMEOUT: srbStatus = SRB_STATUS_SELECTION_TIMEOUT; break;
    case HOST_STATUS_DATA_OVERRUN: srbStatus = SRB_STATUS_DATA_OVERRUN; break;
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
    default:  // 0x01 to 0x10, 0x1B to 0xFF
        srbStatus = SRB_STATUS_ERROR;
        errorCode = SP_INTERNAL_ADAPTER_ERROR;
        break;
    }

    if (errorCode != 0) {
        ScsiPortLogError(DeviceExtension, Srb, Srb->PathId, Srb->TargetId, Srb->Lun, errorCode,
                         UNIQUE_ID_HOST_STATUS | hostStatus);
    }
    return srbStatus;
}

}  // namespace VOK640X
