// Arbitration and selection: a new request wins the bus, selects its target (with ATN and
// IDENTIFY when the unit may disconnect), waits for the first REQ and hands the connected
// target to the phase sequencer. When the bus cannot be won or the target does not answer,
// the request is completed here.
#include "vok520x.h"

namespace vok520x {

namespace {

// The request has gone back to the port driver: nothing may resume it through this unit.
VOID ForgetCompletedRequest(V520XDeviceExtension* DeviceExtension, V520XLuExtension* LuExtension)
{
    LuExtension->Srb = nullptr;
    DeviceExtension->ActiveLu = nullptr;
}

UCHAR TargetIdBit(PSCSI_REQUEST_BLOCK Srb) { return static_cast<UCHAR>(1u << Srb->TargetId); }

// Arbitration was entered but not won: give the bus back.
BOOLEAN GiveUpArbitration(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;
    WriteRegister(window, MODE, static_cast<UCHAR>(ReadRegister(window, MODE) & MODE_KEEP_ALL_BUT_ARBITRATE));
    SettleDelay(DeviceExtension);
    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
    return FALSE;
}

}  // namespace

VOID ExecuteRequest(V520XDeviceExtension* DeviceExtension, V520XLuExtension* LuExtension, PSCSI_REQUEST_BLOCK Srb)
{
    PUCHAR window = DeviceExtension->RegisterBase;

    DeviceExtension->ActiveLu = LuExtension;
    DeviceExtension->ExtendedMessageBytesLeft = 0;

    if (!Arbitrate(DeviceExtension)) {
        Srb->SrbStatus = SRB_STATUS_BUSY;
        ScsiPortNotification(RequestComplete, DeviceExtension, Srb);
        ForgetCompletedRequest(DeviceExtension, LuExtension);
        ScsiPortNotification(NextRequest, DeviceExtension);
        return;
    }

    if (!SelectTarget(DeviceExtension, LuExtension, Srb)) {
        Srb->SrbStatus = SRB_STATUS_SELECTION_TIMEOUT;
        ScsiPortNotification(RequestComplete, DeviceExtension, Srb);
        ForgetCompletedRequest(DeviceExtension, LuExtension);
        SetIdleRegisterState(window);
        ScsiPortNotification(NextRequest, DeviceExtension);
        return;
    }

    // A target that never asks is left to the phase sequencer, which arms the wait.
    (void)WaitRequest(window, REQUEST_POLLS_FIRST);

    if (BusPhase(ReadRegister(window, BUS_STATUS)) == BUS_PHASE_COMMAND) SendCommand(DeviceExtension);

    RunPhases(DeviceExtension);
}

BOOLEAN Arbitrate(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;
    const UCHAR ownId = DeviceExtension->InitiatorIdBit;

    ULONG remaining = BUS_FREE_POLLS;
    for (;;) {
        if (DeviceExtension->ActiveLu->State != LU_STARTING) return FALSE;
        if (remaining == 0) return FALSE;
        if (IsBusFree(ReadRegister(window, BUS_STATUS))) break;
        ScsiPortStallExecution(POLL_STALL);
        --remaining;
    }

    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
    WriteRegister(window, OUTPUT_DATA, ownId);
    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_ASSERT_DATA_BUS);
    ScsiPortStallExecution(ARBITRATION_DATA_SETUP);

    WriteRegister(window, MODE, static_cast<UCHAR>(ReadRegister(window, MODE) | MODE_ARBITRATE));
    SettleDelay(DeviceExtension);

    if (!WaitArbitrationInProgress(window)) {
        WriteRegister(window, MODE, static_cast<UCHAR>(ReadRegister(window, MODE) & MODE_KEEP_ALL_BUT_ARBITRATE));
        SettleDelay(DeviceExtension);
        WriteRegister(window, MODE, MODE_IDLE);
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
        return FALSE;
    }

    // The arbitration delay: every other contender's id is on the bus by now.
    ScsiPortStallExecution(ARBITRATION_DELAY);

    if (IsArbitrationLost(ReadRegister(window, INITIATOR_COMMAND))) return GiveUpArbitration(DeviceExtension);

    // Any other id on the bus, higher or lower, counts as lost.
    if (ReadRegister(window, CURRENT_DATA) != ownId) return GiveUpArbitration(DeviceExtension);

    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_ARBITRATION_WON);
    ScsiPortStallExecution(ARBITRATION_WON_HOLD);
    WriteRegister(window, MODE, static_cast<UCHAR>(ReadRegister(window, MODE) & MODE_KEEP_ALL_BUT_ARBITRATE));
    SettleDelay(DeviceExtension);
    return TRUE;
}

