// Virtual time: every duration in the simulator is a count of simulated nanoseconds.
#pragma once

#include <cstdint>

namespace sim {

using SimTime = std::int64_t;

constexpr SimTime kNanosecond = 1;
constexpr SimTime kMicrosecond = 1000;
constexpr SimTime kMillisecond = 1000 * kMicrosecond;
constexpr SimTime kSecond = 1000 * kMillisecond;
constexpr SimTime kNever = INT64_MAX;

}  // namespace sim
