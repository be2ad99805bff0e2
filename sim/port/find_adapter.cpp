// Registration and discovery: DriverEntry, ScsiPortInitialize, the find-adapter loop and
// HwInitialize.
//
// For each system bus of the miniport's interface type the find-adapter routine is called
// again and again, each time with a fresh zero-filled device extension and a fresh
// configuration record carrying only what the port driver knows (the supplied settings of
// that call index, the miniport's registration flags, "not given" marks elsewhere). A call
// that finds an adapter keeps its extension, configuration and mappings; the search of the
// bus goes on while the call-again flag is TRUE. A call that fails is recorded with the
// mappings it left behind; after an error or a bad configuration the search goes on while
// the flag is TRUE, after "not found" it moves to the next bus (settings.notFoundEndsBus).
// A miniport's HwAdapterState is called to save the adapter's state right after the call that
// found it (settings.callAdapterState). Once every bus is searched, HwInitialize runs for
// each adapter found, in order.
#include "sim/port/active_call.h"

#include <algorithm>

namespace sim::port {

namespace {

// A miniport that keeps asking to be called again is stopped after this many calls per bus.
constexpr unsigned kFindCallsPerBus = 64;

constexpr ULONG kNotGiven = 0xFFFFFFFF;  // DMA channel and port: not given

KINTERRUPT_MODE defaultInterruptMode(INTERFACE_TYPE type)
{
    // ISA interrupts are edge-triggered; EISA, MCA and PCI lines are level-sensitive.
    return type == Eisa || type == MicroChannel || type == PCIBus ? LevelSensitive : Latched;
}

}  // namespace

ULONG PortDriverImpl::loadDriver(DriverEntryFn entry, std::string name)
{
    loadingName_ = std::move(name);
    ULONG status = 0;
    call(nullptr, Callback::DriverEntry, [&] { status = entry(&driverObject_, &registryPath_); });
    loadingName_.clear();
    return status;
}

ULONG PortDriverImpl::initialize(PVOID, PVOID, PHW_INITIALIZATION_DATA data, PVOID hwContext)
{
    count(Routine::Initialize);
    if (machine_.trace().enabled()) traceCall("ScsiPortInitialize");
    if (data == nullptr) {
        violate("init-data-invalid", "ScsiPortInitialize was given no initialisation record");
        return static_cast<ULONG>(STATUS_INVALID_PARAMETER);
    }
    if (data->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA)) {
        violate("init-data-invalid", "ScsiPortInitialize: HwInitializationDataSize is " +
                                         std::to_string(data->HwInitializationDataSize) + ", the platform expects " +
                                         std::to_string(sizeof(HW_INITIALIZATION_DATA)));
        return static_cast<ULONG>(STATUS_REVISION_MISMATCH);
    }
    const char* missing = data->HwFindAdapter == nullptr  ? "HwFindAdapter"
                          : data->HwInitialize == nullptr ? "HwInitialize"
                          : data->HwStartIo == nullptr    ? "HwStartIo"
                          : data->HwInterrupt == nullptr  ? "HwInterrupt"
                          : data->HwResetBus == nullptr   ? "HwResetBus"
                                                          : nullptr;
    if (missing != nullptr) {
        violate("init-data-invalid", std::string("ScsiPortInitialize: the initialisation record has no ") + missing);
        return static_cast<ULONG>(STATUS_REVISION_MISMATCH);
    }

    std::size_t miniportIndex = miniports_.size();
    miniports_.push_back(
        {loadingName_.empty() ? "miniport" + std::to_string(miniportIndex) : loadingName_, *data, hwContext});
    const HW_INITIALIZATION_DATA init = *data;  // the miniport's record may live in its own frame only
    std::size_t firstAdapter = adapters_.size();
    std::size_t callIndex = 0;

