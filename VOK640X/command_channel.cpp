// The adapter's command channel: every command and reply byte passes through these two
// primitives, each a bounded handshake on the status register.
#include "VOK640X.h"
#include "v640x_access.h"
#include "v640x_registers.h"

namespace VOK640X {

BOOLEAN WriteCommandRegister(V640XDeviceExtension* DeviceExtension, UCHAR Value)
{
    ULONG poll;

    // The adapter takes a byte only once it has digested the previous one.
    for (poll = 0; poll < COMMAND_PORT_POLLS; ++poll) {
        if (!IsCommandBusy(ReadStatusRegister(DeviceExtension))) break;
        ScsiPortStallExecution(1);
    }

    if (poll == COMMAND_PORT_POLLS) {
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
    ULONG poll;

    for (poll = 0; poll < COMMAND_PORT_POLLS; ++poll) {
        if (IsDataReady(ReadStatusRegister(DeviceExtension))) break;
        ScsiPortStallExecution(1);
    }

    if (poll == COMMAND_PORT_POLLS) {
        ScsiPortLogError(DeviceExtension, nullptr, 0, DeviceExtension->AdapterScsiId, 0, SP_INTERNAL_ADAPTER_ERROR,
                         UNIQUE_ID_REPLY_TIMEOUT);
        ScsiDebugPrint(1, "VOK640X:ReadCommandRegister:  Read command timed out\n");
        return FALSE;
    }

    *Value = ScsiPortReadPortUchar(DeviceExtension->IoBase + COMMAND_REGISTER);
    return TRUE;
}

}  // namespace VOK640X
