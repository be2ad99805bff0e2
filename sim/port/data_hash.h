// The fingerprint a completion keeps of its data buffer instead of a copy: FNV-1a, 64 bits.
#pragma once

#include <cstdint>
#include <span>

namespace sim::port {

constexpr std::uint64_t kEmptyDataHash = 0xcbf29ce484222325ull;

// Continues `hash` over `bytes`, so that a buffer may be hashed in pieces.
inline std::uint64_t dataHash(std::span<const std::uint8_t> bytes, std::uint64_t hash = kEmptyDataHash)
{
    for (std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace sim::port
