// The adapter's command channel: every command and reply byte passes through these two
// primitives, each a bounded handshake on the status register.
#include "VOK640X.h"
#include "v640x_access.h"
#include "v640x_registers.h"

namespace VOK640X {

BOOLEAN WriteCommandRegister(V640XDeviceExtension* DeviceExtension, UCHAR Value)
{
    // The adapter takes a byte only once it has digested the previous one.
    if (!WaitForBit(StatusRegisterReads(DeviceExtension), STATUS_COMMAND_BUSY, FALSE, COMMAND_PORT_POLLS,
                    READ_THEN_STALL, nullptr)) {
        ScsiPortLogError(DeviceExtension, nullptr, 0, DeviceExtension->AdapterScsiId, 0, SP_INTERNAL_ADAPTER_ERROR,
                         UNIQUE_ID_COMMAND_TIMEOUT);
        ScsiDebugPrint(1, "VOK640X:WriteCommandRegister:  Write command timed out\n");
        return FALSE;
    }

    ScsiDebugPrint(3, "AdapterCommand = %x \n", static_cast<ULONG>(Value));
    ScsiPortWritePortUchar(DeviceExtension->IoBase + COMMAND_REGISTER, Value);
    return TRUE;
}

BOOLEAN ReadCommandRegister(V640XDeviceExtension* DeviceExtension, PUCHAR Value)
{
    if (!WaitForBit(StatusRegisterReads(DeviceExtension), STATUS_DATA_READY, TRUE, COMMAND_PORT_POLLS, READ_THEN_STALL,
                    nullptr)) {
        ScsiPortLogError(DeviceExtension, nullptr, 0, DeviceExtension->AdapterScsiId, 0, SP_INTERNAL_ADAPTER_ERROR,
                         UNIQUE_ID_REPLY_TIMEOUT);
        ScsiDebugPrint(1, "VOK640X:ReadCommandRegister:  Read command timed out\n");
        return FALSE;
    }

    *Value = ScsiPortReadPortUchar(DeviceExtension->IoBase + COMMAND_REGISTER);
    return TRUE;
}

}  // namespace VOK640X
