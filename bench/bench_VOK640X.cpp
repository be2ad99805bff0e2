// VOK640X throughput: 64 KB reads through the driver's host build, the adapter model and disk
// images, with one and with several logical units in flight. Prints the simulated rate next to
// the limits of the EISA bus-master burst and of the asynchronous SCSI bus, the host time per
// simulated megabyte, and the driver's own register accesses per request. Every read is
// submitted before the run starts; `--reads-per-unit N` submits N per unit instead of 32 (for
// a peak-memory figure of many requests queued at once). `--queue-depth` prints instead how
// the host cost per megabyte grows from 256 to 4,096 reads queued per unit, on 1, 4 and 7
// units: the port driver's queue must not make it grow.
#include "VOK640X/VOK640X.h"
#include "figure_line.h"
#include "queue_depth.h"
#include "read_request.h"
#include "run_folder.h"
#include "sim/boards/busmaster/scsi_command_engine.h"
#include "sim/boards/v640x/v640x_adapter.h"
#include "sim/machine/bus_timing.h"
#include "sim/port/port_driver.h"
#include "sim/scsi/devices/direct_access_disk.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::kBlocksPerRead;
constexpr std::uint32_t kBlock = bench::kBlockBytes;
constexpr unsigned kDefaultReadsPerUnit = 32;

struct Figures {
    double simulatedMBps = 0;
    double hostSecondsPerMB = 0;
    double cpuSecondsPerMB = 0;  // the process's user time: less at the mercy of other load
    double hostMicrosecondsPerRequest = 0;
    double timesRealTime = 0;
    double registerAccessesPerRequest = 0;
    double portCallsPerRequest = 0;
    unsigned failed = 0;
};

std::uint64_t total(const std::map<std::string, std::uint64_t>& counts)
{
    return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const auto& entry) { return sum + entry.second; });
}

