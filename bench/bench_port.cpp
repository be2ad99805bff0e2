// The cost of the port stand-in's hot path: a miniport whose start routine polls a status
// register ten million times through ScsiPortReadRegisterUchar, with a 1-microsecond stall
// after each read, as the drivers' bounded waits do. Prints host time per simulated register
// access, the simulated time the poll took and the host time it took.
#include "miniport.h"
#include "sim/machine/machine.h"
#include "sim/port/port_driver.h"
#include "tests/support/window_miniport.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr ULONG kPolls = 10'000'000;
constexpr ULONG kWindow = 0xC8000;
constexpr ULONG kWindowLength = 0x4000;
constexpr ULONG kStatus = 0x1C00;  // a register that never shows the bit the poll waits for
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

void PollStatus(BenchExtension& extension, PSCSI_REQUEST_BLOCK srb)
{
    ULONG polls = 0;
    for (; polls < kPolls; ++polls) {
        if ((ScsiPortReadRegisterUchar(extension.base + kStatus) & kStatusDone) != 0) break;
        ScsiPortStallExecution(1);
    }
    extension.polls = polls;
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, &extension, srb);
    ScsiPortNotification(NextRequest, &extension);
}

}  // namespace

int main()
{
    sim::Machine machine;
    StatusRegister board;
    machine.memory().attach(kWindow, kWindowLength, board, sim::isaMemoryCycles(), "bench board");
    sim::port::PortDriver port(machine);
    testsupport::WindowMiniport<BenchExtension> miniport(
        {.windowAddress = kWindow, .windowLength = kWindowLength},
        [](BenchExtension& extension, PUCHAR window) { extension.base = window; }, PollStatus);
    if (miniport.load(port, "bench") != STATUS_SUCCESS) {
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
    const BenchExtension* extension = &miniport.extension(port);
    double hostSeconds = std::chrono::duration<double>(hostAfter - hostBefore).count();
    std::uint64_t reads = port.counters().calls.at("ScsiPortReadRegisterUchar");
    std::printf("register reads through the port routines: %llu (polls %lu)\n", static_cast<unsigned long long>(reads),
                static_cast<unsigned long>(extension->polls));
    std::printf("host ns per simulated register access (read + 1 us stall): %.2f\n",
                hostSeconds * 1e9 / static_cast<double>(reads));
    std::printf("simulated seconds: %.3f\n", static_cast<double>(simulated) / static_cast<double>(sim::kSecond));
    std::printf("host seconds: %.3f\n", hostSeconds);
    return 0;
}