BOOLEAN SelectTarget(V520XDeviceExtension* DeviceExtension, V520XLuExtension* LuExtension, PSCSI_REQUEST_BLOCK Srb)
{
    // Only a unit known not to be a tape, on the only adapter, may be offered disconnection.
    if (Srb->SrbFlags == SRB_FLAGS_DISABLE_DISCONNECT || LuExtension->DeviceType == DEVICE_TYPE_SEQUENTIAL_ACCESS ||
        LuExtension->DeviceTypeKnown == 0 || DeviceExtension->MultipleAdapters == 1) {
        return SelectWithoutAtn(DeviceExtension);
    }
    return SelectWithAtn(DeviceExtension);
}

BOOLEAN SelectWithAtn(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;
    PSCSI_REQUEST_BLOCK srb = DeviceExtension->ActiveLu->Srb;
    const UCHAR ownId = DeviceExtension->InitiatorIdBit;

    WriteRegister(window, TARGET_COMMAND, TARGET_COMMAND_IDLE);

    if (TargetIdBit(srb) == ownId) {
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
        return FALSE;
    }

    WriteRegister(window, OUTPUT_DATA, static_cast<UCHAR>(TargetIdBit(srb) | ownId));
    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_SELECT_WITH_ATN);
    ScsiPortStallExecution(SELECTION_ASSERT_HOLD);
    WriteRegister(window, SELECT_ENABLE, SELECT_ENABLE_NONE);
    WriteRegister(window, INITIATOR_COMMAND,
                  static_cast<UCHAR>(ReadRegister(window, INITIATOR_COMMAND) & INITIATOR_KEEP_ALL_BUT_BSY));
    ScsiPortStallExecution(SELECTION_BSY_RELEASE);

    if (!WaitBusyInSelection(window)) {
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
        return FALSE;
    }

    // The target holds BSY: SEL and the data lines go, ATN stays if it is still up.
    const UCHAR attention = static_cast<UCHAR>(ReadRegister(window, INITIATOR_COMMAND) & INITIATOR_ASSERT_ATN);
    WriteRegister(window, INITIATOR_COMMAND, attention);
    SettleDelay(DeviceExtension);

    if (attention == 0) {
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
        ScsiPortStallExecution(SELECTION_ENDED);
        return TRUE;
    }

    // The three early successes below have a connected target that got no IDENTIFY.
    if (!WaitRequest(window, REQUEST_POLLS_MESSAGE_OUT)) {
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
        return TRUE;
    }
    if (BusPhase(ReadRegister(window, BUS_STATUS)) != BUS_PHASE_MESSAGE_OUT) {
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
        return TRUE;
    }

    WriteRegister(window, TARGET_COMMAND, TARGET_PHASE_MESSAGE_OUT);
    SettleDelay(DeviceExtension);
    WriteRegister(window, OUTPUT_DATA, static_cast<UCHAR>(MESSAGE_IDENTIFY_WITH_DISCONNECT | srb->Lun));
    // ATN goes before ACK: IDENTIFY is the only message of this MESSAGE OUT phase.
    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_ASSERT_DATA_BUS);
    ScsiPortStallExecution(IDENTIFY_DATA_SETUP);
    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_ACK_WITH_DATA);
    SettleDelay(DeviceExtension);

    if (!WaitRequestDeasserted(window, DEASSERT_POLLS_MESSAGE)) {
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
        return FALSE;
    }

    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
    ScsiPortStallExecution(SELECTION_ENDED);
    // The target may disconnect now, so its reselection must be answered.
    WriteRegister(window, SELECT_ENABLE, ownId);
    return TRUE;
}

BOOLEAN SelectWithoutAtn(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;
    PSCSI_REQUEST_BLOCK srb = DeviceExtension->ActiveLu->Srb;
    const UCHAR ownId = DeviceExtension->InitiatorIdBit;

    WriteRegister(window, TARGET_COMMAND, TARGET_COMMAND_IDLE);

    if (TargetIdBit(srb) == ownId) {
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
        return FALSE;
    }

    WriteRegister(window, OUTPUT_DATA, static_cast<UCHAR>(TargetIdBit(srb) | ownId));
    ScsiPortStallExecution(SELECTION_DATA_SETUP);
    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_SELECT);
    ScsiPortStallExecution(SELECTION_ASSERT_HOLD);
    WriteRegister(window, SELECT_ENABLE, SELECT_ENABLE_NONE);
    ScsiPortStallExecution(SELECTION_BSY_RELEASE);
    WriteRegister(window, INITIATOR_COMMAND,
                  static_cast<UCHAR>(ReadRegister(window, INITIATOR_COMMAND) & INITIATOR_KEEP_ALL_BUT_BSY));

    if (!WaitBusyInSelection(window)) {
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
        return FALSE;
    }

    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
    ScsiPortStallExecution(SELECTION_ENDED);
    return TRUE;
}

}  // namespace vok520x
