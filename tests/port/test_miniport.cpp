/*
 * Drives the test board as a ScsiPort miniport whose callbacks a test can replace through hooks.
 * load() passes the TestMiniport to DriverEntry in a thread-local pointer; from there it travels
 * as the registration's context to the find-adapter callback, which stores it in the device
 * extension for the later callbacks. HwStartIo and HwInterrupt meet in the extension's active
 * request: one sets it and starts a board command, the other completes it and asks for the next.
 * Find-adapter calls leave snapshots of their input, the other callbacks leave events.
 */
#include "test_miniport.h"

#include <algorithm>

namespace porttest {

namespace {

// DriverEntry has no context argument; the miniport being loaded is handed to it here, in
// the test's own thread.
thread_local TestMiniport* loading = nullptr;

void Record(TestMiniport& miniport, const char* callback, PSCSI_REQUEST_BLOCK srb)
{
    miniport.events.push_back({callback, srb, miniport.machine->clock().now(), miniport.inStartIo});
}

ULONG NTAPI TestFindAdapter(PVOID deviceExtension, PVOID hwContext, PVOID busInformation, PCHAR argumentString,
                            PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again)
{
    auto& miniport = *static_cast<TestMiniport*>(hwContext);
    auto* extension = static_cast<TestExtension*>(deviceExtension);
    FindObservation seen;
    auto* bytes = static_cast<UCHAR*>(deviceExtension);
    seen.extensionAtEntry.assign(bytes, bytes + sizeof(TestExtension));
    seen.config = *config;
    // The ranges are copied one by one because the copy of config still points at the port
    // driver's own array, which is changed below.
    seen.ranges.assign(*config->AccessRanges, *config->AccessRanges + config->NumberOfAccessRanges);
    seen.context = hwContext;
    seen.busInformation = busInformation;
    seen.argumentString = argumentString;
    seen.againAtEntry = *again;
    std::size_t call = miniport.seen.size();
    // The snapshot is stored before anything is marked or filled in, so it keeps the values as
    // they were on entry.
    miniport.seen.push_back(seen);

    // Leave marks everywhere, so that a port driver that reuses the records shows it.
    extension->miniport = &miniport;
    extension->marker = 0xA5A5A5A5;
    config->InitiatorBusId[1] = 3;
    (*config->AccessRanges)[0].RangeLength = 0x1234;

    // The number of earlier snapshots is this call's index. With a script of one step, call 0
    // takes that step and call 1 answers "not found" without mapping the window or asking for
    // another call.
    FindStep step =
        call < miniport.findScript.size() ? miniport.findScript[call] : FindStep{SP_RETURN_NOT_FOUND, FALSE, false};
    *again = step.again;
    if (step.map) {
        extension->base = static_cast<PUCHAR>(
            ScsiPortGetDeviceBase(deviceExtension, config->AdapterInterfaceType, config->SystemIoBusNumber,
                                  ScsiPortConvertUlongToPhysicalAddress(miniport.boardAddress), kTestBoardLength,
                                  miniport.ioSpace ? TRUE : FALSE));
        if (step.release) ScsiPortFreeDeviceBase(deviceExtension, extension->base);
    }
    if (step.result == SP_RETURN_FOUND) {
        config->BusInterruptLevel = miniport.interruptLevel;
        config->NumberOfBuses = 1;
        (*config->AccessRanges)[0].RangeStart = ScsiPortConvertUlongToPhysicalAddress(miniport.boardAddress);
        (*config->AccessRanges)[0].RangeLength = kTestBoardLength;
        (*config->AccessRanges)[0].RangeInMemory = miniport.ioSpace ? FALSE : TRUE;
        // The hook runs after the configuration is filled in, so it can overwrite these values,
        // and it finds base already set if the step mapped the window.
        if (miniport.onFound) miniport.onFound(*extension, config);
    }
    return step.result;
}

BOOLEAN NTAPI TestInitialize(PVOID deviceExtension)
{
    auto& extension = *static_cast<TestExtension*>(deviceExtension);
    Record(*extension.miniport, "HwInitialize", nullptr);
    if (extension.miniport->onInitialize) extension.miniport->onInitialize(extension);
    return TRUE;
}

BOOLEAN NTAPI TestStartIo(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb)
{
    auto& extension = *static_cast<TestExtension*>(deviceExtension);
    TestMiniport& miniport = *extension.miniport;
    Record(miniport, "HwStartIo", srb);
    // Set only after HwStartIo's own event is recorded, so the flag in an event marks callbacks
    // entered from inside a running HwStartIo.
    miniport.inStartIo = true;
    if (miniport.onStartIo) {
        miniport.onStartIo(extension, srb);
    } else {
        DefaultStartIo(extension, srb);
    }
    miniport.inStartIo = false;
    return TRUE;
}

BOOLEAN NTAPI TestInterrupt(PVOID deviceExtension)
{
    auto& extension = *static_cast<TestExtension*>(deviceExtension);
    Record(*extension.miniport, "HwInterrupt", extension.active);
    return extension.miniport->onInterrupt ? extension.miniport->onInterrupt(extension) : DefaultInterrupt(extension);
}

BOOLEAN NTAPI TestResetBus(PVOID deviceExtension, ULONG pathId)
{
    auto& extension = *static_cast<TestExtension*>(deviceExtension);
    Record(*extension.miniport, "HwResetBus", nullptr);
    if (extension.miniport->onResetBus) {
        extension.miniport->onResetBus(extension, pathId);
    } else {
        DefaultResetBus(extension, pathId);
    }
    return TRUE;
}

BOOLEAN NTAPI TestAdapterState(PVOID deviceExtension, PVOID, BOOLEAN saveState)
{
    auto& extension = *static_cast<TestExtension*>(deviceExtension);
    Record(*extension.miniport, "HwAdapterState", nullptr);
    // The hook is called without a test for empty because TestDriverEntry registers this callback
    // only when the hook is set; it must be set before load().
    return extension.miniport->onAdapterState(extension, saveState);
}

ULONG NTAPI TestDriverEntry(PVOID driverObject, PVOID registryPath)
{
    TestMiniport& miniport = *loading;
    HW_INITIALIZATION_DATA init;
    ZeroBytes(&init, sizeof init);
    init.HwInitializationDataSize = miniport.initDataSize;
    init.AdapterInterfaceType = miniport.interfaceType;
    init.HwInitialize = TestInitialize;
    init.HwStartIo = TestStartIo;
    init.HwInterrupt = TestInterrupt;
    init.HwFindAdapter = TestFindAdapter;
    init.HwResetBus = TestResetBus;
    if (miniport.onAdapterState) init.HwAdapterState = TestAdapterState;
    init.DeviceExtensionSize = sizeof(TestExtension);
    init.SpecificLuExtensionSize = miniport.luExtensionSize;
    init.SrbExtensionSize = miniport.srbExtensionSize;
    init.NumberOfAccessRanges = miniport.accessRanges;
    init.MultipleRequestPerLu = miniport.multipleRequestPerLu;
    init.NeedPhysicalAddresses = TRUE;
    init.AutoRequestSense = TRUE;
    // The last argument comes back as hwContext in TestFindAdapter.
    return ScsiPortInitialize(driverObject, registryPath, &init, &miniport);
}

}  // namespace

UCHAR ReadBoard(TestExtension& extension, ULONG reg)
{
    return extension.miniport->ioSpace ? ScsiPortReadPortUchar(extension.base + reg)
                                       : ScsiPortReadRegisterUchar(extension.base + reg);
}

void WriteBoard(TestExtension& extension, ULONG reg, UCHAR value)
{
    if (extension.miniport->ioSpace) {
        ScsiPortWritePortUchar(extension.base + reg, value);
    } else {
        ScsiPortWriteRegisterUchar(extension.base + reg, value);
    }
}

void DefaultStartIo(TestExtension& extension, PSCSI_REQUEST_BLOCK srb)
{
    auto* lu = static_cast<TestLuExtension*>(ScsiPortGetLogicalUnit(&extension, srb->PathId, srb->TargetId, srb->Lun));
    // Null means the port driver refused the logical unit; the request is carried out all the
    // same, just without the per-unit record.
    if (lu != nullptr) {
        lu->srb = srb;
        ++lu->starts;
    }
    switch (srb->Cdb[0]) {
    case kOpBoard:
        extension.active = srb;
        WriteBoard(extension, TB_COMMAND, 1);
        break;
    // The request is not stored in active, so the default interrupt work will not complete it; the
    // complete-all in DefaultResetBus returns it.
    case kOpHold: ScsiPortNotification(NextRequest, &extension); break;
    default:
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, &extension, srb);
        ScsiPortNotification(NextRequest, &extension);
        break;
    }
}

