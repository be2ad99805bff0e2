// Counts the allocations the test binary makes while a test watches (the binary's
// operator new goes through allocation_count.cpp).
#pragma once

#include <cstdint>

namespace sim::allocations {

void start();
// The allocations made since the start.
std::uint64_t counted();
void stop();

}  // namespace sim::allocations
