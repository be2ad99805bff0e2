// The runner's sampled mode, as the fuzzers use it, leaves out only the checks of our own
// tools (the schema, the 5380 life replayed byte by byte): each life must run and be judged
// exactly as in a full replay.
#include "life_runner.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<std::uint8_t> randomInput(std::mt19937& random)
{
    std::vector<std::uint8_t> input(std::uniform_int_distribution<std::size_t>(0, 600)(random));
    for (std::uint8_t& byte : input) byte = static_cast<std::uint8_t>(random());
    return input;
}

std::vector<std::string> checks(const std::vector<vokfuzz::Finding>& findings)
{
    std::vector<std::string> names;
    for (const auto& finding : findings) names.push_back(finding.check + ": " + finding.message);
    return names;
}

TEST(LifeRunner, ASampledLifeRunsAndIsJudgedAsInAFullReplay)
{
    for (voksim::Family family : {voksim::Family::V520x, voksim::Family::V7160}) {
        vokfuzz::LifeRunner full(family, voksim::Build::Host, {});
        vokfuzz::LifeRunner sampled(family, voksim::Build::Host, {});
        sampled.sampleCostlyChecks();
        std::mt19937 random(21);
        for (int i = 0; i < 24; ++i) {
            const std::vector<std::uint8_t> input = randomInput(random);
            SCOPED_TRACE(std::string(voksim::familyDriverName(family)) + " input " + std::to_string(i));
            const std::vector<std::string> fullFindings = checks(full.runInput(input));
            const std::optional<voksim::Json> fullReport = full.lastReport();
            EXPECT_EQ(checks(sampled.runInput(input)), fullFindings);
            ASSERT_EQ(sampled.lastReport().has_value(), fullReport.has_value());
            if (fullReport) EXPECT_EQ(sampled.lastReport()->dump(), fullReport->dump());
        }
    }
}

}  // namespace
