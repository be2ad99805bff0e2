// Adapter discovery: the find-adapter routine probes the fixed list of window addresses from
// where the previous call stopped, and accepts at most one board per call.
#include "vok520x.h"

namespace vok520x {

namespace {

// Window addresses probed, in this order, ended by 0.
const ULONG baseAddresses[] = {0xC8000, 0xCC000, 0xD8000, 0xDC000, 0};

// Bits 1..0 of SWITCHES on board kinds 2 and 3 select one of these levels.
const UCHAR codedInterruptLevels[] = {10, 11, 12, 15};

// Compared character by character in CheckSignature, so there is no closing zero.
const UCHAR romModel[ROM_SIGNATURE_MODEL_LENGTH] = {'5', '1', '-', '3'};

// Every register the driver touches lies at a window offset up to CONTROL_SHADOW, in memory
// space; a supplied range that cannot reach it cannot carry the board.
BOOLEAN CanCarryBoard(const ACCESS_RANGE& Range) { return Range.RangeInMemory && Range.RangeLength > CONTROL_SHADOW; }

PUCHAR MapWindow(V520XDeviceExtension* DeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo, ULONG TableAddress)
{
    const ACCESS_RANGE& supplied = (*ConfigInfo->AccessRanges)[0];
    if (supplied.RangeStart.u.LowPart != 0) {
        // Refused rather than widened: the driver touches only what the configuration grants.
        if (!CanCarryBoard(supplied)) return nullptr;
        return static_cast<PUCHAR>(ScsiPortGetDeviceBase(DeviceExtension, ConfigInfo->AdapterInterfaceType,
                                                         ConfigInfo->SystemIoBusNumber, supplied.RangeStart,
                                                         supplied.RangeLength, !supplied.RangeInMemory));
    }
    return static_cast<PUCHAR>(
        ScsiPortGetDeviceBase(DeviceExtension, ConfigInfo->AdapterInterfaceType, ConfigInfo->SystemIoBusNumber,
                              ScsiPortConvertUlongToPhysicalAddress(TableAddress), WINDOW_LENGTH, FALSE));
}

// With no ROM to compare, the board is recognised by the idle state of its registers. An address
// where every read gives 0xFF fails the first test, and one that reads as zero throughout fails
// the second, which wants all id bits set. A board whose bus is active or whose chip is already
// set up is turned down as well.
BOOLEAN IsRomlessBoardPresent(PUCHAR Window)
{
    if (ReadRegister(Window, BUS_STATUS) != 0) return FALSE;
    if ((ReadRegister(Window, SWITCHES) & SWITCHES_SCSI_ID_MASK) != SWITCHES_SCSI_ID_MASK) return FALSE;
    if (ReadRegister(Window, INITIATOR_COMMAND) != 0) return FALSE;
    if (ReadRegister(Window, MODE) != 0) return FALSE;
    return IsChipAccessible(ReadRegister(Window, BOARD_STATUS));
}

}  // namespace

ULONG NTAPI V520XFindAdapter(PVOID HwDeviceExtension, PVOID Context, PVOID BusInformation, PCHAR ArgumentString,
                             PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again)
{
    V520XDeviceExtension* deviceExtension = static_cast<V520XDeviceExtension*>(HwDeviceExtension);
    V520XFindAdapterContext* context = static_cast<V520XFindAdapterContext*>(Context);

    *Again = TRUE;

    ULONG index = context->SearchPosition >> SEARCH_INDEX_SHIFT;
    ULONG found = context->SearchPosition & SEARCH_COUNT_MASK;

    if (baseAddresses[index] == 0 || found >= MAXIMUM_ADAPTERS) return SP_RETURN_NOT_FOUND;

    BOOLEAN accepted = FALSE;
    while (baseAddresses[index] != 0 && found < MAXIMUM_ADAPTERS && !accepted) {
        const ULONG tableAddress = baseAddresses[index];
        ScsiDebugPrint(0, "\n VOK520x FindAdapter: baseAddresses[%x] = %x, ", index, tableAddress);
        ScsiDebugPrint(0, "%x adapters found so far.\n", found);

        PUCHAR window = MapWindow(deviceExtension, ConfigInfo, tableAddress);
        deviceExtension->RegisterBase = window;
        if (window == nullptr) {
            ++index;
            continue;
        }

        ScsiDebugPrint(0, "MmMapIoSpace address = %x -> %x", window, PlainReadUchar(window));

        if (!CheckSignature(deviceExtension, window, tableAddress)) {
            ScsiPortFreeDeviceBase(deviceExtension, window);
            ++index;
            continue;
        }

        if (ConfigInfo->BusInterruptLevel == 0) {
            ConfigInfo->BusInterruptLevel = DecodeInterruptLevel(deviceExtension, window);
        }
        ScsiDebugPrint(0, "Initiator IRQ = %d ", ConfigInfo->BusInterruptLevel);

        UCHAR initiatorId;
        // Not given (-1), or no id the bus can carry: the jumpers decide.
        if (static_cast<UCHAR>(ConfigInfo->InitiatorBusId[0]) >= SCSI_MAXIMUM_TARGETS) {
            initiatorId =
                static_cast<UCHAR>(ReadRegister(deviceExtension->RegisterBase, SWITCHES) >> SWITCHES_SCSI_ID_SHIFT);
            ConfigInfo->InitiatorBusId[0] = static_cast<CCHAR>(initiatorId);
        } else {
            initiatorId = static_cast<UCHAR>(ConfigInfo->InitiatorBusId[0]);
            ScsiDebugPrint(0, "Initiator ID set to %d ", initiatorId);
        }
        deviceExtension->InitiatorIdBit = static_cast<UCHAR>(1u << initiatorId);

        ACCESS_RANGE& range = (*ConfigInfo->AccessRanges)[0];
        if (range.RangeStart.u.LowPart == 0) {
            range.RangeStart = ScsiPortConvertUlongToPhysicalAddress(tableAddress);
            range.RangeLength = WINDOW_LENGTH;
            range.RangeInMemory = TRUE;
            ConfigInfo->ScatterGather = FALSE;
            ConfigInfo->Master = FALSE;
            ConfigInfo->MaximumTransferLength = MAXIMUM_TRANSFER_LENGTH;
            ConfigInfo->NumberOfBuses = 1;
        }

        if (found > 0) {
            deviceExtension->MultipleAdapters = 1;
            context->LastExtension->MultipleAdapters = 1;
        }

        ++found;
        ++index;
        accepted = TRUE;
    }

    context->SearchPosition = (index << SEARCH_INDEX_SHIFT) + found;
    context->LastExtension = deviceExtension;

    return accepted ? SP_RETURN_FOUND : SP_RETURN_NOT_FOUND;
}

// Decides the board type from the ROM bytes and stores it in the extension. The type may already
// be written when the model comparison fails, so it counts only if the result is TRUE.
BOOLEAN CheckSignature(V520XDeviceExtension* DeviceExtension, PUCHAR Window, ULONG TableAddress)
{
    const UCHAR family = ReadRegister(Window, ROM_SIGNATURE_FAMILY);

    if (family == ROM_FAMILY_B_UPPER || family == ROM_FAMILY_B_LOWER) {
        DeviceExtension->BoardType = BOARD_TYPE_2;
    } else if (family == ROM_FAMILY_G_UPPER || family == ROM_FAMILY_G_LOWER) {
        const UCHAR variant = ReadRegister(Window, ROM_SIGNATURE_VARIANT);
        if (variant == ROM_VARIANT_S) {
            DeviceExtension->BoardType = BOARD_TYPE_1;
        } else if (variant == ROM_VARIANT_H_UPPER || variant == ROM_VARIANT_H_LOWER) {
            DeviceExtension->BoardType = BOARD_TYPE_3;
        } else {
            return FALSE;
        }
    } else if (family == ROM_FAMILY_NONE && TableAddress == BOARD_TYPE4_WINDOW) {
        // Returns before the model comparison, as this type has no ROM text to match.
        if (!IsRomlessBoardPresent(Window)) return FALSE;
        DeviceExtension->BoardType = BOARD_TYPE_4;
        return TRUE;
    } else {
        return FALSE;
    }

    for (ULONG i = 0; i < ROM_SIGNATURE_MODEL_LENGTH; ++i) {
        if (ReadRegister(Window, ROM_SIGNATURE_MODEL + i) != romModel[i]) return FALSE;
    }
    return TRUE;
}

// Needs the BoardType set by CheckSignature, since the same switch bits are read in two ways:
// types 1 and 4 hold the level itself, the others a code. With the low bits at 2, a type 3 board
// gets level 12 from the table.
UCHAR DecodeInterruptLevel(V520XDeviceExtension* DeviceExtension, PUCHAR Window)
{
    const UCHAR switches = ReadRegister(Window, SWITCHES);
    if (DeviceExtension->BoardType == BOARD_TYPE_1 || DeviceExtension->BoardType == BOARD_TYPE_4) {
        return static_cast<UCHAR>(switches & SWITCHES_IRQ_LEVEL_MASK);
    }
    return codedInterruptLevels[switches & SWITCHES_IRQ_CODE_MASK];
}

}  // namespace vok520x
