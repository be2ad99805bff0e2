// The fingerprint a completion keeps of its data buffer instead of a copy: XXH3, 64 bits.
#pragma once

#include <cstdint>
#include <span>

namespace sim::port {

std::uint64_t dataHash(std::span<const std::uint8_t> bytes);

}  // namespace sim::port
