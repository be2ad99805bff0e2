// XXH3 from Debian's libxxhash-dev, compiled in from its header (there is no 32-bit copy of
// the library to link). This file alone is built with SSE2, which every processor the
// 32-bit simulator runs on has: the 32-bit target's default instruction set would leave
// XXH3 its scalar path, several times slower on 64 KB buffers.
#include "sim/port/data_hash.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sim::port {

std::uint64_t dataHash(std::span<const std::uint8_t> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

}  // namespace sim::port
