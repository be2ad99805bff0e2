// Reset and mailbox initialisation: a soft reset at HwInitialize, a hard reset (adapter and
// SCSI bus) in ResetBus, both ending in handing the mailbox area to the adapter.
#include "VOK640X.h"
#include "v640x_access.h"
#include "v640x_registers.h"

namespace VOK640X {

namespace {

// Frees all eight entries and tells the adapter where Mbo[0] lies. The adapter needs a
// quarter of a second after the command byte before it takes the count.
BOOLEAN InitializeMailbox(V640XDeviceExtension* DeviceExtension, PCCHAR StartMessage, PCCHAR EndMessage)
{
    volatile V640XMailboxArea* area = DeviceExtension->MailboxArea;
    ULONG i;
    ULONG address;

    for (i = 0; i < MAILBOX_COUNT; ++i) {
        area->Mbi[i].Code = MBI_FREE;
        area->Mbo[i].Code = MBO_FREE;
    }

    ScsiDebugPrint(3, StartMessage);

    if (!WriteCommandRegister(DeviceExtension, COMMAND_INITIALIZE_MAILBOX)) {
        ScsiDebugPrint(1, "V640XResetBus: Couldn't initialize mailboxes\n");
        return FALSE;
    }

    PauseForPolls(MAILBOX_INIT_PAUSE_STALLS);

    if (!WriteCommandRegister(DeviceExtension, MAILBOX_COUNT)) return FALSE;

    address = area->MailboxAddress;
    for (i = 0; i < ADDRESS_BYTES; ++i) {
        if (!WriteCommandRegister(DeviceExtension, static_cast<UCHAR>(address >> (8 * i)))) return FALSE;
    }

    ScsiDebugPrint(3, EndMessage);
    return TRUE;
}

// Polls for STATUS_READY after a reset, stalling before each read; returns the last status.
UCHAR WaitForReady(V640XDeviceExtension* DeviceExtension)
{
    UCHAR status;

    (VOID) WaitForBit(StatusRegisterReads(DeviceExtension), STATUS_READY, TRUE, RESET_READY_POLLS, STALL_THEN_READ,
                      &status);
    return status;
}

// The reset has dropped every request the adapter held, and complete-all is about to return
// them: no unit may go on pointing at one, or a later abort of it would reach the adapter.
VOID ForgetActiveRequests(V640XDeviceExtension* DeviceExtension, UCHAR PathId)
{
    UCHAR target;
    UCHAR lun;

    for (target = 0; target < SCSI_MAXIMUM_TARGETS; ++target) {
        for (lun = 0; lun < SCSI_MAXIMUM_LOGICAL_UNITS; ++lun) {
            V640XLuExtension* luExtension =
                static_cast<V640XLuExtension*>(ScsiPortGetLogicalUnit(DeviceExtension, PathId, target, lun));
            if (luExtension != nullptr) luExtension->Srb = nullptr;
        }
    }
}

}  // namespace

BOOLEAN NTAPI V640XHwInitialize(PVOID HwDeviceExtension)
{
    V640XDeviceExtension* deviceExtension = static_cast<V640XDeviceExtension*>(HwDeviceExtension);
    UCHAR status;

    ScsiDebugPrint(2, "V640XHwInitialize: Reset VOK640X and SCSI bus\n");

    WriteControlRegister(deviceExtension, CONTROL_SOFT_RESET);
    ScsiPortStallExecution(INIT_SOFT_RESET_US);

    status = WaitForReady(deviceExtension);

    ScsiPortNotification(ResetDetected, deviceExtension);

    if (IsReady(status) && IsResetOk(status)) {
        return InitializeMailbox(deviceExtension, "ResetBus: Initialize mailbox\n",
                                 "ResetBus: Initialize mailbox done\n");
    }

    ScsiDebugPrint(1, "V640XHwInitialize:  Soft reset failed.\n");
    if (ResetBus(deviceExtension, 0)) {
        ScsiDebugPrint(1, "V640XHwInitialize: Reset completed\n");
        return TRUE;
    }
    ScsiDebugPrint(1, "V640XHwInitialize: Reset SCSI bus failed\n");
    return FALSE;
}

BOOLEAN NTAPI ResetBus(PVOID HwDeviceExtension, ULONG PathId)
{
    V640XDeviceExtension* deviceExtension = static_cast<V640XDeviceExtension*>(HwDeviceExtension);
    UCHAR status;

    ScsiDebugPrint(2, "ResetBus: Reset VOK640X and SCSI bus\n");

    WriteControlRegister(deviceExtension, CONTROL_HARD_RESET);
    ScsiPortStallExecution(HARD_RESET_US);

    status = WaitForReady(deviceExtension);

    ScsiDebugPrint(2, "ResetBus: Wait done\n");

    if (!IsReady(status)) return FALSE;

    ScsiDebugPrint(2, "ResetBus: Hardreset OK\n");

    if (!InitializeMailbox(deviceExtension, "V640XResetBus: Initialize mailbox\n",
                           "V640XResetBus: Initialize mailbox ok\n")) {
        return FALSE;
    }

    ForgetActiveRequests(deviceExtension, static_cast<UCHAR>(PathId));
    ScsiPortCompleteRequest(deviceExtension, static_cast<UCHAR>(PathId), ALL_TARGETS, ALL_LUNS, SRB_STATUS_BUS_RESET);
    return TRUE;
}

}  // namespace VOK640X
