// The fingerprint a completion keeps of its data buffer instead of a copy: XXH3, 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim::port {

std::uint64_t dataHash(std::span<const std::uint8_t> bytes);

// The two builds dataHash() picks from by the processor (data_hash.cpp); the same hash.
std::uint64_t dataHashSse2(const std::uint8_t* bytes, std::size_t length);
std::uint64_t dataHashAvx2(const std::uint8_t* bytes, std::size_t length);

}  // namespace sim::port
