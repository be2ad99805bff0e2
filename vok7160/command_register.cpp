// The command port: the bounded handshake that writes COMMAND_REGISTER and the two
// soft-reset routines (HwInitialize and HwResetBus).
#include "miniport.h"
#include "rel402x_access.h"
#include "vok7160.h"

namespace vok7160 {

namespace {

// After CONTROL_SOFT_RESET the adapter needs its reset time before it answers; then it
// is given a bounded number of polls to raise STATUS_READY. Returns the last status read.
inline UCHAR SoftResetAndWaitForReady(Rel402xDeviceExtension* DeviceExtension)
{
    ScsiPortStallExecution(SOFT_RESET_SETTLE_US);
    UCHAR status;
    (VOID) WaitForBits(StatusRegisterReads(DeviceExtension), STATUS_READY, STATUS_READY, RESET_READY_POLLS,
                       STALL_THEN_READ, &status);
    return status;
}

// Complete-all hands every request of the path back to the port driver; none may stay
// recorded as with the adapter, or a later abort of it would reach the adapter and complete
// it a second time. Done before the requests go back, while their CCBs are still ours.
VOID ForgetRequestsOfPath(Rel402xDeviceExtension* DeviceExtension, UCHAR PathId)
{
    for (UCHAR target = 0; target < SCSI_MAXIMUM_TARGETS; ++target) {
        for (UCHAR lun = 0; lun < SCSI_MAXIMUM_LOGICAL_UNITS; ++lun) {
            Rel402xLuExtension* luExtension = LogicalUnitAt(DeviceExtension, PathId, target, lun);
            if (luExtension == nullptr || luExtension->Srb == nullptr) continue;
            CcbOf(luExtension->Srb)->AbortSrb = nullptr;
            luExtension->Srb = nullptr;
        }
    }
}

}  // namespace

// The one command this driver sends, COMMAND_START, needs only the command register free:
// the adapter is up whenever a request reaches it.
BOOLEAN WriteCommandRegister(Rel402xDeviceExtension* DeviceExtension, UCHAR Value)
{
    UCHAR status;
    if (!WaitForBits(StatusRegisterReads(DeviceExtension), STATUS_COMMAND_BUSY, 0, COMMAND_REGISTER_POLLS,
                     READ_THEN_STALL, &status)) {
        LogAdapterError(DeviceExtension, UNIQUE_ID_WRITE_TIMEOUT | status);
        ScsiDebugPrint(0, "Rel402x:WriteCommandRegister:  Write command timed out\n");
        return FALSE;
    }

    ScsiPortWritePortUchar(DeviceExtension->IoBase + COMMAND_REGISTER, Value);
    return TRUE;
}

BOOLEAN NTAPI Rel402x_HwInitialize(PVOID HwDeviceExtension)
{
    Rel402xDeviceExtension* deviceExtension = AsExtension(HwDeviceExtension);
    ScsiDebugPrint(0, "Rel402x_HwInitialize: Soft Resetting Rel-402x\n");

    WriteControlRegister(deviceExtension, CONTROL_SOFT_RESET);
    // The soft reset also resets the SCSI bus: the port driver hears of it before any wait.
    ScsiPortNotification(ResetDetected, deviceExtension);

    UCHAR status = SoftResetAndWaitForReady(deviceExtension);
    if (IsResetComplete(status)) return TRUE;

    ScsiDebugPrint(0, "Rel402x_Initialize: Soft Reset failed\n");
    return FALSE;
}

BOOLEAN NTAPI ResetBus(PVOID HwDeviceExtension, ULONG PathId)
{
    Rel402xDeviceExtension* deviceExtension = AsExtension(HwDeviceExtension);
    ScsiDebugPrint(0, "ResetBus: Reset Rel402x and SCSI bus\n");

    WriteControlRegister(deviceExtension, CONTROL_SOFT_RESET);
    UCHAR status = SoftResetAndWaitForReady(deviceExtension);
    if (!IsAdapterReady(status)) return FALSE;
    ForgetRequestsOfPath(deviceExtension, static_cast<UCHAR>(PathId));

    // A start the adapter never took is given up: the port driver may send the next request.
    if (deviceExtension->StartPending) {
        deviceExtension->StartPending = FALSE;
        ScsiPortNotification(NextRequest, deviceExtension);
    }
    ScsiPortCompleteRequest(deviceExtension, static_cast<UCHAR>(PathId), ALL_TARGETS, ALL_LUNS, SRB_STATUS_BUS_RESET);
    return TRUE;
}

}  // namespace vok7160
