// Reading a scenario's text: what is refused before any value is looked at, and the place each
// refusal names.
#include "scenario_document.h"

#include <gtest/gtest.h>

namespace {

// pointer is a JSON pointer to the refused place; an empty one means the whole document.
struct RefusedText {
    const char* name;
    std::string text;
    std::string pointer;
    std::string reason;  // a part of the message
};

class ScenarioText : public testing::TestWithParam<RefusedText> {};

TEST_P(ScenarioText, IsRefusedAtItsPlace)
{
    // Only a ScenarioError counts as a refusal. Another exception type leaves the test body and
    // GoogleTest reports it as a failure.
    try {
        voksim::parseScenarioText(GetParam().text);
        FAIL() << "accepted";
    } catch (const voksim::ScenarioError& error) {
        EXPECT_EQ(error.path(), GetParam().pointer);
        EXPECT_NE(error.reason().find(GetParam().reason), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ScenarioText,
    testing::Values(
        RefusedText{"duplicateTopKey", R"({"driver": "a", "driver": "b"})", "/driver", "given twice"},
        RefusedText{"duplicateKeyInThirdElement",
                    R"({"requests": [{"lun": 0}, {"lun": 1}, {"target": 1, "lun": 2, "target": 3}]})",
                    "/requests/2/target", "given twice"},
        RefusedText{"sameKeyInTwoObjectsThenOverflow", R"({"a": {"x": 1}, "b": {"x": 1}, "c": [1, 2, 1e999]})", "/c/2",
                    "too large"},
        RefusedText{"overflowAsFirstElement", R"({"c": [1e999]})", "/c/0", "too large"},
        RefusedText{"missingCommaAfterObject", R"({"requests": [{"lun": 0} {"lun": 1}]})", "/requests/1",
                    "not valid JSON"},
        RefusedText{"keyWithSlash", R"({"a/b~c": 1, "a/b~c": 2})", "/a~1b~0c", "given twice"},
        RefusedText{"numberTooLarge", R"({"runLimit": 1e400})", "/runLimit", "too large"},
        RefusedText{"negativeNumberTooLarge", R"({"adapters": [{"slot": -1e400}]})", "/adapters/0/slot", "too large"},
        RefusedText{"nestedTooDeep", "{\"a\":" + std::string(40, '[') + std::string(40, ']') + "}",
                    "/a/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0", "nested deeper than 32"},
        RefusedText{"invalidUtf8", "{\"name\": \"\xFF\"}", "/name", "\\xFF"},
        RefusedText{"truncated", R"({"adapters": [ {"id": )", "/adapters/0/id", "not valid JSON"},
        RefusedText{"tooLarge", std::string(voksim::kMaxScenarioBytes + 1, ' '), "", "larger than 8 MB"}),
    [](const testing::TestParamInfo<RefusedText>& info) { return std::string(info.param.name); });

TEST(ScenarioText, NestingUpToTheLimitIsRead)
{
    const std::size_t inner = voksim::kMaxScenarioNesting - 1;
    const nlohmann::json document =
        voksim::parseScenarioText("{\"a\":" + std::string(inner, '[') + std::string(inner, ']') + "}");
    EXPECT_TRUE(document["a"].is_array());
}

}  // namespace
