// The fingerprint a completion keeps of its data buffer instead of a copy: XXH3, 64 bits,
// from Debian's libxxhash-dev, compiled in from its header so that the 32-bit build needs no
// 32-bit copy of the library.
#pragma once

#include <cstdint>
#include <span>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sim::port {

inline std::uint64_t dataHash(std::span<const std::uint8_t> bytes)
{
    return XXH3_64bits(bytes.data(), bytes.size());
}

}  // namespace sim::port
