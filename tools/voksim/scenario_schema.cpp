/*
 * Compiles the built-in schema text when a ScenarioSchema is constructed and then holds documents
 * to it with valijson. A refused document leaves a queue of errors, some of which only sum up
 * others; check drains the queue, keeps the single most useful error and throws it reworded by
 * explain. Both the ranking and the rewording match phrases in valijson's English descriptions, so
 * they depend on that library's wording. A description that matches no phrase still gives a
 * refusal, with the library's own text.
 */
#include "scenario_schema.h"

#include "printable_text.h"

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

#include <cmath>
#include <regex>

namespace voksim {

namespace {

// One valijson error, with its place already turned into a JSON pointer.
struct SchemaError {
    std::string pointer;
    std::string description;
};

// valijson names a place as ["<root>", "[adapters]", "[0]", ...].
std::string pointerOf(const std::vector<std::string>& context)
{
    std::string pointer;
    for (const std::string& part : context) {
        // The size test comes first because front() and back() are undefined on an empty string.
        // "<root>" has no square brackets and is skipped, so ["<root>", "[adapters]", "[0]"] gives
        // "/adapters/0", and the root alone gives the empty pointer, which means the whole
        // document.
        if (part.size() >= 2 && part.front() == '[' && part.back() == ']')
            pointer += "/" + pointerToken(part.substr(1, part.size() - 2));
    }
    return pointer;
}

// The errors valijson adds for a compound constraint repeat what their parts said.
bool isSummary(const std::string& description)
{
    return description.rfind("Failed to validate", 0) == 0 ||
           description.rfind("Failed to match against any child", 0) == 0;
}

// Type errors come from the branches of an anyOf that did not apply to this kind of value;
// what the other branches say is the better reason.
int preference(const std::string& description)
{
    // Higher is better: 0 for a summary, 1 for a type error, 2 for the rest. check uses the rank
    // only between errors of equal depth.
    if (isSummary(description)) return 0;
    if (description.rfind("Value type not permitted", 0) == 0) return 1;
    return 2;
}

// The refused value as messages show it. Objects and arrays are named by kind only, as "the
// object" or "the array", which keeps their contents out of the message. The pointer must resolve
// in the document, since at() throws otherwise.
std::string valueText(const nlohmann::json& document, const std::string& pointer)
{
    const nlohmann::json& value = document.at(nlohmann::json::json_pointer(pointer));
    if (value.is_string()) return quotedValue(value.get<std::string>());
    if (value.is_structured()) return std::string("the ") + value.type_name();
    return shortened(value.dump(), kQuotedValueLimit);
}

std::string numberIn(const std::string& description)
{
    static const std::regex number(R"(([0-9]+)(\.[0-9]+)?)");
    std::smatch match;
    return std::regex_search(description, match, number) ? match[1].str() : "?";
}

std::string quotedNameIn(const std::string& description)
{
    // The last ": '" is tried first because a description can quote schema keywords before it
    // reaches the property's name. Without one, the first quoted word starts the name. The end is
    // the last quote in the text, so an apostrophe inside a name does not cut it short.
    std::size_t open = description.rfind(": '");
    if (open == std::string::npos) open = description.find(" '");
    std::size_t close = description.rfind('\'');
    if (open == std::string::npos || close == std::string::npos || close <= open) return "";
    std::size_t start = description.find('\'', open) + 1;
    return description.substr(start, close - start);
}

// The order of the tests matters, since several phrases contain or resemble one another; the
// narrower test has to stand before the wider one.
ScenarioError explain(const nlohmann::json& document, const SchemaError& error)
{
    const std::string& d = error.description;
    const std::string& at = error.pointer;
    if (d.find("could not be validated using 'properties' or 'additionalProperties'") != std::string::npos) {
        std::string name = quotedNameIn(d);
        // The error's place is the enclosing object, so the name is appended to point at the field
        // itself: "/adapters/0" with "foo" becomes "/adapters/0/foo".
        return ScenarioError(at + "/" + pointerToken(name), "unknown field");
    }
    if (d.rfind("Missing required property", 0) == 0)
        return ScenarioError(at, "missing field \"" + quotedNameIn(d) + "\"");
    const std::string value = valueText(document, at);
    if (d.find("less than or equal to") != std::string::npos)
        return ScenarioError(at, value + " is out of range (at most " + numberIn(d) + ")");
    if (d.find("greater than or equal to") != std::string::npos)
        return ScenarioError(at, value + " is out of range (at least " + numberIn(d) + ")");
    if (d.find("enum values") != std::string::npos || d.find("'const'") != std::string::npos) {
        return ScenarioError(at, value + " is not one of the values allowed here");
    }
    if (d.find("'pattern'") != std::string::npos)
        return ScenarioError(at, value + " is not a value of the form allowed here");
    // Must come before the plain "no more than" test further down, which takes the limit to be a
    // string length.
    if (d.find("no more than") != std::string::npos && d.find("element") != std::string::npos) {
        return ScenarioError(at, "more than " + numberIn(d) + " entries");
    }
    if (d.find("no fewer than") != std::string::npos && d.find("element") != std::string::npos) {
        return ScenarioError(at,
                             "needs at least " + numberIn(d) + (numberIn(d) == "1" ? " entry here" : " entries here"));
    }
    if (d.find("no more than") != std::string::npos)
        return ScenarioError(at, value + " is longer than " + numberIn(d) + " characters");
    if (d.find("no less than") != std::string::npos)
        return ScenarioError(at, value + " is shorter than " + numberIn(d) + " characters");
    // Reached only when check found nothing better than a type error at the deepest place.
    if (d.rfind("Value type not permitted", 0) == 0) {
        return ScenarioError(at, std::string("a value of kind ") +
                                     document.at(nlohmann::json::json_pointer(at)).type_name() +
                                     " is not allowed here");
    }
    if (d.find("'not'") != std::string::npos) return ScenarioError(at, "this is not allowed here");
    return ScenarioError(at, "refused by the scenario schema: " + shortened(d, kQuotedValueLimit));
}

}  // namespace

ScenarioSchema::ScenarioSchema() : schema_(std::make_unique<valijson::Schema>())
{
    // The adapter refers to this document rather than copying it, so it has to stay alive until
    // populateSchema returns. Schema text that is not valid JSON makes the constructor throw the
    // parser's exception, not a ScenarioError.
    const nlohmann::json text = nlohmann::json::parse(kScenarioSchemaText);
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::adapters::NlohmannJsonAdapter adapter(text);
    parser.populateSchema(adapter, *schema_);
}

// Defined here because the header only declares valijson::Schema, and unique_ptr needs the
// complete type to delete it.
ScenarioSchema::~ScenarioSchema() = default;

void ScenarioSchema::check(const nlohmann::json& document) const
{
    // Strong types means no conversion between kinds: the string "5" does not pass as the number
    // 5.
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter adapter(document);
    if (validator.validate(*schema_, adapter, &results)) return;
    // The deepest place is the most precise; among its errors, the most telling one.
    std::optional<SchemaError> best;
    std::size_t bestDepth = 0;
    int bestPreference = -1;
    valijson::ValidationResults::Error error;
    while (results.popError(error)) {
        const std::size_t depth = error.context.size();
        const int rank = preference(error.description);
        // Depth decides first and rank second; on a full tie the earlier error stays. With a
        // summary at depth 1, a type error at depth 3 and a range error at depth 3, the range
        // error wins.
        if (!best || depth > bestDepth || (depth == bestDepth && rank > bestPreference)) {
            best = SchemaError{pointerOf(error.context), error.description};
            bestDepth = depth;
            bestPreference = rank;
        }
    }
    throw explain(document, *best);
}

}  // namespace voksim
