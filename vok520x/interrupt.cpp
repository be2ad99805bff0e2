// Interrupt and reselection: the board interrupts when a target reselects the adapter to
// resume a disconnected request, or when the connected target raises REQ while the board is
// in the armed wait. The interrupt routine tells the two apart by the bus lines, takes the bus
// back for a reselection, and hands it to the phase sequencer.
#include "vok520x.h"

namespace vok520x {

namespace {

UCHAR HighestIdBit(UCHAR Ids)
{
    UCHAR id = 0;
    for (UCHAR bit = 0; bit < SCSI_MAXIMUM_TARGETS; ++bit) {
        if ((Ids & (1u << bit)) != 0) id = bit;
    }
    return id;
}

}  // namespace

BOOLEAN NTAPI V520XInterrupt(PVOID HwDeviceExtension)
{
    V520XDeviceExtension* deviceExtension = static_cast<V520XDeviceExtension*>(HwDeviceExtension);
    PUCHAR window = deviceExtension->RegisterBase;

    const UCHAR busStatus = ReadRegister(window, BUS_STATUS);
    (void)ReadRegister(window, BUS_AND_STATUS);

    if (IsReselecting(busStatus)) {
        if (HandleReselection(deviceExtension)) {
            ClearInterrupt(window);
            RunPhases(deviceExtension);
            return TRUE;
        }
        ClearInterrupt(window);
        WriteRegister(window, MODE, static_cast<UCHAR>(ReadRegister(window, MODE) | MODE_DMA_MODE));
        EnableBoardInterrupt(window);
        EnableReselection(deviceExtension);
        ScsiPortLogError(deviceExtension, nullptr, 0, 0, 0, SP_INVALID_RESELECTION, UNIQUE_ID_INVALID_RESELECTION);
        // Claimed all the same: the reselection raised the board's interrupt, and what was
        // reported here (the error-log entry, and the complete-all, NextRequest and
        // ResetDetected of a refusal that reset the bus) must reach a port driver that acts
        // only on what the miniport reports in an interrupt it claimed.
        return TRUE;
    }

    ClearInterrupt(window);
    if (IsRequestAsserted(ReadRegister(window, BUS_STATUS))) {
        RunPhases(deviceExtension);
        return TRUE;
    }
    // Neither a reselection nor a REQ behind it: still claimed, the board re-armed.
    WriteRegister(window, MODE, static_cast<UCHAR>(ReadRegister(window, MODE) | MODE_DMA_MODE));
    EnableReselection(deviceExtension);
    EnableBoardInterrupt(window);
    return TRUE;
}

BOOLEAN HandleReselection(V520XDeviceExtension* DeviceExtension)
{
    PUCHAR window = DeviceExtension->RegisterBase;

    WriteRegister(window, TARGET_COMMAND, TARGET_PHASE_NONE);
    SettleDelay(DeviceExtension);

    if (!IsReselecting(ReadRegister(window, BUS_STATUS))) return FALSE;

    const UCHAR otherIds = static_cast<UCHAR>(ReadRegister(window, CURRENT_DATA) & ~DeviceExtension->InitiatorIdBit);
    const UCHAR targetId = HighestIdBit(otherIds);

    // Answering with BSY tells the target it may release SEL and hold the bus itself.
    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_ASSERT_BSY);
    SettleDelay(DeviceExtension);

    if (!WaitSelectDeasserted(window)) {
        WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);
        return FALSE;
    }
    WriteRegister(window, INITIATOR_COMMAND, INITIATOR_RELEASE_ALL);

    // The adapter carries one request at a time: a reselecting target can only be resuming
    // the request that disconnected, on that request's own logical unit, whatever its lun.
    V520XLuExtension* disconnected = DeviceExtension->DisconnectedLu;
    UCHAR lun = 0;
    // A disconnected unit keeps its request until a reselection or a reset takes it off.
    if (disconnected != nullptr && disconnected->Srb->TargetId == targetId) {
        lun = disconnected->Srb->Lun;
    }
    V520XLuExtension* luExtension =
        static_cast<V520XLuExtension*>(ScsiPortGetLogicalUnit(DeviceExtension, DeviceExtension->PathId, targetId, lun));

    if (otherIds == 0 || luExtension == nullptr || luExtension->Srb == nullptr || luExtension != disconnected) {
        // The target holds BSY now and waits for a nexus the driver cannot give it; nothing
        // else makes it let go of the bus, so it is reset, as after any phase the driver
        // cannot follow. The request that disconnected comes back through the complete-all.
        V520XResetBus(DeviceExtension, DeviceExtension->PathId);
        ScsiPortNotification(ResetDetected, DeviceExtension);
        return FALSE;
    }

    // A reconnection implies RESTORE POINTERS.
    RestoreDataPointers(DeviceExtension, luExtension);
    DeviceExtension->ActiveLu = luExtension;
    DeviceExtension->DisconnectedLu = nullptr;
    DeviceExtension->ExtendedMessageBytesLeft = 0;
    luExtension->State = PHASE_NONE;

    WriteRegister(window, MODE, MODE_DMA_MODE);
    SettleDelay(DeviceExtension);
    return TRUE;
}

}  // namespace vok520x
