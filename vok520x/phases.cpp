// The phase sequencer: once a target is connected nothing on the board sequences the bus, so
// the driver follows the target one REQ at a time, from phase routine to phase routine, until
// the request completes, the target disconnects, a phase fails, or no REQ is waiting and the
// board is armed to interrupt on the next one.
#include "vok520x.h"

namespace vok520x {

namespace {

UCHAR SrbStatusFromScsiStatus(UCHAR Status)
{
    switch (Status) {
    case SCSISTAT_GOOD:
    case SCSISTAT_CONDITION_MET:
    case SCSISTAT_INTERMEDIATE:
    case SCSISTAT_INTERMEDIATE_COND_MET: return SRB_STATUS_SUCCESS;
    case SCSISTAT_CHECK_CONDITION:
    case SCSISTAT_COMMAND_TERMINATED: return SRB_STATUS_ERROR;
    default: return SRB_STATUS_BUSY;
    }
}

// A phase the driver cannot follow: the request fails, and the bus and the board are reset
// so that the target lets go of it.
VOID FailActiveRequest(V520XDeviceExtension* DeviceExtension, ULONG UniqueId)
{
    V520XLuExtension* luExtension = DeviceExtension->ActiveLu;
    PSCSI_REQUEST_BLOCK srb = luExtension->Srb;
    srb->SrbStatus = SRB_STATUS_PHASE_SEQUENCE_FAILURE;
    DeviceExtension->ActiveLu = nullptr;
    // Completed here: no later reselection may resume it through this unit.
    luExtension->Srb = nullptr;
    ScsiPortLogError(DeviceExtension, srb, srb->PathId, srb->TargetId, srb->Lun, SP_PROTOCOL_ERROR, UniqueId);
    ScsiPortNotification(RequestComplete, DeviceExtension, srb);
    V520XResetBus(DeviceExtension, srb->PathId);
}

}  // namespace

VOID RunPhases(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;
    ULONG previousState = PHASE_NONE;
    ULONG repeats = 0;

    for (;;) {
        V520XLuExtension* luExtension = DeviceExtension->ActiveLu;
        if (luExtension == nullptr) return;

        WriteRegister(window, TARGET_COMMAND, TARGET_PHASE_NONE);
        SettleDelay(DeviceExtension);

        // With one adapter the processor is given back until the target's next REQ raises
        // the interrupt; with several, the board's interrupt cannot be relied on and the
        // sequencer polls.
        BOOLEAN requested;
        if (DeviceExtension->MultipleAdapters == 1) {
            requested = WaitRequest(window, REQUEST_POLLS_FIRST);
        } else {
            requested = IsRequestAsserted(ReadRegister(window, BUS_STATUS));
        }
        if (!requested) {
            WriteRegister(window, MODE, static_cast<UCHAR>(ReadRegister(window, MODE) | MODE_DMA_MODE));
            SettleDelay(DeviceExtension);
            EnableBoardInterrupt(window);
            // The chip judges the phase as REQ goes active: a REQ that came up before DMA
            // MODE was set raises no interrupt and would be waited for in vain.
            if (!IsRequestAsserted(ReadRegister(window, BUS_STATUS))) return;
        }

        DecodePhase(DeviceExtension);

        // A failed handshake leaves the target in its phase and this loop would serve it
        // again without end, inside one callback; the bus reset of a failure frees it. Only
        // steps that got nowhere count: a long extended message shows MESSAGE IN for every
        // one of its bytes, each taken and dropped.
        if (luExtension->State != previousState) repeats = 0;
        previousState = luExtension->State;
        if (repeats >= PHASE_REPEATS_MAXIMUM) {
            FailActiveRequest(DeviceExtension, UNIQUE_ID_NO_VALID_PHASE);
            return;
        }

        // An extended message lasts only as long as its MESSAGE IN phase.
        if (luExtension->State != PHASE_MESSAGE_IN) DeviceExtension->ExtendedMessageBytesLeft = 0;
        const ULONG extendedBytesBefore = DeviceExtension->ExtendedMessageBytesLeft;

        switch (luExtension->State) {
        case PHASE_MESSAGE_IN: MessageInPhase(DeviceExtension); break;
        case PHASE_MESSAGE_OUT: MessageOutPhase(DeviceExtension); break;
        case PHASE_COMMAND: SendCommand(DeviceExtension); break;
        case PHASE_DATA_IN:
            if (!DataInPhase(DeviceExtension)) {
                FailActiveRequest(DeviceExtension, UNIQUE_ID_DATA_IN_FAILED);
                return;
            }
            break;
        case PHASE_DATA_OUT:
            if (!DataOutPhase(DeviceExtension)) {
                FailActiveRequest(DeviceExtension, UNIQUE_ID_DATA_OUT_FAILED);
                return;
            }
            break;
        case PHASE_STATUS: StatusPhase(DeviceExtension); break;
        default: FailActiveRequest(DeviceExtension, UNIQUE_ID_NO_VALID_PHASE); return;
        }

        // Taking a byte of an extended message is what moves its count on.
        repeats = DeviceExtension->ExtendedMessageBytesLeft != extendedBytesBefore ? 0 : repeats + 1;
    }
}

VOID DecodePhase(V520XDeviceExtension* DeviceExtension)
{
    ULONG state;
    switch (BusPhase(ReadRegister(DeviceExtension->RegisterBase, BUS_STATUS))) {
    case BUS_PHASE_DATA_OUT: state = PHASE_DATA_OUT; break;
    case BUS_PHASE_DATA_IN: state = PHASE_DATA_IN; break;
    case BUS_PHASE_COMMAND: state = PHASE_COMMAND; break;
    case BUS_PHASE_STATUS: state = PHASE_STATUS; break;
    case BUS_PHASE_MESSAGE_OUT: state = PHASE_MESSAGE_OUT; break;
    case BUS_PHASE_MESSAGE_IN: state = PHASE_MESSAGE_IN; break;
    default: state = PHASE_NONE; break;
    }
    DeviceExtension->ActiveLu->State = state;
}

VOID SendCommand(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;
    V520XLuExtension* luExtension = DeviceExtension->ActiveLu;
    PSCSI_REQUEST_BLOCK srb = luExtension->Srb;
    const UCHAR cdbLength = srb->CdbLength;
    const UCHAR* cdb = srb->Cdb;

    WriteRegister(window, TARGET_COMMAND, TARGET_PHASE_COMMAND);
    SettleDelay(DeviceExtension);
    (void)ReadRegister(window, RESET_INTERRUPT);

    for (UCHAR i = 0; i < cdbLength; ++i) {
        if (!WaitRequest(window, REQUEST_POLLS_BYTE)) break;
        if (BusPhase(ReadRegister(window, BUS_STATUS)) != BUS_PHASE_COMMAND) break;
        if (!SendByte(window, cdb[i])) return;
    }

    // The end of every command phase is where the request's data pointers come into play.
    RestoreDataPointers(DeviceExtension, luExtension);
}

VOID StatusPhase(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;
    PSCSI_REQUEST_BLOCK srb = DeviceExtension->ActiveLu->Srb;

    WriteRegister(window, TARGET_COMMAND, TARGET_PHASE_STATUS);
    SettleDelay(DeviceExtension);
    (void)ReadRegister(window, RESET_INTERRUPT);

    UCHAR status;
    if (!ReceiveByte(window, &status)) return;

    srb->ScsiStatus = status;
    if (srb->SrbStatus == SRB_STATUS_PENDING) srb->SrbStatus = SrbStatusFromScsiStatus(status);
}

VOID MessageInPhase(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;
    V520XLuExtension* luExtension = DeviceExtension->ActiveLu;

    WriteRegister(window, TARGET_COMMAND, TARGET_PHASE_MESSAGE_IN);
    SettleDelay(DeviceExtension);
    (void)ReadRegister(window, RESET_INTERRUPT);

    UCHAR message;
    if (!ReceiveByte(window, &message)) return;

    // The length byte of an extended message and the bytes it counts are parts of that
    // message: dropped, never taken for messages of their own.
    if (DeviceExtension->ExtendedMessageBytesLeft == EXTENDED_MESSAGE_LENGTH_PENDING) {
        DeviceExtension->ExtendedMessageBytesLeft = message == 0 ? EXTENDED_MESSAGE_LENGTH_256 : message;
        return;
    }
    if (DeviceExtension->ExtendedMessageBytesLeft != 0) {
        --DeviceExtension->ExtendedMessageBytesLeft;
        return;
    }

    switch (message) {
    case MESSAGE_COMMAND_COMPLETE:
    case MESSAGE_LINKED_COMMAND_COMPLETE:
    case MESSAGE_LINKED_COMMAND_COMPLETE_WITH_FLAG:
        // Linked commands are not continued: a linked completion ends the request.
        luExtension->State = LU_COMPLETED;
        CompleteActiveRequest(DeviceExtension);
        break;
    case MESSAGE_SAVE_DATA_POINTER: SaveDataPointers(DeviceExtension, luExtension); break;
    case MESSAGE_RESTORE_POINTERS: RestoreDataPointers(DeviceExtension, luExtension); break;
    case MESSAGE_DISCONNECT:
        // The pointers are saved whether or not SAVE DATA POINTER came first.
        luExtension->State = LU_DISCONNECTED;
        SaveDataPointers(DeviceExtension, luExtension);
        DeviceExtension->ActiveLu = nullptr;
        DeviceExtension->DisconnectedLu = luExtension;
        EnableReselection(DeviceExtension);
        break;
    case MESSAGE_EXTENDED:
        // ATN asks the target for MESSAGE OUT, where the message is rejected.
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_ASSERT_ATN);
        ScsiPortStallExecution(EXTENDED_MESSAGE_ATN_HOLD);
        DeviceExtension->ExtendedMessageBytesLeft = EXTENDED_MESSAGE_LENGTH_PENDING;
        break;
    default:
        // MESSAGE REJECT, NO OPERATION, the IDENTIFY after a reselection and everything
        // else leave the request as it is: the status byte still tells how it went.
        break;
    }
}

