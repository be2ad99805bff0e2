// Turns a fuzz input into a life: a scenario document of the same form `voksim run` reads,
// with the adapters and their faults, the devices behind them, the port driver's
// variations and the requests the class drivers send. Every input decodes to a scenario
// voksim accepts; writing the document out gives the reproducer of what the input found.
#pragma once

#include "scenario.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <span>

namespace vokfuzz {

// The CD-ROM image every CD-ROM of a life reads, in the life's folder: a scenario names it
// and the runner (or whoever replays the scenario) puts it there (writeCdRomImage).
inline constexpr const char* kCdRomImage = "life-cd.iso";

nlohmann::json decodeLife(voksim::Family family, std::span<const std::uint8_t> input);

// Writes the CD-ROM image a life's CD-ROMs read into `folder`.
void writeCdRomImage(const std::filesystem::path& folder);

}  // namespace vokfuzz
