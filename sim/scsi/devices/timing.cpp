#include "sim/scsi/devices/timing.h"

namespace sim::scsi {

namespace {
constexpr SimTime kMicrosecond = 1'000;
constexpr SimTime kMillisecond = 1'000'000;
constexpr SimTime kSecond = 1'000'000'000;
}  // namespace

Timing Timing::disk()
{
    Timing t;
    t.commandOverhead = 50 * kMicrosecond;
    t.accessTime = 0;  // the mechanics below give it
    t.perByteTime = 200;  // 5 MB/s
    t.cylinders = 2048;
    t.trackToTrackSeek = 2500 * kMicrosecond;
    t.fullStrokeSeek = 20500 * kMicrosecond;
    t.rotationPeriod = 60 * kSecond / 4500;
    t.disconnectThreshold = 1 * kMillisecond;
    t.startTime = 3 * kSecond;
    return t;
}

Timing Timing::tape()
{
    Timing t;
    t.commandOverhead = 100 * kMicrosecond;
    t.accessTime = 20 * kMillisecond;
    t.perByteTime = 2000;  // 500 KB/s
    t.disconnectThreshold = 1 * kMillisecond;
    t.startTime = 20 * kSecond;
    t.repositionPerByte = 200;  // search speed: 10x the streaming rate
    return t;
}

Timing Timing::cdrom()
{
    Timing t;
    t.commandOverhead = 100 * kMicrosecond;
    t.accessTime = 150 * kMillisecond;
    t.perByteTime = 3255;  // 300 KiB/s
    t.disconnectThreshold = 1 * kMillisecond;
    t.startTime = 1 * kSecond;
    return t;
}

}  // namespace sim::scsi