VOID MessageOutPhase(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;

    WriteRegister(window, TARGET_COMMAND, TARGET_PHASE_MESSAGE_OUT);
    SettleDelay(DeviceExtension);

    WriteRegister(window, OUTPUT_DATA, MESSAGE_REJECT);
    // Dropping ATN before ACK makes MESSAGE REJECT the last byte of this MESSAGE OUT.
    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_ASSERT_DATA_BUS);
    ScsiPortStallExecution(MESSAGE_OUT_DATA_SETUP);
    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_ACK_WITH_DATA);
    SettleDelay(DeviceExtension);

    if (!WaitRequestDeasserted(window, DEASSERT_POLLS_MESSAGE)) {
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
        return;
    }

    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
    EnableReselection(DeviceExtension);
}

VOID CompleteActiveRequest(V520XDeviceExtension* DeviceExtension)
{
    // Only MESSAGE IN completes, on a connected unit, and a connected unit always has its request.
    V520XLuExtension* luExtension = DeviceExtension->ActiveLu;
    PSCSI_REQUEST_BLOCK srb = luExtension->Srb;

    // COMMAND COMPLETE without a status byte: the outcome is unknown.
    if (srb->SrbStatus == SRB_STATUS_PENDING) {
        srb->SrbStatus = SRB_STATUS_ERROR;
        ScsiPortLogError(DeviceExtension, srb, srb->PathId, srb->TargetId, srb->Lun, SP_INTERNAL_ADAPTER_ERROR,
                         UNIQUE_ID_NO_STATUS);
    }

    luExtension->Srb = nullptr;
    DeviceExtension->ActiveLu = nullptr;

    // Whatever the INQUIRY's status, its first byte decides how the unit is selected from now on.
    if (srb->Cdb[0] == SCSIOP_INQUIRY && srb->DataBuffer != nullptr) {
        luExtension->DeviceType =
            static_cast<UCHAR>(static_cast<PUCHAR>(srb->DataBuffer)[0] & INQUIRY_DEVICE_TYPE_MASK);
        luExtension->DeviceTypeKnown = 1;
    }

    ScsiPortNotification(RequestComplete, DeviceExtension, srb);

    SetIdleRegisterState(DeviceExtension->RegisterBase);
    ScsiPortNotification(NextRequest, DeviceExtension);
}

}  // namespace vok520x
