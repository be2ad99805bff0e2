// libFuzzer target: lives of requests against vok7160 (host build) on misbehaving hardware
// and under every port-driver variation, checked after each life.
#include "life_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vokfuzz::fuzzLife(voksim::Family::V7160, data, size);
}
