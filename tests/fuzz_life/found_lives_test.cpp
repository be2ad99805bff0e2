// Lives the fuzzers found a fault with, kept as the decoded life (not the input, so that a
// change of the decoder does not turn them into other lives): each runs clean on today's
// driver, and each is a life in which the fault shows when it is put back.
#include "life_runner.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

struct FoundLife {
    voksim::Family family;
    const char* file;
    const char* fault;  // the patch in fuzz/known-faults/ that puts the fault back
};

TEST(FoundLives, EachRunsCleanOnTodaysDriver)
{
    const FoundLife lives[] = {
        {voksim::Family::V640x, "VOK640X-abort-answered-late.json", "VOK640X-incoming-always-first-entry"},
        {voksim::Family::V7160, "vok7160-abort-answered-after-completion.json", "vok7160-abort-answered-twice"},
    };
    for (const FoundLife& found : lives) {
        std::ifstream in(std::string(VOK_FOUND_LIVES) + "/" + found.file);
        ASSERT_TRUE(in) << found.file;
        const nlohmann::json life = nlohmann::json::parse(in);
        vokfuzz::LifeRunner runner(found.family, voksim::Build::Host, {});
        const std::vector<vokfuzz::Finding> findings = runner.run(life);
        ASSERT_TRUE(runner.lastReport().has_value()) << found.file << ": the life was not run";
        for (const vokfuzz::Finding& finding : findings) {
            ADD_FAILURE() << found.file << " (" << found.fault << "): " << finding.check << ": " << finding.message;
        }
    }
}

}  // namespace
