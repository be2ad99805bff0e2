// The miniport harness.
#include "harness.h"

#include <stdexcept>

namespace v520xtest {

namespace {

// The device extension: the driver's own record first, so that the driver's extension
// pointer is the one the port driver knows.
struct HarnessExtension {
    vok520x::V520XDeviceExtension driver;
    Harness* harness;
};

// DriverEntry takes no context; the harness being loaded is handed over here.
thread_local Harness* loading = nullptr;

struct HarnessContext {
    Harness* harness;
    bool found;
};

ULONG NTAPI HarnessFindAdapter(PVOID deviceExtension, PVOID context, PVOID, PCHAR,
                               PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again)
{
    auto* ctx = static_cast<HarnessContext*>(context);
    *again = FALSE;
    if (ctx->found) return SP_RETURN_NOT_FOUND;
    auto* ext = static_cast<HarnessExtension*>(deviceExtension);
    ext->harness = ctx->harness;
    ext->driver.RegisterBase = static_cast<PUCHAR>(
        ScsiPortGetDeviceBase(ext, config->AdapterInterfaceType, config->SystemIoBusNumber,
                              ScsiPortConvertUlongToPhysicalAddress(ctx->harness->address()), 0x4000, FALSE));
    if (ext->driver.RegisterBase == nullptr) return SP_RETURN_NOT_FOUND;
    ext->driver.InitiatorIdBit = 0x80;
    ext->driver.BoardType = 1;
    ACCESS_RANGE& range = (*config->AccessRanges)[0];
    range.RangeStart = ScsiPortConvertUlongToPhysicalAddress(ctx->harness->address());
    range.RangeLength = 0x4000;
    range.RangeInMemory = TRUE;
    config->BusInterruptLevel = 5;
    config->InitiatorBusId[0] = 7;
    config->MaximumTransferLength = 0x10000;
    config->NumberOfBuses = 1;
    ctx->found = true;
    return SP_RETURN_FOUND;
}

BOOLEAN NTAPI HarnessInitialize(PVOID) { return TRUE; }

BOOLEAN NTAPI HarnessStartIo(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb)
{
    auto* ext = static_cast<HarnessExtension*>(deviceExtension);
    ext->harness->startIo(ext->driver, srb);
    return TRUE;
}

BOOLEAN NTAPI HarnessInterrupt(PVOID) { return FALSE; }
BOOLEAN NTAPI HarnessResetBus(PVOID, ULONG) { return TRUE; }

ULONG NTAPI HarnessEntry(PVOID driverObject, PVOID registryPath)
{
    HW_INITIALIZATION_DATA data;
    ZeroBytes(&data, sizeof data);
    data.HwInitializationDataSize = sizeof data;
    data.AdapterInterfaceType = Isa;
    data.HwInitialize = HarnessInitialize;
    data.HwStartIo = HarnessStartIo;
    data.HwInterrupt = HarnessInterrupt;
    data.HwFindAdapter = HarnessFindAdapter;
    data.HwResetBus = HarnessResetBus;
    data.DeviceExtensionSize = sizeof(HarnessExtension);
    data.SpecificLuExtensionSize = sizeof(vok520x::V520XLuExtension);
    data.NumberOfAccessRanges = 1;
    data.MapBuffers = TRUE;
    HarnessContext context{loading, false};
    return ScsiPortInitialize(driverObject, registryPath, &data, &context);
}

}  // namespace

Harness::Harness(sim::Machine& machine, std::uint32_t address) : address_(address), port_(machine)
{
    loading = this;
    port_.loadDriver(HarnessEntry, "harness");
    loading = nullptr;
    if (port_.adapterCount() != 1) throw std::runtime_error("the harness found no window");
}

Harness::~Harness() = default;

vok520x::V520XDeviceExtension& Harness::extension()
{
    return static_cast<HarnessExtension*>(port_.deviceExtension(0))->driver;
}

void Harness::run(const Body& body, bool bodyCompletes, std::vector<std::uint8_t> cdb, ULONG dataLength)
{
    sim::port::ClientRequest request;
    request.targetId = 1;
    request.cdb = std::move(cdb);
    request.dataLength = dataLength;
    submit(body, bodyCompletes ? After::Nothing : After::Complete, std::move(request));
    port_.run();
}

std::size_t Harness::submit(const Body& body, After after, sim::port::ClientRequest request)
{
    pending_.push_back(Pending{body, after});
    return port_.submit(0, std::move(request));
}

void Harness::startIo(V520XDeviceExtensionRef extension, PSCSI_REQUEST_BLOCK srb)
{
    if (pending_.empty()) throw std::logic_error("the harness was given a request it has no body for");
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    next.body(extension, srb);
    if (next.after == After::Complete) {
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, &extension, srb);
    }
    if (next.after != After::Nothing) ScsiPortNotification(NextRequest, &extension);
}

}  // namespace v520xtest
