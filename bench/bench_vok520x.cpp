// 64 KB READ(10) through the vok520x driver (host build), the port-driver stand-in, the 5380
// board model and a signal-level disk, on board kinds 1 (8-bit host buffer moves) and 3
// (16-bit moves). Prints the simulated time per request, the simulated rate beside the ISA
// memory-cycle limit of the board's host-buffer moves, and the host time the simulation takes
// per simulated megabyte. The disk answers at once (no seek, no media rate) so that the figure
// is the adapter's path; a second line per kind shows a disk with its usual seek and media rate.
#include "vok520x/vok520x.h"

#include "sim/boards/v520x/v520x_board.h"
#include "sim/machine/bus_timing.h"
#include "sim/port/port_driver.h"
#include "sim/scsi/bus/target_device.h"
#include "sim/scsi/devices/direct_access_disk.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <unistd.h>

namespace {

constexpr std::uint32_t kBytes = 64 * 1024;
constexpr int kRequests = 32;

struct Figures {
    double simulatedSecondsPerRequest;
    double hostSeconds;
};

Figures run(unsigned kind, bool instantDisk, const std::filesystem::path& image)
{
    sim::Machine machine;
    sim::scsi::ScsiBus bus(machine.clock(), machine.trace(), "bus0");
    sim::boards::V520xBoardConfig config;
    config.kind = kind;
    config.bus = &bus;
    sim::boards::V520xBoard board(machine, config);

    sim::scsi::Timing timing = sim::scsi::Timing::disk();
    if (instantDisk) {
        timing.accessTime = 0;
        timing.perByteTime = 0;
        timing.commandOverhead = 10 * sim::kMicrosecond;
    }
    std::filesystem::remove(image);
    sim::scsi::DirectAccessDisk disk(image, 1024, sim::scsi::DirectAccessDisk::defaultIdentity(), timing);
    sim::scsi::ScsiTargetDevice target(bus, machine.clock(), 0);
    target.attachUnit(0, disk);

    sim::port::PortDriver port(machine);
    port.loadDriver(vok520x::DriverEntry, "vok520x");

    auto request = [](std::vector<std::uint8_t> cdb, std::uint32_t length) {
        sim::port::ClientRequest r;
        r.cdb = std::move(cdb);
        r.dataLength = length;
        r.srbFlags = SRB_FLAGS_DATA_IN;
        return r;
    };
    port.submit(0, request({0x12, 0, 0, 0, 36, 0}, 36));
    port.run();

    const std::vector<std::uint8_t> read10 = {0x28, 0, 0, 0, 0, 0, 0, 0, kBytes / 512, 0};
    const sim::SimTime simStart = machine.clock().now();
    const auto hostStart = std::chrono::steady_clock::now();
    std::size_t last = 0;
    for (int i = 0; i < kRequests; ++i) {
        last = port.submit(0, request(read10, kBytes));
        port.run();
    }
    const auto hostEnd = std::chrono::steady_clock::now();
    if (!port.completed(last) || port.completion(last).srbStatus != SRB_STATUS_SUCCESS) {
        std::fprintf(stderr, "bench_vok520x: the READ(10) did not succeed on board kind %u\n", kind);
        std::exit(1);
    }
    const double simulated = static_cast<double>(machine.clock().now() - simStart) / 1e9;
    return {simulated / kRequests, std::chrono::duration<double>(hostEnd - hostStart).count()};
}

}  // namespace

int main()
{
    const std::filesystem::path image =
        std::filesystem::temp_directory_path() / ("bench_vok520x-" + std::to_string(::getpid()) + ".img");
    std::printf("64 KB READ(10), %d requests per line\n", kRequests);
    std::printf("%-6s %-10s %12s %12s %16s %18s\n", "kind", "disk", "sim ms/req", "sim MB/s", "ISA limit MB/s",
                "host s / sim MB");
    for (unsigned kind : {1u, 3u}) {
        const double limit = kind == 3 ? sim::busCycleBytesPerSecond(sim::BusCycle::IsaMemory16, 2)
                                       : sim::busCycleBytesPerSecond(sim::BusCycle::IsaMemory8, 1);
        for (bool instant : {true, false}) {
            const Figures f = run(kind, instant, image);
            const double megabytes = static_cast<double>(kBytes) * kRequests / 1e6;
            std::printf("%-6u %-10s %12.3f %12.3f %16.3f %18.4f\n", kind, instant ? "instant" : "seek+media",
                        f.simulatedSecondsPerRequest * 1e3, static_cast<double>(kBytes) / f.simulatedSecondsPerRequest / 1e6,
                        limit / 1e6, f.hostSeconds / megabytes);
        }
    }
    std::filesystem::remove(image);
    return 0;
}
