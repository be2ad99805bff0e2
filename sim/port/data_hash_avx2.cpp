// XXH3 built for AVX2 (data_hash.cpp picks it when the processor has it).
// Only the integer headers: an inline function of a C++ header built here, for this
// instruction set, could be the copy the linker keeps for every other caller.
#include <cstddef>
#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sim::port {

std::uint64_t dataHashAvx2(const std::uint8_t* bytes, std::size_t length) { return XXH3_64bits(bytes, length); }

}  // namespace sim::port
