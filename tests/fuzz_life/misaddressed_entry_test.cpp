// What a board that posts an entry under another CCB's address draws: the request that CCB
// belongs to is completed while the board still works on it, and the board's later writes
// into its extension are not the driver's doing.
#include "life_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

bool hasCheck(const std::vector<vokfuzz::Finding>& findings, const std::string& check)
{
    return std::any_of(findings.begin(), findings.end(), [&](const vokfuzz::Finding& f) { return f.check == check; });
}

// The life keeps a write of the board into a completed request's extension; judged against
// the same life without the garbled entry's address, the write is a finding again.
TEST(MisaddressedEntry, TheBoardsWritesAfterItAreNotHeldAgainstTheDriver)
{
    std::ifstream in(std::string(VOK_FOUND_LIVES) + "/vok7160-misaddressed-entry.json");
    ASSERT_TRUE(in);
    const nlohmann::json life = nlohmann::json::parse(in);
    vokfuzz::LifeRunner runner(voksim::Family::V7160, voksim::Build::Host, {});
    const std::vector<vokfuzz::Finding> findings = runner.run(life);
    ASSERT_TRUE(runner.lastReport().has_value());
    for (const vokfuzz::Finding& finding : findings) ADD_FAILURE() << finding.check << ": " << finding.message;
    const nlohmann::ordered_json& report = *runner.lastReport();
    const auto& violations = report["violations"];
    ASSERT_TRUE(std::any_of(violations.begin(), violations.end(), [](const nlohmann::ordered_json& v) {
        return v["check"] == "write-after-completion" &&
               v["message"].get<std::string>().find("the SRB extension of request") == 0;
    })) << "the misaddressed entry no longer completes a request the board still holds";

    nlohmann::json noAddress = life;
    for (auto& entry : noAddress["adapters"][0]["faults"]["garbledEntries"]) entry.erase("address");
    EXPECT_TRUE(hasCheck(vokfuzz::lifeFindings(noAddress, report), "write-after-completion"));
}

}  // namespace
