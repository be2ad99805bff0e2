#include "scenario_loader.h"

#include "scenario_document.h"

namespace voksim {

LoadedScenario loadScenario(const ScenarioSchema& schema, const nlohmann::json& document,
                            const std::filesystem::path& scenarioDirectory, const ImagePlaces& images,
                            std::optional<Build> buildOverride)
{
    std::optional<ScenarioError> refused;
    try {
        schema.check(document);
    } catch (const ScenarioError& error) {
        refused = error;
    }
    // The reader runs on a refused document too: where both object, its message is the more
    // precise one (it knows the field's meaning); the schema's refusal stands either way.
    LoadedScenario loaded;
    loaded.scenario = readScenario(document, scenarioDirectory, images.workDirectory, buildOverride, images.anywhere);
    loaded.family = readFamily(loaded.scenario);
    if (refused) throw *refused;
    return loaded;
}

LoadedScenario loadScenarioFile(const ScenarioSchema& schema, const std::filesystem::path& file,
                                const ImagePlaces& images, std::optional<Build> buildOverride)
{
    return loadScenario(schema, readScenarioDocument(file), file.parent_path(), images, buildOverride);
}

}  // namespace voksim
