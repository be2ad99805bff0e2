// XXH3 from Debian's libxxhash-dev, compiled in from its header (there is no 32-bit copy of
// the library to link): data_hash_sse2.cpp and data_hash_avx2.cpp build it for the two
// instruction sets, and the first hash picks the wider one the processor has. Every
// processor the 32-bit simulator runs on has SSE2; without it XXH3 would take its scalar
// path, several times slower on 64 KB buffers. Both give the same hash: XXH3 is defined
// independently of how it is computed.
#include "sim/port/data_hash.h"

namespace sim::port {

std::uint64_t dataHash(std::span<const std::uint8_t> bytes)
{
    static const auto hash = __builtin_cpu_supports("avx2") ? dataHashAvx2 : dataHashSse2;
    return hash(bytes.data(), bytes.size());
}

}  // namespace sim::port
