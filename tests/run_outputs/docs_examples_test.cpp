// The examples of docs/scenarios.md are checked-in scenarios and pieces of their checked-in
// reports: each JSON example names, in the comment line above it, the file it stands for, and
// must equal it (a scenario) or the request it shows (a report); each message example is the
// expected message of a checked-in broken scenario.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = RUN_OUTPUTS_SOURCE_DIR;

std::string readFile(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Example {
    std::string marker;  // the comment line above the example
    std::string json;
};

// Blocks fenced with ```<fence>, each with the line above it.
std::vector<Example> examples(const std::string& page, const std::string& fence)
{
    std::vector<Example> examples;
    std::istringstream in(page);
    std::string line, previous, block;
    bool inside = false;
    Example current;
    while (std::getline(in, line)) {
        if (!inside && line == "```" + fence) {
            inside = true;
            current = {previous, ""};
        } else if (inside && line == "```") {
            inside = false;
            examples.push_back(current);
        } else if (inside) {
            current.json += line + "\n";
        }
        previous = line;
    }
    return examples;
}

TEST(DocsExamples, EveryJsonExampleIsACheckedInScenarioOrAPieceOfItsReport)
{
    const std::vector<Example> json = examples(readFile(kSource / "docs" / "scenarios.md"), "json");
    ASSERT_GE(json.size(), 3u);
    static const std::regex scenario(R"(<!-- scenario: (\S+) -->)");
    static const std::regex request(R"(<!-- request (\d+) of: (\S+) -->)");
    for (const Example& example : json) {
        SCOPED_TRACE(example.marker);
        const nlohmann::json shown = nlohmann::json::parse(example.json);
        std::smatch m;
        if (std::regex_match(example.marker, m, scenario)) {
            ASSERT_TRUE(fs::exists(kSource / m[1].str()));
            EXPECT_EQ(shown, nlohmann::json::parse(readFile(kSource / m[1].str())));
        } else if (std::regex_match(example.marker, m, request)) {
            ASSERT_TRUE(fs::exists(kSource / m[2].str()));
            const nlohmann::json report = nlohmann::json::parse(readFile(kSource / m[2].str()));
            EXPECT_EQ(shown, report.at("requests").at(std::stoul(m[1].str())));
        } else {
            ADD_FAILURE() << "a JSON example that names no checked-in file";
        }
    }
}

TEST(DocsExamples, TheRefusalMessagesShownAreThoseOfCheckedInBrokenScenarios)
{
    std::set<std::string> expected;
    for (const auto& entry : fs::directory_iterator(kSource / "scenarios" / "broken")) {
        if (entry.path().extension() != ".expected-error") continue;
        std::string text = readFile(entry.path());
        while (!text.empty() && text.back() == '\n') text.pop_back();
        expected.insert(text);
    }
    std::size_t shown = 0;
    for (const Example& example : examples(readFile(kSource / "docs" / "scenarios.md"), "")) {
        if (example.marker != "<!-- messages of: scenarios/broken -->") continue;
        std::istringstream lines(example.json);
        for (std::string line; std::getline(lines, line); ++shown) EXPECT_EQ(expected.count(line), 1u) << line;
    }
    EXPECT_GT(shown, 0u);
}

}  // namespace
