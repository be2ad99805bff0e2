// XXH3 built for SSE2, the build data_hash.cpp takes where the processor lacks AVX2.
// Only the integer headers: an inline function of a C++ header built here, for this
// instruction set, could be the copy the linker keeps for every other caller.
#include <cstddef>
#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sim::port {

std::uint64_t dataHashSse2(const std::uint8_t* bytes, std::size_t length) { return XXH3_64bits(bytes, length); }

}  // namespace sim::port
