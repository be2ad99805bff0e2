// The body of each driver's fuzz target: one input, one life on the host build, and an
// abort on the first finding, so that libFuzzer keeps the input.
#pragma once

#include "scenario.h"

#include <cstddef>
#include <cstdint>

namespace vokfuzz {

int fuzzLife(voksim::Family family, const std::uint8_t* data, std::size_t size);

}  // namespace vokfuzz