Figures run(unsigned units, unsigned readsPerUnit, const std::filesystem::path& dir)
{
    const bench::RunFolder images(dir, std::to_string(units) + "x" + std::to_string(readsPerUnit));
    sim::Machine machine;
    sim::boards::V640xAdapter board(machine, sim::boards::V640xConfig{});
    std::vector<std::unique_ptr<sim::scsi::DirectAccessDisk>> disks;
    for (unsigned u = 0; u < units; ++u) {
        disks.push_back(std::make_unique<sim::scsi::DirectAccessDisk>(
            images.path() / ("unit" + std::to_string(u) + ".img"), readsPerUnit * kBlocksPerRead));
        board.attach(static_cast<std::uint8_t>(u), 0, *disks.back());
    }
    sim::port::PortSettings settings;
    settings.keepCompletionData = false;
    // The driver's level-3 texts (four per scatter/gather piece) are not recorded: the figures
    // are the simulator's, not its debug log's.
    settings.debugPrintLevel = 0;
    sim::port::PortDriver port(machine, settings);
    port.loadDriver(&VOK640X::DriverEntry, "VOK640X");
    port.runFor(sim::kMillisecond);

    const std::uint64_t accessesBefore = total(port.counters().registerAccesses);
    const std::uint64_t callsBefore = total(port.counters().calls);
    std::vector<std::size_t> ids;
    for (unsigned i = 0; i < readsPerUnit; ++i) {
        for (unsigned u = 0; u < units; ++u) {
            sim::port::ClientRequest r = bench::read64k(static_cast<std::uint8_t>(u), i * kBlocksPerRead);
            r.bufferOffsetInPage = 0x200;
            ids.push_back(port.submit(0, r));
        }
    }
    // The rate is taken while every unit still has reads to do: the bus goes to the highest
    // id, so the units with low ids fall behind and would end the run reading alone.
    std::vector<unsigned> completedOfUnit(units, 0);
    std::size_t completedInWindow = 0;
    sim::SimTime windowEnd = 0;
    port.observeCompletions([&](const sim::port::Completion& c, std::span<const std::uint8_t>) {
        if (windowEnd != 0) return;
        ++completedInWindow;
        if (++completedOfUnit[port.srb(c.requestId).TargetId] == readsPerUnit) windowEnd = c.time;
    });
    const sim::SimTime simulatedStart = machine.clock().now();
    const auto hostStart = std::chrono::steady_clock::now();
    const double userStart = bench::userSeconds();
    port.run();
    const double hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
    const double cpuSeconds = bench::userSeconds() - userStart;
    const double simulatedSeconds = static_cast<double>(machine.clock().now() - simulatedStart) / 1e9;
    const double windowSeconds = static_cast<double>(windowEnd - simulatedStart) / 1e9;

    Figures f;
    for (std::size_t id : ids) f.failed += !port.completed(id) || port.completion(id).srbStatus != SRB_STATUS_SUCCESS;
    const double megabytes = static_cast<double>(ids.size()) * kBlocksPerRead * kBlock / 1e6;
    f.simulatedMBps = static_cast<double>(completedInWindow) * kBlocksPerRead * kBlock / 1e6 / windowSeconds;
    f.hostSecondsPerMB = hostSeconds / megabytes;
    f.cpuSecondsPerMB = cpuSeconds / megabytes;
    f.hostMicrosecondsPerRequest = hostSeconds * 1e6 / static_cast<double>(ids.size());
    f.timesRealTime = simulatedSeconds / hostSeconds;
    f.registerAccessesPerRequest =
        static_cast<double>(total(port.counters().registerAccesses) - accessesBefore) / static_cast<double>(ids.size());
    f.portCallsPerRequest =
        static_cast<double>(total(port.counters().calls) - callsBefore) / static_cast<double>(ids.size());
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned readsPerUnit = kDefaultReadsPerUnit;
    bool depth = false;
    if (argc == 3 && std::string(argv[1]) == "--reads-per-unit") {
        readsPerUnit = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    } else if (argc == 2 && std::string(argv[1]) == "--queue-depth") {
        depth = true;
    } else if (argc != 1) {
        readsPerUnit = 0;
    }
    if (readsPerUnit == 0) {
        std::fprintf(stderr, "usage: bench_VOK640X [--reads-per-unit N | --queue-depth]\n");
        return 2;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("bench_VOK640X_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    if (depth) {
        const int status = bench::printQueueDepth("VOK640X", [&](unsigned units, unsigned reads) {
            const Figures f = run(units, reads, dir);
            return bench::HostCost{f.hostSecondsPerMB, f.cpuSecondsPerMB, f.failed};
        });
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return status;
    }

    const double eisaLimit = sim::busCycleBytesPerSecond(sim::BusCycle::EisaBurstDword, 4) / 1e6;
    const double scsiLimit = sim::boards::ScsiCommandEngine::kScsiBytesPerSecond / 1e6;
    std::printf("VOK640X: 64 KB reads, %u per unit, scattered buffers\n", readsPerUnit);
    std::printf("limits: EISA bus-master burst %.1f MB/s, asynchronous SCSI %.1f MB/s\n", eisaLimit, scsiLimit);
    std::printf("%-6s %14s %16s %18s %16s %7s\n", "units", "simulated MB/s", "host s / sim MB", "register acc./req",
                "port calls/req", "failed");
    int status = 0;
    for (unsigned units : {1u, 2u, 4u, 6u}) {
        const Figures f = run(units, readsPerUnit, dir);
        std::printf("%-6u %14.2f %16.5f %18.1f %16.1f %7u\n", units, f.simulatedMBps, f.hostSecondsPerMB,
                    f.registerAccessesPerRequest, f.portCallsPerRequest, f.failed);
        if (f.failed != 0) status = 1;
        if (units == 4) {
            bench::printFigure("VOK640X 4 units rate", f.simulatedMBps, "MB/s", "SCSI limit", scsiLimit);
            bench::printFigure("VOK640X 4 units speed", f.timesRealTime, "x real time", "real time", 1);
            bench::printFigure("VOK640X 4 units host cost", f.hostMicrosecondsPerRequest, "us / request",
                               "aim: at most (64 KB reads)", 20);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
