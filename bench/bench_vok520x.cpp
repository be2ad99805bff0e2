// 64 KB READ(10) through the vok520x driver, the port-driver stand-in, the 5380 board model
// and a signal-level disk, on board kinds 1 (8-bit host buffer moves) and 3 (16-bit moves),
// for the host build and for the shipped image. Prints the simulated time per request, the
// simulated rate beside the ISA memory-cycle limit of the board's host-buffer moves, the host
// time the simulation takes per simulated megabyte and how much faster than the hardware
// (simulated time over host time) that is, the host cost of one simulated window access, and
// the faults the window trap takes and the entries through its patched sites per 128-byte
// block (the image's 16-bit moves are plain accesses: the first block faults and patches the
// move's site, the later ones enter through the patch; the host build reaches the window by
// direct calls and takes neither). The instant
// disk answers at once (no seek, no media rate), so that the figure is the adapter's path; a
// second host line per kind shows a disk with its usual seek and media rate.
//
//   bench_vok520x                             every line
//   bench_vok520x --only KIND host|image N    one instant-disk line of N requests, for an
//                                             instruction counter (scripts/callgrind-blocks.sh)
#include "vok520x/vok520x.h"

#include "figure_line.h"
#include "sim/boards/v520x/chip_5380.h"
#include "sim/boards/v520x/v520x_board.h"
#include "sim/machine/bus_timing.h"
#include "sim/machine/trap/window_trap.h"
#include "sim/nt/loaded_image.h"
#include "sim/port/image_routines.h"
#include "sim/port/port_driver.h"
#include "sim/scsi/bus/target_device.h"
#include "sim/scsi/devices/direct_access_disk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>

#include <unistd.h>

namespace {

constexpr std::uint32_t kBytes = 64 * 1024;
constexpr std::uint32_t kBlockBytes = 128;
constexpr int kRequests = 32;

struct Figures {
    double simulatedSeconds;
    double hostSeconds;
    std::uint64_t windowAccesses;
    std::uint64_t faults;
    std::uint64_t patchedEntries;
};

std::uint64_t windowAccesses(const sim::port::PortDriver& port)
{
    const auto& accesses = port.counters().registerAccesses;
    return std::accumulate(accesses.begin(), accesses.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const auto& entry) { return sum + entry.second; });
}

Figures run(unsigned kind, bool instantDisk, sim::port::DriverEntryFn entry, const std::filesystem::path& image,
            int requests = kRequests)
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
        timing.cylinders = 0;  // no seek, no rotation
        timing.perByteTime = 0;
        timing.commandOverhead = 10 * sim::kMicrosecond;
    }
    std::filesystem::remove(image);
    sim::scsi::DirectAccessDisk disk(image, 1024, sim::scsi::DirectAccessDisk::defaultIdentity(), timing);
    sim::scsi::ScsiTargetDevice target(bus, machine.clock(), 0);
    target.attachUnit(0, disk);

    sim::port::PortSettings settings;
    settings.keepCompletionData = false;
    sim::port::PortDriver port(machine, settings);
    port.loadDriver(entry, "vok520x");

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
    const std::uint64_t accessesBefore = windowAccesses(port);
    const std::uint64_t faultsBefore = sim::WindowTrap::instance().faults();
    const std::uint64_t entriesBefore = sim::WindowTrap::instance().patchedEntries();
    const auto hostStart = std::chrono::steady_clock::now();
    std::size_t last = 0;
    for (int i = 0; i < requests; ++i) {
        last = port.submit(0, request(read10, kBytes));
        port.run();
    }
    const auto hostEnd = std::chrono::steady_clock::now();
    if (!port.completed(last) || port.completion(last).srbStatus != SRB_STATUS_SUCCESS) {
        std::fprintf(stderr, "bench_vok520x: the READ(10) did not succeed on board kind %u\n", kind);
        std::exit(1);
    }
    return {static_cast<double>(machine.clock().now() - simStart) / 1e9,
            std::chrono::duration<double>(hostEnd - hostStart).count(), windowAccesses(port) - accessesBefore,
            sim::WindowTrap::instance().faults() - faultsBefore,
            sim::WindowTrap::instance().patchedEntries() - entriesBefore};
}

