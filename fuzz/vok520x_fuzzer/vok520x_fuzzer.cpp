// libFuzzer target: lives of requests against vok520x (host build) on misbehaving hardware
// and under every port-driver variation, checked after each life.
#include "life_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vokfuzz::fuzzLife(voksim::Family::V520x, data, size);
}
