// The schema and the reader hold every numeric field to the same range and the same form. The
// test walks each every-field scenario and, at every number (or duration) in it, finds the
// bounds the schema gives that field; then it puts the bounds and the values just outside them
// there and asks the schema and the reader apart: at a bound both must accept, outside it both
// must refuse. Durations are probed in every unit too ("1000000s" and "1000001s"), and every
// integer written with a fraction or an exponent ("4096.0", "4096e0") must be refused by both.
// A range changed in one of them and not the other fails here, naming the field.
#include "family.h"
#include "scenario.h"
#include "scenario_document.h"
#include "scenario_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

const std::filesystem::path kExamples = VOKSIM_EVERY_FIELD_DIR;
const char* const kDrivers[] = {"vok520x", "VOK640X", "vok7160"};

struct Bounds {
    std::optional<std::int64_t> minimum, maximum;
};

const json& resolved(const json& schema, const json& node)
{
    if (!node.is_object() || !node.contains("$ref")) return node;
    const std::string ref = node["$ref"].get<std::string>();  // "#/definitions/name"
    return resolved(schema, schema.at(json::json_pointer(ref.substr(1))));
}

// The schema nodes a value at `pointer` is checked against (every branch of allOf / anyOf).
// The schema's only conditions are on the driver ("if": {"properties": {"driver": {"const": ...}}}).
struct Walk {
    const json& schema;
    const std::string& driver;
    const std::vector<std::string>& tokens;
};

void nodesAt(const Walk& walk, const json& node, std::size_t at, std::vector<const json*>& found)
{
    const json& schema = walk.schema;
    const std::vector<std::string>& tokens = walk.tokens;
    const json& here = resolved(schema, node);
    if (!here.is_object()) return;
    for (const char* combined : {"allOf", "anyOf", "oneOf"}) {
        if (here.contains(combined)) {
            for (const json& branch : here[combined]) nodesAt(walk, branch, at, found);
        }
    }
    if (here.contains("if") && here.contains("then") &&
        here["if"].value("/properties/driver/const"_json_pointer, std::string()) == walk.driver) {
        nodesAt(walk, here["then"], at, found);
    }
    if (at == tokens.size()) {
        found.push_back(&here);
        return;
    }
    if (here.contains("properties") && here["properties"].contains(tokens[at])) {
        nodesAt(walk, here["properties"][tokens[at]], at + 1, found);
    }
    if (here.contains("items") && !tokens[at].empty() && std::isdigit(static_cast<unsigned char>(tokens[at][0]))) {
        nodesAt(walk, here["items"], at + 1, found);
    }
}

// The integer bounds the schema gives the value at `pointer`, when it gives any; `listed` tells
// whether it names the value in a list instead (an enum of port addresses), `duration` whether
// it also takes a duration string.
std::optional<Bounds> integerBounds(const json& schema, const std::string& driver, const json::json_pointer& pointer,
                                    bool& listed, bool& duration)
{
    std::vector<std::string> tokens;
    for (json::json_pointer p = pointer; !p.empty(); p = p.parent_pointer()) tokens.insert(tokens.begin(), p.back());
    std::vector<const json*> nodes;
    nodesAt(Walk{schema, driver, tokens}, schema, 0, nodes);
    std::optional<Bounds> bounds;
    listed = false;
    duration = false;
    for (const json* node : nodes) {
        listed = listed || node->contains("enum");
        if (node->value("type", "") == "string" && node->contains("pattern")) {
            duration = duration || std::regex_search("1ms", std::regex((*node)["pattern"].get<std::string>()));
        }
        if (node->value("type", "") != "integer") continue;
        if (!bounds) bounds.emplace();
        if (node->contains("minimum"))
            bounds->minimum = std::min(bounds->minimum.value_or(INT64_MAX), (*node)["minimum"].get<std::int64_t>());
        if (node->contains("maximum"))
            bounds->maximum = std::max(bounds->maximum.value_or(INT64_MIN), (*node)["maximum"].get<std::int64_t>());
    }
    return bounds;
}

bool schemaAccepts(const voksim::ScenarioSchema& schema, const json& document)
{
    try {
        schema.check(document);
        return true;
    } catch (const voksim::ScenarioError&) {
        return false;
    }
}

bool readerAccepts(const json& document, std::string& refusal)
{
    try {
        voksim::Scenario scenario = voksim::readScenario(document, kExamples, "/nonexistent/voksim-work", std::nullopt);
        voksim::readFamily(scenario);
        return true;
    } catch (const voksim::ScenarioError& error) {
        refusal = error.what();
        return false;
    }
}

// The numbers of a document, and the durations written with a unit ("100ns"), which may be
// numbers of microseconds too.
void numberPointers(const json& node, const json::json_pointer& at, std::vector<json::json_pointer>& found)
{
    static const std::regex duration("[0-9]+(ns|us|ms|s)");
    if (node.is_number_integer() || (node.is_string() && std::regex_match(node.get<std::string>(), duration)))
        found.push_back(at);
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) numberPointers(value, at / key, found);
    } else if (node.is_array()) {
        for (std::size_t i = 0; i < node.size(); ++i) numberPointers(node[i], at / i, found);
    }
}

