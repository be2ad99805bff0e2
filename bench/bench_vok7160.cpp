// Throughput of the vok7160 driver on the Rel-402x adapter model: 64 KB reads spread over
// several disks, all in flight at once, each disk's next read always queued behind the one
// in flight. Prints the simulated transfer rate beside the limits
// it runs into (the EISA bus-master burst, the SCSI bus rate), the host time each simulated
// megabyte costs, and the driver's own register accesses per request. `--megabytes N` moves
// N MB instead of the usual 200 rounds of four reads (for a peak-memory figure);
// `--queue-depth` prints instead how the host cost per megabyte grows from 256 to 4,096 reads
// queued per unit, every read submitted before the run.
#include "sim/boards/busmaster/scsi_command_engine.h"
#include "sim/boards/v7160/rel402x_adapter.h"
#include "sim/machine/bus_timing.h"
#include "sim/machine/machine.h"
#include "sim/port/port_driver.h"
#include "sim/scsi/devices/device_config.h"
#include "vok7160/vok7160.h"
#include "figure_line.h"
#include "queue_depth.h"
#include "read_request.h"
#include "run_folder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kDisks = 4;
constexpr unsigned kDefaultRounds = 200;
constexpr sim::SimTime kTopUpInterval = sim::kMillisecond;  // a 64 KB read takes over 13 ms
constexpr std::uint32_t kDiskBlocks = 65536;  // 32 MB: a long run reads the disks round and round

using bench::kBlockBytes;
using bench::kBlocksPerRead;
using bench::read64k;

std::uint64_t totalAccesses(const sim::port::PortDriver& port)
{
    const auto& accesses = port.counters().registerAccesses;
    return std::accumulate(accesses.begin(), accesses.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const auto& entry) { return sum + entry.second; });
}

std::uint64_t totalCalls(const sim::port::PortDriver& port)
{
    const auto& calls = port.counters().calls;
    return std::accumulate(calls.begin(), calls.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const auto& entry) { return sum + entry.second; });
}

// One disk at each of targets 0 to count - 1, its image NAME<target>.img in folder.
std::vector<std::unique_ptr<sim::scsi::LogicalUnit>> attachDisks(sim::boards::Rel402xAdapter& adapter, unsigned count,
                                                                 const std::filesystem::path& folder,
                                                                 const std::string& name, std::uint64_t blocks)
{
    std::vector<std::unique_ptr<sim::scsi::LogicalUnit>> disks;
    for (unsigned target = 0; target < count; ++target) {
        sim::scsi::DeviceConfig disk;
        disk.type = "disk";
        disk.imagePath = folder / (name + std::to_string(target) + ".img");
        disk.capacityBlocks = blocks;
        disks.push_back(sim::scsi::makeDevice(disk));
        adapter.attach(static_cast<std::uint8_t>(target), 0, *disks.back());
    }
    return disks;
}