// The board fills its one buffer from the SCSI side and the host then empties it, one after
// the other: a block takes 128 SCSI handshakes plus the host's moves. The SCSI handshake is
// the chip's ACK delay, the target's REQ release, the chip's ACK release and the target's
// next REQ, or the target's minimum data cycle when that is longer.
double serialCeilingBytesPerSecond(unsigned kind)
{
    const sim::scsi::TargetOptions target;
    const sim::SimTime handshake =
        std::max(target.dataByteTime, sim::boards::chip5380::kDmaAckDelay + target.reqReleaseDelay +
                                          sim::boards::chip5380::kDmaAckRelease + target.reqAfterAckDelay);
    const sim::SimTime hostMoves = kind == 3 ? kBlockBytes / 2 * sim::busCycleCost(sim::BusCycle::IsaMemory16)
                                             : kBlockBytes * sim::busCycleCost(sim::BusCycle::IsaMemory8);
    return static_cast<double>(kBlockBytes) * 1e9 / static_cast<double>(kBlockBytes * handshake + hostMoves);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path disk =
        std::filesystem::temp_directory_path() / ("bench_vok520x-" + std::to_string(::getpid()) + ".img");
    const sim::nt::LoadedImage image(std::filesystem::path(VOK_IMAGE_DIR) / "vok520x.sys", sim::port::imageRoutines());
    if (argc == 5 && std::string(argv[1]) == "--only") {
        const unsigned kind = static_cast<unsigned>(std::stoul(argv[2]));
        const bool host = std::string(argv[3]) == "host";
        const int requests = std::stoi(argv[4]);
        if ((kind != 1 && kind != 3) || (!host && std::string(argv[3]) != "image") || requests < 1) {
            std::fprintf(stderr, "usage: bench_vok520x [--only 1|3 host|image REQUESTS]\n");
            return 2;
        }
        const Figures f = run(kind, true, host ? vok520x::DriverEntry : image.entryPoint(), disk, requests);
        std::printf("kind %u %s: %d requests, %.3f simulated s\n", kind, argv[3], requests, f.simulatedSeconds);
        std::filesystem::remove(disk);
        return 0;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: bench_vok520x [--only 1|3 host|image REQUESTS]\n");
        return 2;
    }
    const double megabytes = static_cast<double>(kBytes) * kRequests / 1e6;
    const double blocks = static_cast<double>(kBytes) * kRequests / kBlockBytes;

    std::printf("64 KB READ(10), %d requests per line\n", kRequests);
    std::printf("%-5s %-6s %-11s %11s %10s %15s %16s %14s %14s %14s %16s\n", "kind", "build", "disk", "sim ms/req",
                "sim MB/s", "ISA limit MB/s", "host s / sim MB", "x real time", "ns / access", "traps / block",
                "patched / block");
    for (unsigned kind : {1u, 3u}) {
        const double limit = kind == 3 ? sim::busCycleBytesPerSecond(sim::BusCycle::IsaMemory16, 2)
                                       : sim::busCycleBytesPerSecond(sim::BusCycle::IsaMemory8, 1);
        struct Line {
            const char* build;
            sim::port::DriverEntryFn entry;
            bool instant;
        };
        for (const Line& line : {Line{"host", vok520x::DriverEntry, true}, Line{"host", vok520x::DriverEntry, false},
                                 Line{"image", image.entryPoint(), true}}) {
            const Figures f = run(kind, line.instant, line.entry, disk);
            std::printf("%-5u %-6s %-11s %11.3f %10.3f %15.3f %16.4f %14.1f %14.1f %14.4f %16.4f\n", kind, line.build,
                        line.instant ? "instant" : "seek+media", f.simulatedSeconds / kRequests * 1e3,
                        megabytes / f.simulatedSeconds, limit / 1e6, f.hostSeconds / megabytes,
                        f.simulatedSeconds / f.hostSeconds, f.hostSeconds * 1e9 / static_cast<double>(f.windowAccesses),
                        static_cast<double>(f.faults) / blocks, static_cast<double>(f.patchedEntries) / blocks);
            if (!line.instant) continue;
            const std::string tag = "vok520x kind " + std::to_string(kind) + " " + line.build;
            bench::printFigure((tag + " rate").c_str(), megabytes / f.simulatedSeconds, "MB/s",
                               "serial ceiling of the buffer", serialCeilingBytesPerSecond(kind) / 1e6);
            bench::printFigure((tag + " rate").c_str(), megabytes / f.simulatedSeconds, "MB/s", "ISA cycle limit",
                               limit / 1e6);
            bench::printFigure((tag + " speed").c_str(), f.simulatedSeconds / f.hostSeconds, "x real time", "real time",
                               1);
            const bool onImage = std::string(line.build) == "image";
            bench::printFigure((tag + " speed").c_str(), f.simulatedSeconds / f.hostSeconds, "x real time",
                               onImage ? "aim for the images" : "aim for the host build", onImage ? 50 : 100);
            if (kind == 3 && std::string(line.build) == "image") {
                bench::printFigure((tag + " traps").c_str(), static_cast<double>(f.faults) / blocks, "per block",
                                   "one per block", 1);
                bench::printFigure((tag + " patched entries").c_str(), static_cast<double>(f.patchedEntries) / blocks,
                                   "per block", "one per block", 1);
            }
        }
    }
    std::filesystem::remove(disk);
    return 0;
}
