// The fingerprint a completion keeps of its data buffer instead of a copy: FNV-1a, 64 bits.
#pragma once

#include <cstdint>
#include <span>

namespace sim::port {

constexpr std::uint64_t kEmptyDataHash = 0xcbf29ce484222325ull;

// Continues `hash` over `bytes`, so that a buffer may be hashed in pieces.
inline std::uint64_t dataHash(std::span<const std::uint8_t> bytes, std::uint64_t hash = kEmptyDataHash)
{
    // The FNV prime is 2^40 + 0x1b3, so each step's product is hash * 0x1b3 plus the low
    // word shifted up by 40: one 32x32 multiply and one short one on this 32-bit target,
    // where the compiler would do a full 64-bit multiply.
    auto low = static_cast<std::uint32_t>(hash);
    auto high = static_cast<std::uint32_t>(hash >> 32);
    for (std::uint8_t byte : bytes) {
        low ^= byte;
        const std::uint64_t product = std::uint64_t{low} * 0x1b3u;
        high = high * 0x1b3u + (low << 8) + static_cast<std::uint32_t>(product >> 32);
        low = static_cast<std::uint32_t>(product);
    }
    return (std::uint64_t{high} << 32) | low;
}

}  // namespace sim::port
