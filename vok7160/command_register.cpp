// The command port: the two bounded handshakes on COMMAND_REGISTER and the two soft-reset
// routines (HwInitialize and HwResetBus).
#include "miniport.h"
#include "rel402x_access.h"
#include "vok7160.h"

namespace vok7160 {

namespace {

// After CONTROL_SOFT_RESET the adapter needs its reset time before it answers; then it
// is given a bounded number of polls to raise STATUS_READY. Returns the last status read.
UCHAR SoftResetAndWaitForReady(PRel402xDeviceExtension DeviceExtension)
{
    ScsiPortStallExecution(SOFT_RESET_SETTLE_US);
    UCHAR status = 0;
    for (ULONG poll = 0; poll < RESET_READY_POLLS; ++poll) {
        ScsiPortStallExecution(1);
        status = ReadStatusRegister(DeviceExtension);
        if (IsAdapterReady(status)) break;
    }
    return status;
}

}  // namespace

BOOLEAN WriteCommandRegister(PRel402xDeviceExtension DeviceExtension, UCHAR Value, BOOLEAN WaitForReady)
{
    UCHAR status = 0;
    ULONG poll;
    for (poll = 0; poll < COMMAND_REGISTER_POLLS; ++poll) {
        status = ReadStatusRegister(DeviceExtension);
        BOOLEAN notReady = IsCommandBusy(status) || (WaitForReady && !IsAdapterReady(status));
        if (!notReady) break;
        ScsiPortStallExecution(1);
    }

    if (poll == COMMAND_REGISTER_POLLS) {
        LogAdapterError(DeviceExtension, UNIQUE_ID_WRITE_TIMEOUT | status);
        ScsiDebugPrint(0, "Rel402x:WriteCommandRegister:  Write command timed out\n");
        return FALSE;
    }

    ScsiPortWritePortUchar(DeviceExtension->IoBase + COMMAND_REGISTER, Value);
    return TRUE;
}

BOOLEAN ReadCommandRegister(PRel402xDeviceExtension DeviceExtension, PUCHAR Value, UCHAR Report)
{
    ULONG poll;
    for (poll = 0; poll < COMMAND_REGISTER_POLLS; ++poll) {
        if (IsDataReady(ReadStatusRegister(DeviceExtension))) break;
        ScsiPortStallExecution(1);
    }

    if (poll == COMMAND_REGISTER_POLLS && Report == 1) {
        LogAdapterError(DeviceExtension, UNIQUE_ID_READ_TIMEOUT);
        ScsiDebugPrint(0, "Rel402x:ReadCommandRegister:  Read command timed out\n");
        return FALSE;
    }

    // Without the report flag a time-out is silent and the register is read regardless.
    *Value = ScsiPortReadPortUchar(DeviceExtension->IoBase + COMMAND_REGISTER);
    return TRUE;
}

BOOLEAN NTAPI Rel402x_HwInitialize(PVOID DeviceExtension)
{
    PRel402xDeviceExtension deviceExtension = AsExtension(DeviceExtension);
    ScsiDebugPrint(0, "Rel402x_HwInitialize: Soft Resetting Rel-402x\n");

    WriteControlRegister(deviceExtension, CONTROL_SOFT_RESET);
    // The soft reset also resets the SCSI bus: the port driver hears of it before any wait.
    ScsiPortNotification(ResetDetected, deviceExtension);

    UCHAR status = SoftResetAndWaitForReady(deviceExtension);
    if (IsResetComplete(status)) return TRUE;

    ScsiDebugPrint(0, "Rel402x_Initialize: Soft Reset failed\n");
    return FALSE;
}

BOOLEAN NTAPI ResetBus(PVOID DeviceExtension, ULONG PathId)
{
    PRel402xDeviceExtension deviceExtension = AsExtension(DeviceExtension);
    ScsiDebugPrint(0, "ResetBus: Reset Rel402x and SCSI bus\n");

    WriteControlRegister(deviceExtension, CONTROL_SOFT_RESET);
    UCHAR status = SoftResetAndWaitForReady(deviceExtension);
    if (!IsAdapterReady(status)) return FALSE;

    // A start the adapter never took is given up: the port driver may send the next request.
    if (deviceExtension->StartPending) {
        deviceExtension->StartPending = FALSE;
        ScsiPortNotification(NextRequest, deviceExtension);
    }
    ScsiPortCompleteRequest(deviceExtension, static_cast<UCHAR>(PathId), 0xFF, 0xFF, SRB_STATUS_BUS_RESET);
    return TRUE;
}

}  // namespace vok7160
