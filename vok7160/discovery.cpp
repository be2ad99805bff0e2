// Adapter discovery and configuration: the slot scan, the ID check, the jumper decodings,
// the access ranges and the port configuration of a found adapter.
#include "miniport.h"
#include "rel402x_access.h"
#include "vok7160.h"

namespace vok7160 {

namespace {

// Slots in probe order, then the end mark; indexed by AdapterCount.
constexpr ULONG SLOT_COUNT = 4;
const ULONG SlotBaseTable[SLOT_COUNT + 1] = {0x1000, 0x2000, 0x3000, 0x4000, 0};

// Command-port bases by JUMPER_1 bits 2..0; the settings 6 and 7 select none.
constexpr ULONG IO_BASE_COUNT = 6;
const ULONG IoBaseTable[IO_BASE_COUNT] = {0x130, 0x230, 0x334, 0x330, 0x134, 0x234};

// Interrupt levels by JUMPER_2 bits 7..6.
const ULONG IrqTable[4] = {10, 11, 12, 15};

ULONG SlotBaseAt(ULONG Index)
{
    // Never index past the end mark, whatever the context holds.
    return Index < SLOT_COUNT ? SlotBaseTable[Index] : 0;
}

VOID SetAccessRange(PPORT_CONFIGURATION_INFORMATION ConfigInfo, ULONG Index, ULONG Start, ULONG Length)
{
    ACCESS_RANGE& range = (*ConfigInfo->AccessRanges)[Index];
    range.RangeStart = ScsiPortConvertUlongToPhysicalAddress(Start);
    range.RangeLength = Length;
    range.RangeInMemory = FALSE;
}

}  // namespace

ULONG NTAPI Rel402x_FindAdapter(PVOID DeviceExtension, PVOID Context, PVOID BusInformation, PCHAR ArgumentString,
                                PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again)
{
    PRel402xDeviceExtension deviceExtension = AsExtension(DeviceExtension);
    ScsiDebugPrint(0, "Rel402x_FindAdapter: Routine Entry Point\n");
    ULONG result = DetermineInstalled(deviceExtension, ConfigInfo, static_cast<PULONG>(Context), Again);
    if (result == SP_RETURN_FOUND) return GetRel402xConfig(deviceExtension, ConfigInfo);
    return result;
}

ULONG DetermineInstalled(PRel402xDeviceExtension DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                         PULONG AdapterCount, PBOOLEAN Again)
{
    ScsiDebugPrint(0, "DetermineInstalled: Routine Entry Point\n");
    ScsiDebugPrint(0, "DetermineInstalled: adapter count = 0x%02X\n", *AdapterCount);

    ULONG budget = *AdapterCount < SLOT_COUNT ? SLOT_COUNT - *AdapterCount : 0;
    ULONG slotBase = SlotBaseAt(*AdapterCount);

    while (slotBase != 0 && budget != 0) {
        if (CheckRel402x(DeviceExtension, ConfigInfo, slotBase)) {
            UCHAR ioBaseIndex = ReadJumper1(DeviceExtension) & JUMPER_1_IO_BASE_MASK;
            ScsiDebugPrint(0, "CheckRel402x: Jumper 1 register = 0x%02X\n", ioBaseIndex);
            if (ioBaseIndex < IO_BASE_COUNT) {
                ULONG ioBase = IoBaseTable[ioBaseIndex];
                ScsiDebugPrint(0, "CheckRel402x: Rel-402x IO base = 0x%X\n", ioBase);

                PUCHAR portSpace = static_cast<PUCHAR>(ScsiPortGetDeviceBase(
                    DeviceExtension, ConfigInfo->AdapterInterfaceType, ConfigInfo->SystemIoBusNumber,
                    ScsiPortConvertUlongToPhysicalAddress(COMMAND_PORT_SPACE_BASE), COMMAND_PORT_SPACE_LENGTH, TRUE));
                DeviceExtension->IoBase = portSpace + ioBase;

                ULONG claimedSlot = SlotBaseTable[*AdapterCount];
                SetAccessRange(ConfigInfo, 0, claimedSlot + SLOT_MAILBOX_REGISTERS, SLOT_MAILBOX_RANGE_LENGTH);
                SetAccessRange(ConfigInfo, 1, ioBase, COMMAND_PORT_LENGTH);
                SetAccessRange(ConfigInfo, 2, claimedSlot + SLOT_CONFIG_RANGE_START, SLOT_CONFIG_RANGE_LENGTH);

                *AdapterCount += 1;
                *Again = TRUE;
                return SP_RETURN_FOUND;
            }
            // A board jumpered to a command-port base that does not exist cannot be
            // reached; it is passed over like an empty slot so the boards after it are
            // still found, and its slot mapping goes back.
            ScsiDebugPrint(0, "DetermineInstalled: Jumper 1 selects no IO base, adapter passed over\n");
            ScsiPortFreeDeviceBase(DeviceExtension, DeviceExtension->ConfigRegisters - SLOT_CONFIG_REGISTERS);
            DeviceExtension->ConfigRegisters = nullptr;
            DeviceExtension->MailboxRegisters = nullptr;
        }
        *AdapterCount += 1;
        budget -= 1;
        slotBase = SlotBaseAt(*AdapterCount);
    }

    *Again = FALSE;
    *AdapterCount = 0;
    return SP_RETURN_NOT_FOUND;
}

BOOLEAN CheckRel402x(PRel402xDeviceExtension DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                     ULONG SlotBase)
{
    ScsiDebugPrint(0, "CheckRel402x: Entry Point\n");

    PUCHAR slot = static_cast<PUCHAR>(ScsiPortGetDeviceBase(DeviceExtension, ConfigInfo->AdapterInterfaceType,
                                                            ConfigInfo->SystemIoBusNumber,
                                                            ScsiPortConvertUlongToPhysicalAddress(SlotBase),
                                                            SLOT_MAPPING_LENGTH, TRUE));
    ScsiDebugPrint(0, "CheckRel402x: ID Registers base address = 0x%X\n", PrintableAddress(slot + SLOT_HID0));

    UCHAR hid0 = ScsiPortReadPortUchar(slot + SLOT_HID0);
    UCHAR hid1 = ScsiPortReadPortUchar(slot + SLOT_HID1);
    ScsiDebugPrint(0, "CheckRel402x: HID0 = 0x%02X\n", hid0);
    ScsiDebugPrint(0, "CheckRel402x: HID1 = 0x%02X\n", hid1);

    if (hid0 != HID0_REL402X || hid1 != HID1_REL402X) {
        ScsiPortFreeDeviceBase(DeviceExtension, slot);
        return FALSE;
    }

    ScsiDebugPrint(0, "CheckRel402x: Ulvo Rel-402x SCSI Adapter detected\n");
    DeviceExtension->ConfigRegisters = slot + SLOT_CONFIG_REGISTERS;
    ScsiDebugPrint(0, "CheckRel402x: Configurateion Registers base address = 0x%X\n",
                   PrintableAddress(DeviceExtension->ConfigRegisters));
    DeviceExtension->MailboxRegisters = slot + SLOT_MAILBOX_REGISTERS;
    return TRUE;
}

ULONG GetRel402xConfig(PRel402xDeviceExtension DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo)
{
    ScsiDebugPrint(0, "GetRel402xConfig: Routine Entry Point\n");

    UCHAR jumper2 = ReadJumper2(DeviceExtension);
    ScsiDebugPrint(0, "GetRel402xConfig: Jumper 2 Register = 0x%02X\n", jumper2);

    ConfigInfo->BusInterruptLevel = IrqTable[(jumper2 >> JUMPER_2_IRQ_SHIFT) & JUMPER_2_IRQ_MASK];
    ScsiDebugPrint(0, "GetRel402xConfig: IRQ level is 0x%02X\n", ConfigInfo->BusInterruptLevel);

    UCHAR scsiId = jumper2 & JUMPER_2_SCSI_ID_MASK;
    ScsiDebugPrint(0, "GetRel402xConfig: Adapter SCSI ID is 0x%02X\n", scsiId);
    ConfigInfo->InitiatorBusId[0] = static_cast<CCHAR>(scsiId);
    DeviceExtension->AdapterScsiId = scsiId;

    ConfigInfo->MaximumTransferLength = 0x10000;
    ConfigInfo->NumberOfPhysicalBreaks = 16;
    ConfigInfo->NumberOfBuses = 1;
    ConfigInfo->ScatterGather = TRUE;
    ConfigInfo->Master = TRUE;

    ScsiDebugPrint(0, "GetRel402xConfig: Configuration completed\n");

    // The board keeps whatever its mailbox registers held before the load.
    WriteMboStatus(DeviceExtension, MBO_FREE);
    WriteMboAddress(DeviceExtension, 0);
    WriteMbiStatus(DeviceExtension, MBI_FREE);
    WriteMbiAddress(DeviceExtension, 0);

    return SP_RETURN_FOUND;
}

}  // namespace vok7160
