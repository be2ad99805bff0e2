// The cost of the port stand-in's hot path: a miniport whose start routine polls a status
// register ten million times through ScsiPortReadRegisterUchar, with a 1-microsecond stall
// after each read, as the drivers' bounded waits do. Prints host time per simulated register
// access, the simulated time the poll took and the host time it took.
#include "miniport.h"
#include "sim/machine/machine.h"
#include "sim/port/port_driver.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr ULONG kPolls = 10'000'000;
constexpr ULONG kWindow = 0xC8000;
constexpr ULONG kWindowLength = 0x4000;
constexpr ULONG kStatus = 0x1C00;   // a register that never shows the bit the poll waits for
constexpr UCHAR kStatusDone = 0x80;

struct BenchExtension {
    PUCHAR base;
    ULONG polls;
};

class StatusRegister : public sim::BusDevice {
public:
    std::uint32_t read(std::uint32_t, unsigned) override { return 0x00; }
    void write(std::uint32_t, unsigned, std::uint32_t) override {}
};

ULONG NTAPI BenchFindAdapter(PVOID deviceExtension, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config,
                             PBOOLEAN again)
{
    auto* extension = static_cast<BenchExtension*>(deviceExtension);
    *again = FALSE;
    extension->base = static_cast<PUCHAR>(ScsiPortGetDeviceBase(deviceExtension, config->AdapterInterfaceType,
                                                                config->SystemIoBusNumber,
                                                                ScsiPortConvertUlongToPhysicalAddress(kWindow),
                                                                kWindowLength, FALSE));
    config->BusInterruptLevel = 5;
    config->NumberOfBuses = 1;
    return SP_RETURN_FOUND;
}

BOOLEAN NTAPI BenchInitialize(PVOID) { return TRUE; }

BOOLEAN NTAPI BenchStartIo(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb)
{
    auto* extension = static_cast<BenchExtension*>(deviceExtension);
    ULONG polls = 0;
    for (; polls < kPolls; ++polls) {
        if ((ScsiPortReadRegisterUchar(extension->base + kStatus) & kStatusDone) != 0) break;
        ScsiPortStallExecution(1);
    }
    extension->polls = polls;
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, deviceExtension, srb);
    ScsiPortNotification(NextRequest, deviceExtension);
    return TRUE;
}

BOOLEAN NTAPI BenchInterrupt(PVOID) { return FALSE; }
BOOLEAN NTAPI BenchResetBus(PVOID, ULONG) { return TRUE; }

ULONG NTAPI BenchDriverEntry(PVOID driverObject, PVOID registryPath)
{
    HW_INITIALIZATION_DATA init;
    ZeroBytes(&init, sizeof init);
    init.HwInitializationDataSize = sizeof init;
    init.AdapterInterfaceType = Isa;
    init.HwInitialize = BenchInitialize;
    init.HwStartIo = BenchStartIo;
    init.HwInterrupt = BenchInterrupt;
    init.HwFindAdapter = BenchFindAdapter;
    init.HwResetBus = BenchResetBus;
    init.DeviceExtensionSize = sizeof(BenchExtension);
    init.NumberOfAccessRanges = 1;
    return ScsiPortInitialize(driverObject, registryPath, &init, nullptr);
}

}  // namespace

int main()
{
    sim::Machine machine;
    StatusRegister board;
    machine.memory().attach(kWindow, kWindowLength, board, sim::isaMemoryCycles(), "bench board");
    sim::port::PortDriver port(machine);
    if (port.loadDriver(BenchDriverEntry, "bench") != STATUS_SUCCESS) {
        std::fprintf(stderr, "bench_port: the bench miniport found no adapter\n");
        return 1;
    }
    sim::port::ClientRequest request;
    request.cdb = {0, 0, 0, 0, 0, 0};
    request.timeOutValue = 3600;
    std::size_t id = port.submit(0, request);

    sim::SimTime simulatedBefore = machine.clock().now();
    auto hostBefore = std::chrono::steady_clock::now();
    port.run();
    auto hostAfter = std::chrono::steady_clock::now();
    sim::SimTime simulated = machine.clock().now() - simulatedBefore;

    if (!port.completed(id) || !port.violations().empty()) {
        std::fprintf(stderr, "bench_port: the poll request did not complete cleanly\n");
        return 1;
    }
    const auto* extension = static_cast<const BenchExtension*>(port.deviceExtension(0));
    double hostSeconds = std::chrono::duration<double>(hostAfter - hostBefore).count();
    std::uint64_t reads = port.counters().calls.at("ScsiPortReadRegisterUchar");
    std::printf("register reads through the port routines: %llu (polls %lu)\n", static_cast<unsigned long long>(reads),
                static_cast<unsigned long>(extension->polls));
    std::printf("host ns per simulated register access (read + 1 us stall): %.2f\n", hostSeconds * 1e9 / static_cast<double>(reads));
    std::printf("simulated seconds: %.3f\n", static_cast<double>(simulated) / static_cast<double>(sim::kSecond));
    std::printf("host seconds: %.3f\n", hostSeconds);
    return 0;
}
