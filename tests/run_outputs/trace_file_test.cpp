// The trace file at each level, as voksim writes it for a checked-in scenario: what kinds it
// holds, and the size line at the end of the run that says how big it came out.
#include "voksim_runs.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace runoutputs {
namespace {

namespace fs = std::filesystem;

TEST(TraceFile, EachLevelHoldsItsKindsAndTheSizeLineTellsItsSize)
{
    struct Case {
        const char* level;
        bool registers, signals;
    } cases[] = {{"events", false, false}, {"registers", true, false}, {"signals", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const fs::path folder = artefacts() / (std::string("trace-") + c.level);
        const fs::path trace = folder / "trace.jsonl";
        int status = 0;
        const std::string printed =
            runVoksim("vok520x/inquiry-tur-capacity", folder,
                      "--report /dev/null --trace " + shellQuoted(trace) + " --trace-level " + c.level, status);
        ASSERT_EQ(status, 0) << printed;

        std::set<std::string> kinds;
        std::size_t events = 0;
        std::istringstream lines(readFile(trace));
        for (std::string line; std::getline(lines, line); ++events)
            kinds.insert(nlohmann::json::parse(line).at("kind").get<std::string>());
        for (const char* always : {"call", "notification", "phase", "interrupt", "device"})
            EXPECT_EQ(kinds.count(always), 1u) << always;
        EXPECT_EQ(kinds.count("register-read") == 1, c.registers);
        EXPECT_EQ(kinds.count("signal") == 1, c.signals);

        // "trace: 1.2 MB, 8,431 events" (or KB, or bytes) on standard error.
        std::smatch m;
        static const std::regex sizeLine(R"(trace: ([0-9.]+) (MB|KB|bytes), ([0-9,]+) events?\n)");
        ASSERT_TRUE(std::regex_search(printed, m, sizeLine)) << printed;
        std::string count = m[3];
        count.erase(std::remove(count.begin(), count.end(), ','), count.end());
        EXPECT_EQ(std::stoull(count), events);
        const double scale = m[2] == "MB" ? 1e6 : m[2] == "KB" ? 1e3 : 1;
        EXPECT_NEAR(std::stod(m[1]) * scale, static_cast<double>(fs::file_size(trace)), scale * 0.05 + 0.5);
    }
}

TEST(TraceFile, ATraceLevelWithoutATraceIsRefused)
{
    int status = 0;
    const std::string printed =
        runVoksim("vok520x/inquiry-tur-capacity", artefacts() / "trace-level-alone", "--trace-level signals", status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(printed.find("--trace-level requires --trace"), std::string::npos) << printed;
}

}  // namespace
}  // namespace runoutputs
