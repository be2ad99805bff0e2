// One validation for `check` and `run`: the file's limits, the schema, then the reader's
// own checks (what a schema cannot say), all before anything is written.
#pragma once

#include "family.h"
#include "scenario.h"
#include "scenario_schema.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace voksim {

struct ImagePlaces {
    std::filesystem::path workDirectory;  // disk and tape images
    bool anywhere = false;  // absolute paths and ".." allowed
};

struct LoadedScenario {
    Scenario scenario;
    std::unique_ptr<FamilySystem> family;
};

// Throws ScenarioError naming the place of a problem; writes nothing.
LoadedScenario loadScenario(const ScenarioSchema& schema, const nlohmann::json& document,
                            const std::filesystem::path& scenarioDirectory, const ImagePlaces& images,
                            std::optional<Build> buildOverride);
LoadedScenario loadScenarioFile(const ScenarioSchema& schema, const std::filesystem::path& file,
                                const ImagePlaces& images, std::optional<Build> buildOverride);

}  // namespace voksim