// Numbers whose range depends on the rest of the scenario, which a schema cannot say: the
// reader may refuse them inside the schema's range, but never accept them outside it.
bool rangeDependsOnTheScenario(const json::json_pointer& pointer)
{
    static const char* const fields[] = {
        "adapter",  // a request's adapter: one that the scenario has
        "abort",
        "after",  // the request named: an earlier one
        "at",
        "runLimit",  // a request is issued within the run's limit
        "whileOutstanding",  // likewise
        "length",  // at least the bytes of the request's data
        "id",  // a device's id: not the adapter's own, not another device's
        "scsiId",  // the adapter's own id: not a device's
    };
    return std::find(std::begin(fields), std::end(fields), pointer.back()) != std::end(fields);
}

struct Probe {
    json value;
    bool inside;  // the schema's bounds hold it
};

// A whole number in the form a schema-unaware writer might use: with a fraction or an exponent.
std::vector<Probe> writtenAsFractions(std::int64_t value)
{
    return {{json::parse(std::to_string(value) + ".0"), false}, {json::parse(std::to_string(value) + "e0"), false}};
}

// The bounds of a duration field (given in microseconds) in each unit, with the nanoseconds
// the reader counts in.
std::vector<Probe> durationStrings(const Bounds& bounds)
{
    std::vector<Probe> probes;
    if (bounds.maximum) {
        const std::int64_t maximumNs = *bounds.maximum * 1000;
        for (const auto& [unit, scale] :
             {std::pair{"ns", 1LL}, {"us", 1000LL}, {"ms", 1000000LL}, {"s", 1000000000LL}}) {
            probes.push_back({std::to_string(maximumNs / scale) + unit, true});
            probes.push_back({std::to_string(maximumNs / scale + 1) + unit, false});
        }
    }
    const bool positive = bounds.minimum && *bounds.minimum > 0;
    probes.push_back({"0s", !positive});
    probes.push_back({"1ns", true});
    probes.push_back({std::string(24, '0') + "1s", true});  // leading zeros do not change the value
    return probes;
}

TEST(SchemaAndReader, HoldEveryNumberToTheSameRange)
{
    const voksim::ScenarioSchema checker;
    const json schema = json::parse(voksim::kScenarioSchemaText);
    std::size_t probed = 0;
    for (const char* driver : kDrivers) {
        const json example = voksim::readScenarioDocument(kExamples / (std::string(driver) + ".json"));
        std::vector<json::json_pointer> numbers;
        numberPointers(example, json::json_pointer(), numbers);
        for (const json::json_pointer& pointer : numbers) {
            bool listed = false;
            bool duration = false;
            const std::optional<Bounds> bounds = integerBounds(schema, driver, pointer, listed, duration);
            if (!bounds && listed) continue;
            ASSERT_TRUE(bounds) << driver << " " << pointer.to_string()
                                << ": the schema gives this number no integer type";
            std::vector<Probe> probes;
            for (const auto& [bound, outside] : {std::pair{bounds->minimum, -1}, {bounds->maximum, +1}}) {
                if (!bound) continue;
                probes.push_back({*bound, true});
                probes.push_back({*bound + outside, false});
                for (Probe& fraction : writtenAsFractions(*bound)) probes.push_back(std::move(fraction));
            }
            if (duration) {
                for (Probe& text : durationStrings(*bounds)) probes.push_back(std::move(text));
            }
            for (const auto& [value, inside] : probes) {
                json document = example;
                document[pointer] = value;
                std::string refusal;
                const bool reader = readerAccepts(document, refusal);
                EXPECT_EQ(schemaAccepts(checker, document), inside)
                    << driver << " " << pointer.to_string() << " = " << value.dump();
                if (inside && rangeDependsOnTheScenario(pointer)) continue;
                EXPECT_EQ(reader, inside) << driver << " " << pointer.to_string() << " = " << value.dump()
                                          << ": the schema " << (inside ? "accepts" : "refuses") << " it, the reader "
                                          << (reader ? "accepts it" : "refuses it: " + refusal);
                ++probed;
            }
        }
    }
    // Every example has numbers; none probed would mean the walk found no field at all.
    EXPECT_GT(probed, 100u);
}

// A machine without a board is a discovery run; a request on it has nowhere to go, whether it
// names adapter 0 or leaves the adapter to its default.
TEST(SchemaAndReader, AgreeOnAMachineWithoutAdapters)
{
    const voksim::ScenarioSchema checker;
    const struct {
        const char* document;
        bool accepted;
    } cases[] = {
        {R"({"driver": "vok520x", "adapters": []})", true},
        {R"({"driver": "VOK640X", "adapters": [], "requests": []})", true},
        {R"({"driver": "vok7160", "adapters": [], "requests": [{"target": 0, "cdb": "00 00 00 00 00 00"}]})", false},
        {R"({"driver": "vok7160", "adapters": [], "requests": [{"adapter": 0, "target": 0, "cdb": "00 00 00 00 00 00"}]})",
         false},
        {R"({"driver": "vok7160", "adapters": [{}], "requests": [{"target": 0, "cdb": "00 00 00 00 00 00"}]})", true},
    };
    for (const auto& c : cases) {
        const json document = json::parse(c.document);
        std::string refusal;
        EXPECT_EQ(schemaAccepts(checker, document), c.accepted) << c.document;
        EXPECT_EQ(readerAccepts(document, refusal), c.accepted) << c.document << ": " << refusal;
    }
}

}  // namespace
