// Adapter discovery: a base port is taken only when it looks like an idle adapter and an EISA
// slot holds a board of this family configured for that very port.
#include "VOK640X.h"
#include "v640x_access.h"
#include "v640x_registers.h"

namespace VOK640X {

namespace {

// Candidate base ports in the order tried, ended by 0.
const ULONG IsaPortList[] = {0x330, 0x334, 0x234, 0x134, 0x130, 0x230, 0};

// Base port of a product-0x31 board by the low 4 bits of its configuration byte (0: none).
const ULONG SlotPortTable31[16] = {0x330, 0x334, 0x230, 0x234, 0x130, 0x134, 0,     0,
                                   0,     0,     0x130, 0x134, 0x230, 0x234, 0x330, 0x334};

// Base port of a product-0x39 board by the low 3 bits of its configuration byte (0: none).
const ULONG SlotPortTable39[8] = {0, 0, 0x130, 0x134, 0x230, 0x234, 0x330, 0x334};

// Position of the highest set bit: the first shift that leaves exactly 1, NO_BIT_SET for 0.
ULONG HighestSetBit(UCHAR Mask)
{
    ULONG bit;
    for (bit = 0; bit < NO_BIT_SET; ++bit) {
        if ((static_cast<ULONG>(Mask) >> bit) == 1) break;
    }
    return bit;
}

// The slot handshake of the caching board: it hands out its configuration byte only on
// request, and needs time to settle afterwards.
UCHAR ReadCachingBoardConfiguration(PUCHAR Slot)
{
    UCHAR configuration;

    (VOID) ScsiPortReadPortUchar(Slot + EISA_CONFIG_CONTROL);
    ScsiPortWritePortUchar(Slot + EISA_CONFIG_CONTROL, EISA_CONFIG_REQUEST);
    ScsiPortWritePortUchar(Slot + EISA_CONFIG_START, EISA_CONFIG_STROBE);
    (VOID) WaitForBit([Slot] { return ScsiPortReadPortUchar(Slot + EISA_CONFIG_CONTROL); }, EISA_CONFIG_READY, TRUE,
                      SLOT_CONFIG_POLLS, STALL_THEN_READ, nullptr);
    // A board that never signals ready is judged by whatever byte it shows.
    configuration = ScsiPortReadPortUchar(Slot + EISA_CONFIG_BYTE_31);
    ScsiPortWritePortUchar(Slot + EISA_CONFIG_DONE, EISA_CONFIG_STROBE);
    ScsiPortWritePortUchar(Slot + EISA_CONFIG_CONTROL, EISA_CONFIG_FINISH);
    ScsiPortStallExecution(SLOT_CONFIG_SETTLE_US);
    return configuration;
}

// Scans slots 1 to 15 for a board of this family configured for Port.
BOOLEAN FindSlotForPort(V640XDeviceExtension* DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo, ULONG Port,
                        PBOOLEAN CachingAdapter)
{
    ULONG slotBase;

    for (slotBase = EISA_FIRST_SLOT_BASE; slotBase <= EISA_LAST_SLOT_BASE; slotBase += EISA_SLOT_SPACING) {
        PUCHAR slot = static_cast<PUCHAR>(
            ScsiPortGetDeviceBase(DeviceExtension, ConfigInfo->AdapterInterfaceType, ConfigInfo->SystemIoBusNumber,
                                  ScsiPortConvertUlongToPhysicalAddress(slotBase), EISA_SLOT_WINDOW_LENGTH, TRUE));
        if (slot == nullptr) continue;  // nothing to read: no board to judge

        UCHAR id0 = ScsiPortReadPortUchar(slot + EISA_ID_BYTE0);
        UCHAR id1 = ScsiPortReadPortUchar(slot + EISA_ID_BYTE1);
        UCHAR product = ScsiPortReadPortUchar(slot + EISA_PRODUCT);

        if (id0 != EISA_MANUFACTURER0 || id1 != EISA_MANUFACTURER1) {
            ScsiPortFreeDeviceBase(DeviceExtension, slot);
            continue;
        }

        if (product == EISA_PRODUCT_CACHING) {
            UCHAR configuration = ReadCachingBoardConfiguration(slot);
            if (SlotPortTable31[configuration & EISA_CONFIG_MASK_31] == Port) {
                *CachingAdapter = TRUE;
                return TRUE;
            }
        } else if (product == EISA_PRODUCT_PLAIN) {
            UCHAR configuration = ScsiPortReadPortUchar(slot + EISA_CONFIG_BYTE_39);
            if (SlotPortTable39[configuration & EISA_CONFIG_MASK_39] == Port) {
                *CachingAdapter = FALSE;
                return TRUE;
            }
        }
        ScsiPortFreeDeviceBase(DeviceExtension, slot);
    }
    return FALSE;
}

}  // namespace

ULONG ProbeAdapter(V640XDeviceExtension* DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo, PULONG ProbeIndex,
                   PBOOLEAN Again)
{
    PUCHAR isaWindow;
    ULONG port;
    BOOLEAN cachingAdapter = FALSE;

    isaWindow = static_cast<PUCHAR>(
        ScsiPortGetDeviceBase(DeviceExtension, ConfigInfo->AdapterInterfaceType, ConfigInfo->SystemIoBusNumber,
                              ScsiPortConvertUlongToPhysicalAddress(0), ISA_WINDOW_LENGTH, TRUE));
    if (isaWindow == nullptr) {
        // Without the ports there is nothing to probe on this bus.
        *Again = FALSE;
        return SP_RETURN_NOT_FOUND;
    }

    for (;;) {
        if (IsaPortList[*ProbeIndex] == 0) {
            *Again = FALSE;
            *ProbeIndex = 0;
            ScsiPortFreeDeviceBase(DeviceExtension, isaWindow);
            return SP_RETURN_NOT_FOUND;
        }

        port = IsaPortList[*ProbeIndex];
        *ProbeIndex += 1;

        if (!LooksLikeIdleAdapter(ScsiPortReadPortUchar(isaWindow + port + STATUS_REGISTER))) continue;

        if (FindSlotForPort(DeviceExtension, ConfigInfo, port, &cachingAdapter)) break;
    }

    ScsiDebugPrint(1, "V640X: Base IO address is %x\n", PointerValue(isaWindow + port));

    ScsiPortWritePortUchar(isaWindow + port + CONTROL_REGISTER, CONTROL_SOFT_RESET);
    ScsiPortStallExecution(PROBE_SOFT_RESET_US);

    DeviceExtension->IoBase = isaWindow + port;
    *Again = TRUE;

    (*ConfigInfo->AccessRanges)[0].RangeStart = ScsiPortConvertUlongToPhysicalAddress(port);
    (*ConfigInfo->AccessRanges)[0].RangeLength = V640X_PORT_COUNT;
    (*ConfigInfo->AccessRanges)[0].RangeInMemory = FALSE;

    DeviceExtension->CachingAdapter = cachingAdapter;
    ConfigInfo->CachesData = cachingAdapter ? TRUE : FALSE;

    return SP_RETURN_FOUND;
}

ULONG NTAPI V640XFindAdapter(PVOID HwDeviceExtension, PVOID Context, PVOID BusInformation, PCHAR ArgumentString,
                             PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again)
{
    V640XDeviceExtension* deviceExtension = static_cast<V640XDeviceExtension*>(HwDeviceExtension);
    ULONG result;
    UCHAR dmaChannelMask;
    UCHAR interruptMask;
    UCHAR adapterScsiId;
    ULONG length;

    result = ProbeAdapter(deviceExtension, ConfigInfo, static_cast<PULONG>(Context), Again);
    if (result != SP_RETURN_FOUND) return result;

    if (!WriteCommandRegister(deviceExtension, COMMAND_GET_CONFIGURATION)) {
        ScsiDebugPrint(1, "V640XFindAdapter: Get configuration data command failed\n");
        return SP_RETURN_ERROR;
    }

    if (!ReadCommandRegister(deviceExtension, &dmaChannelMask)) {
        ScsiDebugPrint(1, "V640XFindAdapter: Couldn't read dma channel\n");
        return SP_RETURN_ERROR;
    }
    ConfigInfo->DmaChannel = HighestSetBit(dmaChannelMask);
    ScsiDebugPrint(2, "V640XFindAdapter: DMA channel is %x\n", ConfigInfo->DmaChannel);

    if (!ReadCommandRegister(deviceExtension, &interruptMask)) {
        ScsiDebugPrint(1, "V640XFindAdapter: Couldn't read adapter irq\n");
        return SP_RETURN_ERROR;
    }
    ConfigInfo->BusInterruptLevel = HighestSetBit(interruptMask) + INTERRUPT_LEVEL_OF_BIT0;

    if (!ReadCommandRegister(deviceExtension, &adapterScsiId)) {
        ScsiDebugPrint(1, "V640XFindAdapter: Couldn't read adapter SCSI id\n");
        return SP_RETURN_ERROR;
    }

    // The uncached extension is sized from these, so they come first.
    ConfigInfo->NumberOfBuses = 1;
    ConfigInfo->InitiatorBusId[0] = static_cast<CCHAR>(adapterScsiId);
    deviceExtension->AdapterScsiId = adapterScsiId;
    ConfigInfo->MaximumTransferLength = V640X_MAXIMUM_TRANSFER;
    ConfigInfo->ScatterGather = TRUE;
    ConfigInfo->Master = TRUE;
    ConfigInfo->NumberOfPhysicalBreaks = V640X_PHYSICAL_BREAKS;

    deviceExtension->MailboxArea = static_cast<V640XMailboxArea*>(
        ScsiPortGetUncachedExtension(deviceExtension, ConfigInfo, sizeof(V640XMailboxArea)));
    if (deviceExtension->MailboxArea == nullptr) {
        ScsiPortLogError(deviceExtension, nullptr, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, UNIQUE_ID_NO_UNCACHED_MEMORY);
        return SP_RETURN_ERROR;
    }

    deviceExtension->MailboxArea->MailboxAddress =
        ScsiPortGetPhysicalAddress(deviceExtension, nullptr,
                                   const_cast<V640XMailbox*>(&deviceExtension->MailboxArea->Mbo[0]), &length)
            .u.LowPart;
    // The adapter reads the eight entries as one physical run from Mbo[0].
    if (length < sizeof(V640XMailboxArea) - offsetof(V640XMailboxArea, Mbo)) {
        ScsiPortLogError(deviceExtension, nullptr, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, UNIQUE_ID_NO_UNCACHED_MEMORY);
        return SP_RETURN_ERROR;
    }

    ScsiDebugPrint(3, "V640XFindAdapter: Configuration completed\n");
    return SP_RETURN_FOUND;
}

}  // namespace VOK640X
