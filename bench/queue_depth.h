// The queue-depth rows of the bus-master benchmarks: the host cost per simulated megabyte with
// 4,096 reads queued per unit against 256, on 1, 4 and 7 units. The port driver's queue must
// not make it grow; the aim is a ratio of at most 1.25. Wall time is what a user waits; the
// process's user time is given beside it because it is less at the mercy of other load.
#pragma once

#include "figure_line.h"

#include <sys/resource.h>

#include <cstdio>
#include <string>

namespace bench {

struct HostCost {
    double wallSecondsPerMB = 0;
    double userSecondsPerMB = 0;
    unsigned failed = 0;
};

inline double userSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

// `run(units, readsPerUnit)` submits every read before it runs them and returns their cost.
// Returns 1 when a read failed.
template <typename Run>
int printQueueDepth(const char* driver, Run&& run)
{
    constexpr unsigned kShallow = 256, kDeep = 4096;
    constexpr double kAim = 1.25;
    std::printf("%s: host cost per simulated MB, %u against %u 64 KB reads queued per unit\n", driver, kDeep, kShallow);
    std::printf("%-6s %18s %18s %8s %18s %18s %8s\n", "units", "host s/MB 256", "host s/MB 4096", "ratio",
                "user s/MB 256", "user s/MB 4096", "ratio");
    int status = 0;
    // The shallow run is repeated until it moves as much as the deep one: user time is counted
    // in scheduler ticks, and a single shallow run may last less than one.
    constexpr unsigned kShallowRepeats = kDeep / kShallow;
    for (unsigned units : {1u, 4u, 7u}) {
        HostCost shallow;
        for (unsigned repeat = 0; repeat < kShallowRepeats; ++repeat) {
            const HostCost one = run(units, kShallow);
            shallow.wallSecondsPerMB += one.wallSecondsPerMB / kShallowRepeats;
            shallow.userSecondsPerMB += one.userSecondsPerMB / kShallowRepeats;
            shallow.failed += one.failed;
        }
        const HostCost deep = run(units, kDeep);
        if (shallow.failed != 0 || deep.failed != 0) status = 1;
        const double wallRatio = deep.wallSecondsPerMB / shallow.wallSecondsPerMB;
        const double userRatio = deep.userSecondsPerMB / shallow.userSecondsPerMB;
        std::printf("%-6u %18.5f %18.5f %8.3f %18.5f %18.5f %8.3f\n", units, shallow.wallSecondsPerMB,
                    deep.wallSecondsPerMB, wallRatio, shallow.userSecondsPerMB, deep.userSecondsPerMB, userRatio);
        const std::string name =
            std::string(driver) + " queue 4096/256, " + std::to_string(units) + (units == 1 ? " unit" : " units");
        printFigure(name.c_str(), wallRatio, "x host s/MB", "aim", kAim);
        printFigure((name + ", user").c_str(), userRatio, "x user s/MB", "aim", kAim);
    }
    return status;
}

}  // namespace bench
