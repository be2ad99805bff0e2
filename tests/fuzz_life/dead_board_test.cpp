// The checks a board dead after its hard reset narrows: what any driver of its design draws
// on such a board is not a finding there.
#include "life_runner.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A VOK640X board that never comes back from a hard reset, and a bus reset between two
// reads: the driver's reset fails, the port driver gives the second read up, and the driver
// starts it on mailboxes the board no longer has. Both are what the driver's design does on
// such a board, so they are not findings there, and still are on any other board.
TEST(DeadBoard, WhatABoardDeadAfterItsHardResetDrawsIsNotHeldAgainstTheDriver)
{
    nlohmann::json life = {
        {"name", "dead-after-hard-reset"},
        {"description", "a bus reset kills the board"},
        {"driver", "VOK640X"},
        {"build", "host"},
        {"runLimit", "900s"},
        {"port", {{"watchdog", {{"accesses", 60000000}}}}},
        {"adapters",
         {{{"port", 0x330},
           {"slot", 1},
           {"product", 0x39},
           {"faults", {{"neverReadyAfterHardReset", true}}},
           {"devices", {{{"id", 0}, {"lun", 0}, {"type", "disk"}, {"image", "d.img"}, {"capacityBlocks", 64}}}}}}},
        {"requests",
         {{{"cdb", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
           {"flags", {"dataIn"}},
           {"length", 512},
           {"target", 0},
           {"lun", 0},
           {"timeout", 10},
           {"issue", {{"at", "6s"}}}},
          {{"function", "resetBus"}, {"target", 0}, {"lun", 0}, {"timeout", 10}, {"issue", {{"at", "7s"}}}},
          {{"cdb", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
           {"flags", {"dataIn"}},
           {"length", 512},
           {"target", 0},
           {"lun", 0},
           {"timeout", 10},
           {"issue", {{"at", "8s"}}}}}}};
    vokfuzz::LifeRunner runner(voksim::Family::V640x, voksim::Build::Host, {});
    const std::vector<vokfuzz::Finding> findings = runner.run(life);
    ASSERT_TRUE(runner.lastReport().has_value());
    for (const vokfuzz::Finding& finding : findings) ADD_FAILURE() << finding.check << ": " << finding.message;
    const nlohmann::ordered_json& report = *runner.lastReport();
    ASSERT_FALSE(report["violations"].empty()) << "the board did not die";

    nlohmann::json healthy = life;
    healthy["adapters"][0]["faults"] = nlohmann::json::object();
    std::vector<std::string> checks;
    for (const vokfuzz::Finding& finding : vokfuzz::lifeFindings(healthy, report)) checks.push_back(finding.check);
    EXPECT_NE(std::find(checks.begin(), checks.end(), "never-completed"), checks.end());
    EXPECT_NE(std::find(checks.begin(), checks.end(), "guest-error"), checks.end());
}

}  // namespace
