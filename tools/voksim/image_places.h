// Where a scenario's images may be: disk and tape images (written) inside the work folder
// unless the user allows more, and never onto something that is not an image file (a folder,
// /dev/null, /dev/full); CD-ROM images (only read) beside the scenario, existing and holding
// at least one block.
#pragma once

#include "json_reader.h"

#include <filesystem>

namespace voksim {

// Throw ScenarioError at the value's place.
std::filesystem::path writableImagePath(const JsonValue& value, const std::filesystem::path& workDirectory, bool anywhere);
std::filesystem::path cdRomImagePath(const JsonValue& value, const std::filesystem::path& scenarioDirectory);

}  // namespace voksim