BOOLEAN DefaultInterrupt(TestExtension& extension)
{
    // FALSE tells the port driver that the interrupt is not this board's; the board is then left
    // unacknowledged.
    if ((ReadBoard(extension, TB_STATUS) & TB_STATUS_INTERRUPT) == 0) return FALSE;
    WriteBoard(extension, TB_ACK, 0);
    // Active is null when a reset returned the request while its command was still running. The
    // late interrupt is still acknowledged and claimed, but there is nothing to complete.
    if (extension.active != nullptr) {
        extension.active->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, &extension, extension.active);
        // Cleared before NextRequest, so that this line cannot wipe out the request that the next
        // HwStartIo stores here.
        extension.active = nullptr;
        ScsiPortNotification(NextRequest, &extension);
    }
    return TRUE;
}

void DefaultResetBus(TestExtension& extension, ULONG pathId)
{
    // 0xFF stands for every target and every logical unit, so all requests outstanding on the path
    // come back with the bus-reset status.
    ScsiPortCompleteRequest(&extension, static_cast<UCHAR>(pathId), 0xFF, 0xFF, SRB_STATUS_BUS_RESET);
    extension.active = nullptr;
    // A board request holds back its NextRequest until the interrupt, which finds nothing active
    // after a reset, so it has to be sent here.
    ScsiPortNotification(NextRequest, &extension);
}

ULONG TestMiniport::load(sim::port::PortDriver& port)
{
    // Must be set before the driver is loaded, because callbacks made during the load read the
    // clock through it.
    machine = &port.machine();
    loading = this;
    ULONG status = port.loadDriver(TestDriverEntry, "test");
    loading = nullptr;
    return status;
}

std::size_t TestMiniport::count(const std::string& callback) const
{
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const CallbackEvent& e) { return e.callback == callback; }));
}

}  // namespace porttest
