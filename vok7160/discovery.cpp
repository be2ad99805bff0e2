// Adapter discovery and configuration: the slot scan, the ID check, the jumper decodings,
// the access ranges and the port configuration of a found adapter.
#include "miniport.h"
#include "rel402x_access.h"
#include "vok7160.h"

namespace vok7160 {

namespace {

// Slots in probe order, indexed by AdapterCount.
constexpr ULONG SLOT_COUNT = 4;
const ULONG SlotBaseTable[SLOT_COUNT] = {0x1000, 0x2000, 0x3000, 0x4000};
constexpr ULONG SLOT_END_MARK = 0;

// Command-port bases by JUMPER_1 bits 2..0; the settings 6 and 7 select none.
constexpr ULONG IO_BASE_COUNT = 6;
const ULONG IoBaseTable[IO_BASE_COUNT] = {0x130, 0x230, 0x334, 0x330, 0x134, 0x234};

// Interrupt levels by JUMPER_2 bits 7..6.
const ULONG IrqTable[JUMPER_2_IRQ_MASK + 1] = {10, 11, 12, 15};

ULONG SlotBaseAt(ULONG Index)
{
    // Never index past the table, whatever the context holds.
    return Index < SLOT_COUNT ? SlotBaseTable[Index] : SLOT_END_MARK;
}

// A board that cannot be used is passed over like an empty slot, so the boards after it are
// still found; its slot mapping goes back (the next board found sets the addresses anew).
VOID PassOver(Rel402xDeviceExtension* DeviceExtension)
{
    ScsiPortFreeDeviceBase(DeviceExtension, DeviceExtension->ConfigRegisters - SLOT_CONFIG_REGISTERS);
}

VOID SetAccessRange(PPORT_CONFIGURATION_INFORMATION ConfigInfo, ULONG Index, ULONG Start, ULONG Length)
{
    ACCESS_RANGE& range = (*ConfigInfo->AccessRanges)[Index];
    range.RangeStart = ScsiPortConvertUlongToPhysicalAddress(Start);
    range.RangeLength = Length;
    range.RangeInMemory = FALSE;
}

// The board CheckRel402x has just recognised in the slot: its command port, and the ranges it
// claims. FALSE when the board cannot be reached, after passing it over.
BOOLEAN ClaimAdapter(Rel402xDeviceExtension* DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                     ULONG SlotBase)
{
    UCHAR ioBaseIndex = ReadJumper1(DeviceExtension) & JUMPER_1_IO_BASE_MASK;
    ScsiDebugPrint(0, "CheckRel402x: Jumper 1 register = 0x%02X\n", ioBaseIndex);
    if (ioBaseIndex >= IO_BASE_COUNT) {
        ScsiDebugPrint(0, "DetermineInstalled: Jumper 1 selects no IO base, adapter passed over\n");
        PassOver(DeviceExtension);
        return FALSE;
    }
    ULONG ioBase = IoBaseTable[ioBaseIndex];
    ScsiDebugPrint(0, "CheckRel402x: Rel-402x IO base = 0x%X\n", ioBase);

    PUCHAR portSpace = static_cast<PUCHAR>(ScsiPortGetDeviceBase(
        DeviceExtension, ConfigInfo->AdapterInterfaceType, ConfigInfo->SystemIoBusNumber,
        ScsiPortConvertUlongToPhysicalAddress(COMMAND_PORT_SPACE_BASE), COMMAND_PORT_SPACE_LENGTH, TRUE));
    if (portSpace == nullptr) {
        ScsiDebugPrint(0, "DetermineInstalled: Command port not mapped, adapter passed over\n");
        PassOver(DeviceExtension);
        return FALSE;
    }
    DeviceExtension->IoBase = portSpace + ioBase;

    SetAccessRange(ConfigInfo, ACCESS_RANGE_MAILBOX, SlotBase + SLOT_MAILBOX_REGISTERS, SLOT_MAILBOX_RANGE_LENGTH);
    SetAccessRange(ConfigInfo, ACCESS_RANGE_COMMAND_PORT, ioBase, COMMAND_PORT_LENGTH);
    SetAccessRange(ConfigInfo, ACCESS_RANGE_CONFIG, SlotBase + SLOT_CONFIG_RANGE_START, SLOT_CONFIG_RANGE_LENGTH);
    return TRUE;
}

}  // namespace

ULONG NTAPI Rel402x_FindAdapter(PVOID HwDeviceExtension, PVOID Context, PVOID BusInformation, PCHAR ArgumentString,
                                PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again)
{
    Rel402xDeviceExtension* deviceExtension = AsExtension(HwDeviceExtension);
    ScsiDebugPrint(0, "Rel402x_FindAdapter: Routine Entry Point\n");
    ULONG result = DetermineInstalled(deviceExtension, ConfigInfo, static_cast<PULONG>(Context), Again);
    if (result == SP_RETURN_FOUND) return GetRel402xConfig(deviceExtension, ConfigInfo);
    return result;
}

ULONG DetermineInstalled(Rel402xDeviceExtension* DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                         PULONG AdapterCount, PBOOLEAN Again)
{
    ScsiDebugPrint(0, "DetermineInstalled: Routine Entry Point\n");
    ScsiDebugPrint(0, "DetermineInstalled: adapter count = 0x%02X\n", *AdapterCount);

    // The slots left to probe run out exactly where the table does: the end mark is the
    // whole bound.
    ULONG slotBase = SlotBaseAt(*AdapterCount);

    while (slotBase != SLOT_END_MARK) {
        if (CheckRel402x(DeviceExtension, ConfigInfo, slotBase) &&
            ClaimAdapter(DeviceExtension, ConfigInfo, slotBase)) {
            *AdapterCount += 1;
            *Again = TRUE;
            return SP_RETURN_FOUND;
        }
        *AdapterCount += 1;
        slotBase = SlotBaseAt(*AdapterCount);
    }

    *Again = FALSE;
    *AdapterCount = 0;
    return SP_RETURN_NOT_FOUND;
}

BOOLEAN CheckRel402x(Rel402xDeviceExtension* DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                     ULONG SlotBase)
{
    ScsiDebugPrint(0, "CheckRel402x: Entry Point\n");

    PUCHAR slot = static_cast<PUCHAR>(
        ScsiPortGetDeviceBase(DeviceExtension, ConfigInfo->AdapterInterfaceType, ConfigInfo->SystemIoBusNumber,
                              ScsiPortConvertUlongToPhysicalAddress(SlotBase), SLOT_MAPPING_LENGTH, TRUE));
    // A slot the port driver will not map cannot be looked at.
    if (slot == nullptr) return FALSE;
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

ULONG GetRel402xConfig(Rel402xDeviceExtension* DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo)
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

    ConfigInfo->MaximumTransferLength = REL402X_MAXIMUM_TRANSFER;
    ConfigInfo->NumberOfPhysicalBreaks = REL402X_PHYSICAL_BREAKS;
    ConfigInfo->NumberOfBuses = REL402X_BUSES;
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
