// A one-adapter miniport for driving the port stand-in from a test or a benchmark, written
// against port/ like the drivers. Its find-adapter maps one ISA memory window, reports it as
// the adapter's only access range (interrupt level 5, initiator id 7, 64 KB transfers) and
// finds nothing more; initialisation succeeds, the interrupt is never the adapter's, a bus
// reset does nothing, and every HwStartIo is handed to the user's routine.
//
// The device extension is the user's record `Extension` first, so that the pointer the
// user's code holds is the one the port driver knows; the miniport keeps its own pointer
// behind it. Header-only, so that a benchmark can use it without the test libraries.
#pragma once

#include "miniport.h"
#include "sim/port/port_driver.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace testsupport {

template <class Extension>
class WindowMiniport {
public:
    struct Settings {
        ULONG windowAddress = 0xC8000;
        ULONG windowLength = 0x4000;
        ULONG luExtensionSize = 0;
        BOOLEAN mapBuffers = FALSE;
    };
    // Called when the window is mapped, before the adapter is reported found.
    using Found = std::function<void(Extension&, PUCHAR window)>;
    using StartIo = std::function<void(Extension&, PSCSI_REQUEST_BLOCK)>;

    WindowMiniport(Settings settings, Found found, StartIo startIo)
        : settings_(settings), found_(std::move(found)), startIo_(std::move(startIo))
    {}
    WindowMiniport(const WindowMiniport&) = delete;
    WindowMiniport& operator=(const WindowMiniport&) = delete;

    // Runs DriverEntry through the stand-in; returns its status.
    ULONG load(sim::port::PortDriver& port, std::string name)
    {
        adapterFound_ = false;
        loading_ = this;
        const ULONG status = port.loadDriver(&DriverEntry, std::move(name));
        loading_ = nullptr;
        return status;
    }

    static Extension& extension(const sim::port::PortDriver& port, std::size_t adapter = 0)
    {
        return static_cast<Full*>(port.deviceExtension(adapter))->user;
    }

private:
    struct Full {
        Extension user;
        WindowMiniport* miniport;
    };

    // DriverEntry takes no context; the miniport being loaded is handed over here, in the
    // loading thread.
    static inline thread_local WindowMiniport* loading_ = nullptr;

    static ULONG NTAPI HwFindAdapter(PVOID deviceExtension, PVOID context, PVOID, PCHAR,
                                     PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again)
    {
        auto& miniport = *static_cast<WindowMiniport*>(context);
        auto* full = static_cast<Full*>(deviceExtension);
        *again = FALSE;
        if (miniport.adapterFound_) return SP_RETURN_NOT_FOUND;
        const ULONG address = miniport.settings_.windowAddress;
        const ULONG length = miniport.settings_.windowLength;
        full->miniport = &miniport;
        auto* window = static_cast<PUCHAR>(
            ScsiPortGetDeviceBase(deviceExtension, config->AdapterInterfaceType, config->SystemIoBusNumber,
                                  ScsiPortConvertUlongToPhysicalAddress(address), length, FALSE));
        if (window == nullptr) return SP_RETURN_NOT_FOUND;
        if (miniport.found_) miniport.found_(full->user, window);
        ACCESS_RANGE& range = (*config->AccessRanges)[0];
        range.RangeStart = ScsiPortConvertUlongToPhysicalAddress(address);
        range.RangeLength = length;
        range.RangeInMemory = TRUE;
        config->BusInterruptLevel = 5;
        config->InitiatorBusId[0] = 7;
        config->MaximumTransferLength = 0x10000;
        config->NumberOfBuses = 1;
        miniport.adapterFound_ = true;
        return SP_RETURN_FOUND;
    }

    static BOOLEAN NTAPI HwInitialize(PVOID) { return TRUE; }

    static BOOLEAN NTAPI HwStartIo(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb)
    {
        auto* full = static_cast<Full*>(deviceExtension);
        full->miniport->startIo_(full->user, srb);
        return TRUE;
    }

    static BOOLEAN NTAPI HwInterrupt(PVOID) { return FALSE; }
    static BOOLEAN NTAPI HwResetBus(PVOID, ULONG) { return TRUE; }

    static ULONG NTAPI DriverEntry(PVOID driverObject, PVOID registryPath)
    {
        WindowMiniport& miniport = *loading_;
        HW_INITIALIZATION_DATA init;
        ZeroBytes(&init, sizeof init);
        init.HwInitializationDataSize = sizeof init;
        init.AdapterInterfaceType = Isa;
        init.HwInitialize = HwInitialize;
        init.HwStartIo = HwStartIo;
        init.HwInterrupt = HwInterrupt;
        init.HwFindAdapter = HwFindAdapter;
        init.HwResetBus = HwResetBus;
        init.DeviceExtensionSize = sizeof(Full);
        init.SpecificLuExtensionSize = miniport.settings_.luExtensionSize;
        init.NumberOfAccessRanges = 1;
        init.MapBuffers = miniport.settings_.mapBuffers;
        return ScsiPortInitialize(driverObject, registryPath, &init, &miniport);
    }

    Settings settings_;
    Found found_;
    StartIo startIo_;
    bool adapterFound_ = false;
};

}  // namespace testsupport
