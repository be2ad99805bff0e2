// Turns a fuzz input into a life: a scenario document of the same form `voksim run` reads,
// with the adapters and their faults, the devices behind them, the port driver's
// variations and the requests the class drivers send. Every input decodes to a scenario
// voksim accepts; writing the document out gives the reproducer of what the input found.
#pragma once

#include "scenario.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>

namespace vokfuzz {

nlohmann::json decodeLife(voksim::Family family, std::span<const std::uint8_t> input);

}  // namespace vokfuzz