    for (unsigned bus = 0; bus < settings_.busesPerInterface; ++bus) {
        for (unsigned callsOnBus = 0;; ++callsOnBus) {
            if (callsOnBus == kFindCallsPerBus) {
                violate("find-adapter-endless", miniports_[miniportIndex].name +
                                                    ": the find-adapter routine asked to be called again " +
                                                    std::to_string(kFindCallsPerBus) + " times on bus " +
                                                    std::to_string(bus) + "; the search of that bus was stopped");
                break;
            }
            auto candidate = std::make_unique<Adapter>();
            Adapter& adapter = *candidate;
            adapter.miniport = miniportIndex;
            adapter.findCall = findCalls_.size();
            adapter.extensionSize = init.DeviceExtensionSize;
            adapter.queue.setOnePerUnit(init.MultipleRequestPerLu == FALSE);
            adapter.extension =
                allocateHeapBlock(init.DeviceExtensionSize, {GuardedKind::DeviceExtension, adapter.findCall});

            const SuppliedConfiguration supplied =
                callIndex < settings_.supplied.size() ? settings_.supplied[callIndex] : SuppliedConfiguration{};
            adapter.rangeCount = init.NumberOfAccessRanges;
            adapter.ranges = std::make_unique<ACCESS_RANGE[]>(std::max(adapter.rangeCount, 1u));  // zero-filled
            if (supplied.accessRange) adapter.ranges[0] = *supplied.accessRange;

            PORT_CONFIGURATION_INFORMATION& config = adapter.config;
            config.Length = sizeof(PORT_CONFIGURATION_INFORMATION);
            config.SystemIoBusNumber = bus;
            config.AdapterInterfaceType = init.AdapterInterfaceType;
            config.BusInterruptLevel = supplied.busInterruptLevel;
            config.BusInterruptVector = supplied.busInterruptLevel;
            config.InterruptMode = supplied.interruptMode.value_or(defaultInterruptMode(init.AdapterInterfaceType));
            config.MaximumTransferLength = kNotGiven;
            config.NumberOfPhysicalBreaks = kNotGiven;
            config.DmaChannel = kNotGiven;
            config.DmaPort = kNotGiven;
            config.NumberOfAccessRanges = init.NumberOfAccessRanges;
            config.AccessRanges = reinterpret_cast<ACCESS_RANGE(*)[]>(adapter.ranges.get());
            config.NumberOfBuses = 0;
            for (CCHAR& id : config.InitiatorBusId) id = static_cast<CCHAR>(0xFF);
            config.InitiatorBusId[0] = static_cast<CCHAR>(supplied.initiatorBusId);
            config.MapBuffers = init.MapBuffers;
            config.NeedPhysicalAddresses = init.NeedPhysicalAddresses;
            config.TaggedQueuing = init.TaggedQueuing;
            config.AutoRequestSense = init.AutoRequestSense;
            config.MultipleRequestPerLu = init.MultipleRequestPerLu;
            config.ReceiveEvent = init.ReceiveEvent;
            config.MaximumNumberOfTargets = SCSI_MAXIMUM_TARGETS;
            config.DmaChannel2 = kNotGiven;
            config.DmaPort2 = kNotGiven;

            byExtension_[adapter.extensionBase()] = &adapter;
            candidates_.push_back(std::move(candidate));

            FindAdapterCall record;
            record.miniport = miniportIndex;
            record.systemIoBusNumber = bus;
            record.callIndex = callIndex++;
            findCalls_.push_back(record);
            std::size_t mappingsBefore = mappingRecords_.size();

            BOOLEAN again = FALSE;
            ULONG result = SP_RETURN_ERROR;
            currentFindCall_ = adapter.findCall;
            call(&adapter, Callback::HwFindAdapter, [&] {
                result = init.HwFindAdapter(adapter.extensionBase(), hwContext, nullptr, nullptr, &config, &again);
            });
            currentFindCall_.reset();
            if (adapter.stopped) {
                // Stopped by the watchdog: what it left is no answer.
                result = SP_RETURN_ERROR;
                again = FALSE;
            }

            FindAdapterCall& done = findCalls_[adapter.findCall];
            done.result = result;
            done.again = again;
            done.configuration = config;
            done.accessRanges.assign(adapter.ranges.get(), adapter.ranges.get() + adapter.rangeCount);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(adapter.extensionBase());
            done.deviceExtension.assign(bytes, bytes + adapter.extensionSize);
            done.mappingsMade = static_cast<unsigned>(mappingRecords_.size() - mappingsBefore);

            if (result == SP_RETURN_FOUND) {
                adapter.index = adapters_.size();
                adapters_.push_back(&adapter);
                done.adapter = adapter.index;
                for (std::size_t m = mappingsBefore; m < mappingRecords_.size(); ++m)
                    mappingRecords_[m].adapter = adapter.index;
                // The interrupt is connected once the adapter is found; edges seen while it was
                // probed belong to nobody.
                if (config.BusInterruptLevel < kInterruptLines) {
                    adapter.interruptConnected = true;
                    adapter.line = config.BusInterruptLevel;
                    adapter.mode = config.InterruptMode;
                    machine_.interrupts().takeEdges(adapter.line);
                } else {
                    violate("interrupt-level-invalid",
                            adapterName(adapter) + " reported interrupt level " +
                                std::to_string(config.BusInterruptLevel) +
                                ", which the machine does not have; its interrupt is not connected");
                }
                if (settings_.callAdapterState && init.HwAdapterState != nullptr) {
                    call(&adapter, Callback::HwAdapterState,
                         [&] { init.HwAdapterState(adapter.extensionBase(), hwContext, TRUE); });
                }
                if (!again) break;
                continue;
            }

            for (std::size_t m = mappingsBefore; m < mappingRecords_.size(); ++m) {
                if (mappingRecords_[m].alive) ++done.leakedMappings;
            }
            if (result != SP_RETURN_NOT_FOUND && result != SP_RETURN_ERROR && result != SP_RETURN_BAD_CONFIG) {
                violate("find-adapter-result", miniports_[miniportIndex].name + ": the find-adapter routine returned " +
                                                   std::to_string(result) + ", which is no find-adapter result");
            }
            if (result == SP_RETURN_NOT_FOUND && settings_.notFoundEndsBus) break;
            if (!again) break;
        }
    }

    for (std::size_t a = firstAdapter; a < adapters_.size(); ++a) {
        Adapter& adapter = *adapters_[a];
        BOOLEAN ok = FALSE;
        call(&adapter, Callback::HwInitialize, [&] { ok = init.HwInitialize(adapter.extensionBase()); });
        adapter.initialized = ok != FALSE;
        adapter.ready = adapter.initialized;
    }
    return adapters_.size() > firstAdapter ? static_cast<ULONG>(STATUS_SUCCESS)
                                           : static_cast<ULONG>(STATUS_NO_SUCH_DEVICE);
}

}  // namespace sim::port
