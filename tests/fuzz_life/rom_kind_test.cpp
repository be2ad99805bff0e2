// A 5380 board whose ROM names another kind than its own: the driver finds it as the kind
// the ROM names and drives it so, which no driver of the family can get right, so the life's
// right answer does not hold its requests to their plain answer.
#include "life_runner.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A kind-1 board (interrupt level 5 from jumper bits 2..0) whose ROM reads 'G' 'h', the
// signature of kind 3: the driver takes its interrupt from bits 1..0 as level 11, never
// hears the board, and the read comes back with the bus reset after its time-out.
nlohmann::json readOnBoardNamedKind3()
{
    return {{"name", "rom-names-another-kind"},
            {"description", "a read on a board whose ROM names kind 3"},
            {"driver", "vok520x"},
            {"build", "host"},
            {"runLimit", "900s"},
            {"port", {{"watchdog", {{"accesses", 60000000}}}}},
            {"adapters",
             {{{"kind", 1},
               {"variant", 0x68},
               {"window", 0xDC000},
               {"devices", {{{"id", 3}, {"lun", 0}, {"type", "disk"}, {"image", "d.img"}, {"capacityBlocks", 64}}}}}}},
            {"requests",
             {{{"cdb", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
               {"flags", {"dataIn"}},
               {"length", 512},
               {"target", 3},
               {"lun", 0},
               {"timeout", 10}}}}};
}

bool judgedWrong(const nlohmann::json& life, const nlohmann::ordered_json& report)
{
    const std::vector<vokfuzz::Finding> findings = vokfuzz::lifeFindings(life, report);
    return std::any_of(findings.begin(), findings.end(),
                       [](const vokfuzz::Finding& f) { return f.check == "wrong-answer"; });
}

TEST(RomKind, ABoardFoundAsAnotherKindIsNotHeldToItsPlainAnswers)
{
    const nlohmann::json life = readOnBoardNamedKind3();
    vokfuzz::LifeRunner runner(voksim::Family::V520x, voksim::Build::Host, {});
    const std::vector<vokfuzz::Finding> findings = runner.run(life);
    ASSERT_TRUE(runner.lastReport().has_value());
    for (const vokfuzz::Finding& finding : findings) ADD_FAILURE() << finding.check << ": " << finding.message;
    const nlohmann::ordered_json& report = *runner.lastReport();
    ASSERT_EQ(report["adaptersFound"], 1);
    ASSERT_EQ(report["requests"][0]["srbStatus"], "0x0E") << "the board was heard after all";

    // The same answer from a board whose ROM names its own kind is a wrong one; whether the
    // ROM names another kind follows the family's signatures.
    struct Case {
        const char* what;
        unsigned kind;
        nlohmann::json family, variant;
        unsigned window;
        bool ownKind;
    };
    const nlohmann::json unset;
    const Case cases[] = {
        {"kind 1, its own bytes", 1, unset, unset, 0xDC000, true},
        {"kind 1, lower-case family", 1, 0x67, unset, 0xDC000, true},
        {"kind 3, lower-case variant", 3, unset, 0x68, 0xDC000, true},
        {"kind 2, any variant", 2, unset, 0x53, 0xDC000, true},
        {"kind 4 has no ROM", 4, 0x47, 0x48, 0xD8000, true},
        {"kind 1 named kind 3", 1, unset, 0x48, 0xDC000, false},
        {"kind 3 named kind 1", 3, unset, 0x53, 0xDC000, false},
        {"kind 1 named kind 2", 1, 0x62, unset, 0xDC000, false},
        {"kind 1 reading 0xFF where kind 4 sits", 1, 0xFF, unset, 0xD8000, false},
    };
    for (const Case& c : cases) {
        nlohmann::json other = life;
        nlohmann::json& board = other["adapters"][0];
        board.erase("variant");
        board["kind"] = c.kind;
        board["window"] = c.window;
        if (!c.family.is_null()) board["family"] = c.family;
        if (!c.variant.is_null()) board["variant"] = c.variant;
        EXPECT_EQ(judgedWrong(other, report), c.ownKind) << c.what;
    }
}

}  // namespace