// Every read submitted at once: `readsPerUnit` 64 KB reads on each of `units` disks.
bench::HostCost queuedReads(unsigned units, unsigned readsPerUnit, const std::filesystem::path& directory)
{
    const bench::RunFolder images(directory, std::to_string(units) + "x" + std::to_string(readsPerUnit));
    sim::Machine machine;
    sim::boards::Rel402xConfig config;
    config.slotBase = 0x1000;
    sim::boards::Rel402xAdapter adapter(machine, config);
    const auto disks = attachDisks(adapter, units, images.path(), "queued", readsPerUnit * kBlocksPerRead);
    sim::port::PortSettings settings;
    settings.debugPrintLevel = 0;
    settings.keepCompletionData = false;
    sim::port::PortDriver port(machine, settings);
    bench::HostCost cost;
    if (port.loadDriver(vok7160::DriverEntry, "vok7160") != 0 || port.adapterCount() != 1) {
        cost.failed = 1;
        return cost;
    }
    for (unsigned target = 0; target < units; ++target) {
        sim::port::ClientRequest request;
        request.targetId = static_cast<std::uint8_t>(target);
        request.cdb = {0, 0, 0, 0, 0, 0};
        port.submit(0, request);
    }
    port.run();

    std::vector<std::size_t> ids;
    for (unsigned i = 0; i < readsPerUnit; ++i) {
        for (unsigned target = 0; target < units; ++target) {
            ids.push_back(port.submit(0, read64k(static_cast<std::uint8_t>(target), i * kBlocksPerRead)));
        }
    }
    const auto hostStart = std::chrono::steady_clock::now();
    const double userStart = bench::userSeconds();
    port.run();
    const double hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
    const double megabytes = static_cast<double>(ids.size()) * kBlocksPerRead * kBlockBytes / 1e6;
    cost.wallSecondsPerMB = hostSeconds / megabytes;
    cost.userSecondsPerMB = (bench::userSeconds() - userStart) / megabytes;
    for (std::size_t id : ids)
        cost.failed += !port.completed(id) || port.completion(id).srbStatus != SRB_STATUS_SUCCESS;
    return cost;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned rounds = kDefaultRounds;
    if (argc == 2 && std::string(argv[1]) == "--queue-depth") {
        const std::filesystem::path directory =
            std::filesystem::temp_directory_path() / ("bench-vok7160-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
        const int status = bench::printQueueDepth(
            "vok7160", [&](unsigned units, unsigned reads) { return queuedReads(units, reads, directory); });
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        return status;
    }
    if (argc == 3 && std::string(argv[1]) == "--megabytes") {
        const unsigned long megabytes = std::strtoul(argv[2], nullptr, 10);
        const std::uint64_t perRound = std::uint64_t{kDisks} * kBlocksPerRead * kBlockBytes;
        rounds = static_cast<unsigned>(std::max<std::uint64_t>(1, (megabytes << 20) / perRound));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: bench_vok7160 [--megabytes N | --queue-depth]\n");
        return 2;
    }
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("bench-vok7160-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);

    {
        sim::Machine machine;
        sim::boards::Rel402xConfig config;
        config.slotBase = 0x1000;
        sim::boards::Rel402xAdapter adapter(machine, config);
        const auto disks = attachDisks(adapter, kDisks, directory, "disk", kDiskBlocks);

        sim::port::PortSettings settings;
        settings.debugPrintLevel = 0;
        settings.keepCompletionData = false;
        sim::port::PortDriver port(machine, settings);
        if (port.loadDriver(vok7160::DriverEntry, "vok7160") != 0 || port.adapterCount() != 1) {
            std::fprintf(stderr, "bench_vok7160: the driver found no adapter\n");
            return 1;
        }
        // The unit attention every disk reports after the driver's reset.
        for (unsigned target = 0; target < kDisks; ++target) {
            sim::port::ClientRequest request;
            request.targetId = static_cast<std::uint8_t>(target);
            request.cdb = {0, 0, 0, 0, 0, 0};
            port.submit(0, request);
        }
        port.run();

        const std::uint64_t accessesBefore = totalAccesses(port);
        const std::uint64_t callsBefore = totalCalls(port);
        const std::size_t completionsBefore = port.completions().size();
        const sim::SimTime simStart = machine.clock().now();
        const auto hostStart = std::chrono::steady_clock::now();

        // No barrier between rounds: every disk has its next read queued behind the one in
        // flight, topped up far more often than a read takes, while the buffers held stay
        // those of two reads per disk. The rate is taken while all four disks still have
        // work: the adapter's selection wins the bus and then the highest id, so the disks
        // with low ids fall behind, and a run that let each disk finish its share would end
        // with the last disks reading alone.
        std::vector<std::deque<std::size_t>> unfinished(kDisks);
        const std::size_t wanted = std::size_t{rounds} * kDisks;
        std::size_t lba = 0;
        while (port.completions().size() - completionsBefore < wanted) {
            for (unsigned target = 0; target < kDisks; ++target) {
                auto& queue = unfinished[target];
                while (!queue.empty() && port.completed(queue.front())) queue.pop_front();
                while (queue.size() < 2) {
                    lba = (lba + kBlocksPerRead) % kDiskBlocks;
                    queue.push_back(
                        port.submit(0, read64k(static_cast<std::uint8_t>(target), static_cast<std::uint32_t>(lba))));
                }
            }
            port.runFor(kTopUpInterval);
        }
        const double hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
        const double simSeconds = static_cast<double>(machine.clock().now() - simStart) / 1e9;
        const std::size_t requests = port.completions().size() - completionsBefore;
        port.run();  // the reads still queued, outside the measured window
        std::size_t failed = 0;
        for (std::size_t i = completionsBefore; i < port.completions().size(); ++i) {
            if (port.completions()[i].srbStatus != SRB_STATUS_SUCCESS) ++failed;
        }
        const double megabytes = static_cast<double>(requests) * kBlocksPerRead * kBlockBytes / 1e6;

        std::printf("vok7160: %zu reads of 64 KB over %u disks in flight at once (%zu failed)\n", requests, kDisks,
                    failed);
        std::printf("  simulated time            %10.3f s\n", simSeconds);
        std::printf("  simulated rate            %10.2f MB/s\n", megabytes / simSeconds);
        std::printf("  limit: EISA burst         %10.2f MB/s\n",
                    sim::busCycleBytesPerSecond(sim::BusCycle::EisaBurstDword, 4) / 1e6);
        std::printf("  limit: SCSI bus           %10.2f MB/s\n",
                    sim::boards::ScsiCommandEngine::kScsiBytesPerSecond / 1e6);
        std::printf("  host time per sim. MB     %10.6f s\n", hostSeconds / megabytes);
        std::printf("  register accesses/request %10.1f\n",
                    static_cast<double>(totalAccesses(port) - accessesBefore) / static_cast<double>(requests));
        std::printf("  port routine calls/request%10.1f\n",
                    static_cast<double>(totalCalls(port) - callsBefore) / static_cast<double>(requests));
        bench::printFigure("vok7160 4 units rate", megabytes / simSeconds, "MB/s", "SCSI limit",
                           sim::boards::ScsiCommandEngine::kScsiBytesPerSecond / 1e6);
        bench::printFigure("vok7160 4 units speed", simSeconds / hostSeconds, "x real time", "real time", 1);
        bench::printFigure("vok7160 4 units host cost", hostSeconds * 1e6 / static_cast<double>(requests),
                           "us / request", "aim: at most (64 KB reads)", 20);
        if (failed != 0) return 1;
    }

    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return 0;
}
