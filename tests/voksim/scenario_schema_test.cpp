// The schema alone: what it refuses and how the refusal reads, as one line with the deepest
// place that fails. (Where the reader objects too, voksim shows the reader's message.)
#include "scenario_schema.h"

#include <gtest/gtest.h>

namespace {

// Unlike a mere part of the message, reason here is the complete text, so rewording a refusal
// means changing its case.
struct SchemaCase {
    const char* name;
    const char* document;
    std::string pointer;
    std::string reason;
};

class SchemaRefusal : public testing::TestWithParam<SchemaCase> {};

const voksim::ScenarioSchema& schema()
{
    // Built on the first call and then shared by the tests in this file, which only read it.
    static const voksim::ScenarioSchema built;
    return built;
}

TEST_P(SchemaRefusal, NamesTheDeepestPlace)
{
    try {
        // Text that is not JSON makes parse throw its own exception type, not ScenarioError, so a
        // typing slip in a case's document cannot pass for a refusal by the schema.
        schema().check(nlohmann::json::parse(GetParam().document));
        FAIL() << "accepted";
    } catch (const voksim::ScenarioError& error) {
        EXPECT_EQ(error.path(), GetParam().pointer) << error.what();
        EXPECT_EQ(error.reason(), GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SchemaRefusal,
    testing::Values(
        SchemaCase{"missingAdapters", R"({"driver": "vok520x"})", "", "missing field \"adapters\""},
        SchemaCase{"unknownTopField", R"({"driver": "vok520x", "adapters": [], "runlimit": "1s"})", "/runlimit",
                   "unknown field"},
        SchemaCase{"fieldOfAnotherFamily", R"({"driver": "vok520x", "adapters": [{"port": "0x330"}]})",
                   "/adapters/0/port", "unknown field"},
        SchemaCase{"tooManyBoards", R"({"driver": "vok7160", "adapters": [{}, {}, {}, {}, {}]})", "/adapters",
                   "more than 4 entries"},
        SchemaCase{"idOutOfRange",
                   R"({"driver": "VOK640X", "adapters": [{"devices": [{"id": 8, "type": "disk", "image": "a"}]}]})",
                   "/adapters/0/devices/0/id", "8 is out of range (at most 7)"},
        SchemaCase{
            "noBlocks",
            R"({"driver": "VOK640X", "adapters": [{"devices": [{"id": 0, "type": "disk", "image": "a", "capacityBlocks": 0}]}]})",
            "/adapters/0/devices/0/capacityBlocks", "0 is out of range (at least 1)"},
        SchemaCase{
            "busOnBusMaster",
            R"({"driver": "vok7160", "adapters": [{"devices": [{"id": 0, "type": "disk", "image": "a", "bus": {}}]}]})",
            "/adapters/0/devices/0", "this is not allowed here"},
        SchemaCase{"unknownDeviceType",
                   R"({"driver": "vok520x", "adapters": [{"devices": [{"id": 0, "type": "printer", "image": "a"}]}]})",
                   "/adapters/0/devices/0/type", "\"printer\" is not one of the values allowed here"},
        SchemaCase{"durationWithoutUnit", R"({"driver": "vok520x", "adapters": [], "runLimit": "10"})", "/runLimit",
                   "\"10\" is not a value of the form allowed here"},
        SchemaCase{"booleanForANumber", R"({"driver": "vok520x", "adapters": [], "requests": [{"length": true}]})",
                   "/requests/0/length", "a value of kind boolean is not allowed here"},
        SchemaCase{
            "cdbOfSeventeenBytes",
            R"({"driver": "vok520x", "adapters": [], "requests": [{"cdb": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}]})",
            "/requests/0/cdb", "more than 16 entries"},
        SchemaCase{"requestsWithoutAdapters", R"({"driver": "vok7160", "adapters": [], "requests": [{"target": 0}]})",
                   "/adapters", "needs at least 1 entry here"}),
    [](const testing::TestParamInfo<SchemaCase>& info) { return std::string(info.param.name); });

TEST(SchemaAcceptance, EditorsSchemaMemberIsAllowed)
{
    EXPECT_NO_THROW(schema().check(
        nlohmann::json::parse(R"({"$schema": "../scenario.schema.json", "driver": "vok520x", "adapters": []})")));
}

}  // namespace
