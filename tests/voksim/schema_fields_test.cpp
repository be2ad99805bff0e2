// The schema and the reader list the same fields: every field the schema allows appears in one
// of the every-field scenarios, and those scenarios load (the reader refuses a field it does
// not read). A field added to one list and not the other fails here.
#include "scenario_document.h"
#include "scenario_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

const std::filesystem::path kExamples = VOKSIM_EVERY_FIELD_DIR;
const char* const kDrivers[] = {"vok520x", "VOK640X", "vok7160"};

void collectSchemaFields(const nlohmann::json& node, std::set<std::string>& fields)
{
    if (node.is_object()) {
        if (auto properties = node.find("properties"); properties != node.end() && properties->is_object()) {
            for (auto it = properties->begin(); it != properties->end(); ++it) fields.insert(it.key());
        }
        for (const auto& [key, value] : node.items()) collectSchemaFields(value, fields);
    } else if (node.is_array()) {
        for (const nlohmann::json& item : node) collectSchemaFields(item, fields);
    }
}

void collectKeys(const nlohmann::json& node, std::set<std::string>& keys)
{
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) {
            keys.insert(key);
            collectKeys(value, keys);
        }
    } else if (node.is_array()) {
        for (const nlohmann::json& item : node) collectKeys(item, keys);
    }
}

TEST(SchemaAndReader, EveryFieldScenarioLoads)
{
    const voksim::ScenarioSchema schema;
    for (const char* driver : kDrivers) {
        const std::filesystem::path file = kExamples / (std::string(driver) + ".json");
        EXPECT_NO_THROW(voksim::loadScenarioFile(schema, file, {"/nonexistent/voksim-work", false}, std::nullopt))
            << file;
    }
}

TEST(SchemaAndReader, EverySchemaFieldIsInAnEveryFieldScenario)
{
    std::set<std::string> fields;
    collectSchemaFields(nlohmann::json::parse(voksim::kScenarioSchemaText), fields);
    std::set<std::string> used;
    for (const char* driver : kDrivers)
        collectKeys(voksim::readScenarioDocument(kExamples / (std::string(driver) + ".json")), used);
    for (const std::string& field : fields)
        EXPECT_TRUE(used.count(field)) << "\"" << field << "\" is in the schema but in no every-field scenario";
}

}  // namespace
