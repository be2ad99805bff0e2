#pragma once
// Virtual time used by the device models. Models never sleep: every delay
// is reported as a duration in nanoseconds of virtual time.
#include <cstdint>

namespace sim { using SimTime = std::int64_t; }
