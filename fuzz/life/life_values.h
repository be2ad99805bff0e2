// The values a life is built from, written the way a scenario file writes them.
#pragma once

#include "byte_reader.h"

#include <cstdint>
#include <string>

namespace vokfuzz {

constexpr std::int64_t kMicrosecondNs = 1000;
constexpr std::int64_t kMillisecondNs = 1000 * kMicrosecondNs;
constexpr std::int64_t kSecondNs = 1000 * kMillisecondNs;

// A duration as a scenario writes it ("1500ns"): exact at every size.
inline std::string durationText(std::int64_t nanoseconds) { return std::to_string(nanoseconds) + "ns"; }

// A moment of the run, from the start of the simulated clock: coarse steps that cover the
// adapters' start-up (a bus-master adapter is reset for seconds before it takes requests)
// and the time-outs after it, plus a fine offset that lands inside a command.
inline std::int64_t decodeMoment(ByteReader& in)
{
    static const std::int64_t fine[] = {
        0, 2 * kMicrosecondNs, 20 * kMicrosecondNs, 200 * kMicrosecondNs, 2 * kMillisecondNs, 20 * kMillisecondNs};
    std::int64_t coarse = static_cast<std::int64_t>(in.below(33)) * 250 * kMillisecondNs;
    return coarse + in.pick(fine);
}

// A short delay: from a few microseconds (no disconnection) to long enough that every
// target disconnects and every bounded wait of the drivers runs out.
inline std::int64_t decodeDelay(ByteReader& in)
{
    static const std::int64_t delays[] = {1 * kMicrosecondNs,   10 * kMicrosecondNs,  90 * kMicrosecondNs,
                                          150 * kMicrosecondNs, 900 * kMicrosecondNs, 5 * kMillisecondNs,
                                          30 * kMillisecondNs,  300 * kMillisecondNs, 2 * kSecondNs};
    return in.pick(delays);
}

}  // namespace vokfuzz
