// The scenario format as a JSON Schema (scenarios/scenario.schema.json, built into the
// program) and its enforcement: structure, kinds of values, ranges, counts and unknown
// fields. The checks a schema cannot express (an abort naming a later request, addresses
// the chosen adapter does not have, image places) are the scenario reader's.
#pragma once

#include "json_reader.h"

#include <memory>

namespace valijson {
class Schema;
}

namespace voksim {

class ScenarioSchema {
public:
    ScenarioSchema();
    ~ScenarioSchema();
    ScenarioSchema(const ScenarioSchema&) = delete;
    ScenarioSchema& operator=(const ScenarioSchema&) = delete;

    // Throws ScenarioError naming the deepest place in the document that the schema refuses.
    void check(const nlohmann::json& document) const;

private:
    std::unique_ptr<valijson::Schema> schema_;
};

// The schema's text as it is in the repository.
extern const char* const kScenarioSchemaText;

}  // namespace voksim
