// The right answer of a life: a small life run on the host build, whose report is then
// changed the way a wrong driver would have answered.
#include "driver_source.h"
#include "life_invariants.h"
#include "runner.h"
#include "scenario_loader.h"
#include "scenario_schema.h"
#include "sim/port/data_hash.h"
#include "report.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

// A write of two blocks and, three seconds later, a read of them back, on one vok7160 disk;
// a TEST UNIT READY before them takes the UNIT ATTENTION of the driver's start-up reset.
nlohmann::json writeThenRead()
{
    nlohmann::json ready = {
        {"cdb", {0, 0, 0, 0, 0, 0}}, {"flags", nlohmann::json::array()}, {"target", 0}, {"lun", 0}, {"timeout", 10}};
    nlohmann::json disk = {{"id", 0}, {"lun", 0}, {"type", "disk"}, {"image", "d.img"}, {"capacityBlocks", 64}};
    nlohmann::json write = {{"cdb", {0x2A, 0, 0, 0, 0, 2, 0, 0, 2, 0}},
                            {"flags", {"dataOut"}},
                            {"length", 1024},
                            {"data", {{"pattern", "counter"}, {"value", 7}}},
                            {"target", 0},
                            {"lun", 0},
                            {"timeout", 10}};
    nlohmann::json read = {{"cdb", {0x28, 0, 0, 0, 0, 2, 0, 0, 2, 0}},
                           {"flags", {"dataIn"}},
                           {"length", 1024},
                           {"data", {{"pattern", "fill"}, {"value", 0xA5}}},
                           {"target", 0},
                           {"lun", 0},
                           {"timeout", 10},
                           {"issue", {{"at", "3000000000ns"}}}};
    return {{"name", "oracle"},
            {"description", "a write read back"},
            {"driver", "vok7160"},
            {"build", "host"},
            {"port", {{"watchdog", {{"accesses", 60000000}}}}},
            {"runLimit", "900s"},
            {"adapters", {{{"slot", 4096}, {"jumper1", 0}, {"faults", nlohmann::json::object()}, {"devices", {disk}}}}},
            {"requests", {ready, write, read}}};
}

class LifeOracle : public ::testing::Test {
protected:
    nlohmann::ordered_json run(const nlohmann::json& life)
    {
        static voksim::ScenarioSchema schema;
        static std::unique_ptr<voksim::DriverSource> v7160 =
            voksim::openDriver(voksim::Family::V7160, voksim::Build::Host, {});
        static std::unique_ptr<voksim::DriverSource> v520x =
            voksim::openDriver(voksim::Family::V520x, voksim::Build::Host, {});
        voksim::DriverSource& driver = life["driver"] == "vok520x" ? *v520x : *v7160;
        const std::filesystem::path work =
            std::filesystem::temp_directory_path() / ("vok-oracle-test-" + std::to_string(getpid()));
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work);
        voksim::LoadedScenario loaded =
            voksim::loadScenario(schema, life, work, voksim::ImagePlaces{work}, voksim::Build::Host);
        nlohmann::ordered_json report = voksim::runScenario(loaded.scenario, *loaded.family, driver, {}).report;
        std::filesystem::remove_all(work);
        return report;
    }

    static std::vector<std::string> checks(const std::vector<vokfuzz::Finding>& findings)
    {
        std::vector<std::string> names;
        for (const auto& finding : findings) names.push_back(finding.check);
        return names;
    }
};

TEST_F(LifeOracle, AWriteReadBackIsRightAndEachWrongAnswerIsNamed)
{
    const nlohmann::json life = writeThenRead();
    const nlohmann::ordered_json report = run(life);
    ASSERT_EQ(report["requests"][1]["srbStatus"], "0x01");
    ASSERT_EQ(report["requests"][2]["srbStatus"], "0x01");
    EXPECT_TRUE(vokfuzz::lifeFindings(life, report).empty());

    struct Case {
        const char* what;
        std::size_t request;
        const char* field;
        nlohmann::ordered_json value;
        const char* check;
    };
    const Case cases[] = {
        {"data of other blocks", 2, "dataHash", "0x0123456789ABCDEF", "wrong-data"},
        {"a finished read returned as a time-out", 2, "srbStatus", "0x09", "wrong-answer"},
        {"a write that reports an error", 1, "srbStatus", "0x04", "wrong-answer"},
        {"a read that claims more than its buffer", 2, "dataTransferLength", 2048, "moved-more-than-asked"},
        {"a short read reported as success", 2, "dataTransferLength", 512, "wrong-answer"},
    };
    for (const Case& c : cases) {
        nlohmann::ordered_json wrong = report;
        wrong["requests"][c.request][c.field] = c.value;
        const std::vector<vokfuzz::Finding> findings = vokfuzz::lifeFindings(life, wrong);
        auto named = std::find_if(findings.begin(), findings.end(),
                                  [&](const vokfuzz::Finding& f) { return f.check == c.check; });
        ASSERT_NE(named, findings.end()) << c.what;
        EXPECT_NE(named->message.find("request " + std::to_string(c.request)), std::string::npos) << named->message;
    }
}

TEST_F(LifeOracle, AFaultNarrowsTheChecksToWhatItTouches)
{
    nlohmann::json life = writeThenRead();
    // A disk that fails INQUIRY (which this life never sends): its requests are not held to
    // their plain answer, but what a read brings back is still judged.
    life["adapters"][0]["devices"][0]["faults"] = {
        {"opcodeChecks", {{{"opcode", 0x12}, {"sense", {{"key", 4}, {"asc", 0x44}}}}}}};
    const nlohmann::ordered_json report = run(life);

    nlohmann::ordered_json timedOut = report;
    timedOut["requests"][2]["srbStatus"] = "0x09";
    EXPECT_TRUE(vokfuzz::lifeFindings(life, timedOut).empty());

    nlohmann::ordered_json otherData = report;
    ASSERT_EQ(otherData["requests"][1]["srbStatus"], "0x01");
    ASSERT_EQ(otherData["requests"][2]["srbStatus"], "0x01");
    otherData["requests"][2]["dataHash"] = "0x0123456789ABCDEF";
    EXPECT_EQ(checks(vokfuzz::lifeFindings(life, otherData)), std::vector<std::string>{"wrong-data"});
}

TEST_F(LifeOracle, ATimeOutIsReportedOnceNotInEveryRequestItsResetReached)
{
    const nlohmann::json life = writeThenRead();
    nlohmann::ordered_json report = run(life);
    // The write timed out, and the reset after it returned the read with a bus reset.
    report["requests"][1]["srbStatus"] = "0x09";
    report["requests"][2]["srbStatus"] = "0x0E";
    const std::vector<vokfuzz::Finding> findings = vokfuzz::lifeFindings(life, report);
    ASSERT_EQ(checks(findings), std::vector<std::string>{"wrong-answer"});
    EXPECT_NE(findings[0].message.find("request 1"), std::string::npos);
}

// A reset sent as the bare function code 0x12 resets the bus like "resetBus": the read it
// catches may come back SRB_STATUS_BUS_RESET. Another code does not excuse that answer.
TEST_F(LifeOracle, AResetSentAsABareCodeStillCountsAsAReset)
{
    nlohmann::json life = writeThenRead();
    life["requests"].push_back(
        {{"function", 0x12}, {"target", 0}, {"lun", 0}, {"timeout", 10}, {"issue", {{"whileOutstanding", 2}}}});
    nlohmann::ordered_json report = run(life);
    report["requests"][2]["srbStatus"] = "0x0E";
    EXPECT_TRUE(vokfuzz::lifeFindings(life, report).empty());

    nlohmann::json other = life;
    other["requests"][3]["function"] = 0x21;
    EXPECT_EQ(checks(vokfuzz::lifeFindings(other, report)), std::vector<std::string>{"wrong-answer"});
}

// A board that posts its first completion as MBI_COMPLETED, whatever the target said: the
// read's UNIT ATTENTION comes back as a success that brought nothing. That post is the
// read's even though a reset-device request, which the driver refuses without the board, was
// given to the driver before it.
TEST_F(LifeOracle, ABoardFaultOnItsFirstPostReachesTheFirstRequestTheBoardAnswered)
{
    nlohmann::json life = writeThenRead();
    life["adapters"][0]["faults"] = {{"garbledEntries", {{{"status", 1}}}}};
    nlohmann::json refused = {{"function", "resetDevice"}, {"target", 0}, {"lun", 0}, {"timeout", 10}};
    nlohmann::json read = life["requests"][2];
    read["issue"] = {{"after", 0}, {"delay", "10ms"}};
    life["requests"] = {refused, read};
    const nlohmann::ordered_json report = run(life);
    ASSERT_EQ(report["requests"][0]["srbStatus"], "0x06");
    ASSERT_EQ(report["requests"][1]["srbStatus"], "0x01");
    ASSERT_EQ(report["requests"][1]["scsiStatus"], "0x02");
    EXPECT_TRUE(vokfuzz::lifeFindings(life, report).empty());

    // Without the fault the same answer is a wrong one.
    nlohmann::json honest = life;
    honest["adapters"][0]["faults"] = nlohmann::json::object();
    const std::vector<std::string> found = checks(vokfuzz::lifeFindings(honest, report));
    EXPECT_NE(std::find(found.begin(), found.end(), "wrong-data"), found.end());
}

TEST_F(LifeOracle, AnSrbNoClassDriverSendsMustNotSucceed)
{
    nlohmann::json life = writeThenRead();
    life["requests"][2]["unchecked"] = {{"target", 8}};
    nlohmann::json readable = life;
    readable["requests"][2].erase("unchecked");
    nlohmann::ordered_json report = run(readable);
    report["requests"][2]["srbStatus"] = "0x01";
    EXPECT_EQ(checks(vokfuzz::lifeFindings(life, report)), std::vector<std::string>{"success-of-refused-srb"});
    report["requests"][2]["srbStatus"] = "0x21";
    EXPECT_TRUE(vokfuzz::lifeFindings(life, report).empty());

    // A board whose first post says MBI_COMPLETED whatever it did may say it for this one too.
    nlohmann::json garbling = life;
    garbling["adapters"][0]["faults"] = {{"garbledEntries", {{{"status", 1}}}}};
    garbling["requests"] = {garbling["requests"][2]};
    garbling["requests"][0].erase("issue");
    nlohmann::json garblingReadable = garbling;
    garblingReadable["requests"][0].erase("unchecked");
    nlohmann::ordered_json garbled = run(garblingReadable);
    garbled["requests"][0]["srbStatus"] = "0x01";
    EXPECT_TRUE(vokfuzz::lifeFindings(garbling, garbled).empty());
    nlohmann::json honest = garbling;
    honest["adapters"][0]["faults"] = nlohmann::json::object();
    EXPECT_EQ(checks(vokfuzz::lifeFindings(honest, garbled)), std::vector<std::string>{"success-of-refused-srb"});
}

// A target selected without IDENTIFY takes the unit from the CDB's LUN field, so a command
// whose CDB names another LUN than its SRB may have been carried out by either unit.
TEST_F(LifeOracle, ACommandWhoseCdbNamesAnotherLunMayHaveReachedThatUnit)
{
    std::vector<std::uint8_t> written(1024);
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(7 + i);
    const std::string writtenHash = voksim::hex(sim::port::dataHash(written), 16);

    // The write is addressed to absent LUN 5 but its CDB names LUN 0: the read of LUN 0
    // may bring back what it wrote, or what was there before.
    nlohmann::json strayWrite = writeThenRead();
    strayWrite["requests"][1]["lun"] = 5;
    const nlohmann::ordered_json strayReport = run(strayWrite);
    ASSERT_EQ(strayReport["requests"][2]["srbStatus"], "0x01");
    EXPECT_TRUE(vokfuzz::lifeFindings(strayWrite, strayReport).empty());
    nlohmann::ordered_json landed = strayReport;
    landed["requests"][1]["srbStatus"] = "0x01";
    landed["requests"][1]["scsiStatus"] = "0x00";
    landed["requests"][1]["dataTransferLength"] = 1024;
    landed["requests"][2]["dataHash"] = writtenHash;
    EXPECT_TRUE(vokfuzz::lifeFindings(strayWrite, landed).empty());

    // The read is addressed to LUN 0 but its CDB names LUN 3: what it brings back is not judged.
    nlohmann::json strayRead = writeThenRead();
    strayRead["requests"][2]["cdb"][1] = 3 << 5;
    nlohmann::ordered_json readReport = run(strayRead);
    ASSERT_EQ(readReport["requests"][2]["srbStatus"], "0x01");
    readReport["requests"][2]["dataHash"] = "0x0123456789ABCDEF";
    EXPECT_TRUE(vokfuzz::lifeFindings(strayRead, readReport).empty());
}

// The write, the read, and an abort of the read (request 3) sent while it is outstanding.
nlohmann::json readAbortedWhileOutstanding()
{
    nlohmann::json life = writeThenRead();
    life["requests"].push_back({{"function", "abort"},
                                {"abort", 2},
                                {"target", 0},
                                {"lun", 0},
                                {"timeout", 10},
                                {"issue", {{"whileOutstanding", 2}}}});
    return life;
}

// An abort of the read while it is with the adapter. A mailbox board that answers aborts
// truthfully either takes the command off the bus or has already posted its completion, so
// the read must end aborted or with its right answer; only a board that may drop the
// command, or the 5380 board, whose driver aborts by resetting the bus, leaves it unjudged.
TEST_F(LifeOracle, AnAbortedRequestEndsAbortedOrRightUnlessItsBoardMayLoseIt)
{
    nlohmann::json life = readAbortedWhileOutstanding();
    const nlohmann::ordered_json report = run(life);
    ASSERT_TRUE(report["requests"][2]["srbStatus"] == "0x01" || report["requests"][2]["srbStatus"] == "0x02")
        << report["requests"][2].dump();
    EXPECT_TRUE(vokfuzz::lifeFindings(life, report).empty());

    nlohmann::json lossyBoard = life;
    lossyBoard["adapters"][0]["faults"]["abortLosesCommand"] = true;
    nlohmann::json busResetAbort = life;
    busResetAbort["driver"] = "vok520x";
    struct Case {
        const char* what;
        const nlohmann::json* life;
        const char* srbStatus;
        bool finding;
    };
    const Case cases[] = {
        {"aborted", &life, "0x02", false},
        {"given up as a time-out", &life, "0x09", true},
        {"given up as a time-out by a board that may lose it", &lossyBoard, "0x09", false},
        {"given up as a time-out on the 5380 board", &busResetAbort, "0x0E", false},
    };
    for (const Case& c : cases) {
        nlohmann::ordered_json answered = report;
        answered["requests"][2]["srbStatus"] = c.srbStatus;
        answered["requests"][2]["dataTransferLength"] = 0;
        const std::vector<vokfuzz::Finding> findings = vokfuzz::lifeFindings(*c.life, answered);
        if (!c.finding) {
            EXPECT_TRUE(findings.empty()) << c.what << ": " << findings.front().message;
            continue;
        }
        ASSERT_EQ(checks(findings), std::vector<std::string>{"wrong-answer"}) << c.what;
        EXPECT_NE(findings[0].message.find("request 2"), std::string::npos) << findings[0].message;
        EXPECT_NE(findings[0].message.find("only an abort"), std::string::npos) << findings[0].message;
    }
}

// An abort of the read while it is with the adapter, on a mailbox board: the driver refuses
// it at once or hands it to the board, which answers every abort it is given, so it ends
// SRB_STATUS_SUCCESS or SRB_STATUS_ABORT_FAILED. Its own time-out (or the bus reset the port
// driver sends after one, or no end at all) is a finding unless a reset or a fault of the
// board could have reached it, or the driver aborts by resetting the bus.
TEST_F(LifeOracle, AnAbortOnAMailboxBoardEndsWithItsAnswer)
{
    nlohmann::json life = readAbortedWhileOutstanding();
    const nlohmann::ordered_json report = run(life);
    ASSERT_TRUE(report["requests"][3]["srbStatus"] == "0x01" || report["requests"][3]["srbStatus"] == "0x03")
        << report["requests"][3].dump();
    EXPECT_TRUE(vokfuzz::lifeFindings(life, report).empty());

    nlohmann::json reset = life;
    reset["requests"].push_back(
        {{"function", "resetBus"}, {"target", 0}, {"lun", 0}, {"timeout", 10}, {"issue", {{"whileOutstanding", 3}}}});
    const nlohmann::ordered_json resetReport = run(reset);
    nlohmann::json stuckMailbox = life;
    stuckMailbox["adapters"][0]["faults"]["mailboxStuckAfterStarts"] = 2;
    nlohmann::json busResetAbort = life;
    busResetAbort["driver"] = "vok520x";
    nlohmann::json shortTimeout = life;
    shortTimeout["requests"][3]["timeout"] = 1;

    struct Case {
        const char* what;
        const nlohmann::json* life;
        const nlohmann::ordered_json* report;
        const char* srbStatus;  // nullptr: never completed
        bool finding;
    };
    const Case cases[] = {
        {"answered: aborted", &life, &report, "0x01", false},
        {"answered: not found", &life, &report, "0x03", false},
        {"its own time-out", &life, &report, "0x09", true},
        {"the bus reset after its own time-out", &life, &report, "0x0E", true},
        {"never completed", &life, &report, nullptr, true},
        {"busy, with no stuck mailbox", &life, &report, "0x05", true},
        {"a bus reset requested while it was outstanding", &reset, &resetReport, "0x0E", false},
        {"busy, on a board whose mailbox sticks", &stuckMailbox, &report, "0x05", false},
        {"a time-out shorter than a slow command", &shortTimeout, &report, "0x09", false},
        {"the bus reset of the 5380 board's abort", &busResetAbort, &report, "0x0E", false},
    };
    for (const Case& c : cases) {
        nlohmann::ordered_json answered = *c.report;
        if (c.srbStatus) {
            answered["requests"][3]["srbStatus"] = c.srbStatus;
        } else {
            answered["requests"][3]["completed"] = false;
        }
        const std::vector<vokfuzz::Finding> findings = vokfuzz::lifeFindings(*c.life, answered);
        if (!c.finding) {
            EXPECT_TRUE(findings.empty()) << c.what << ": " << findings.front().message;
            continue;
        }
        ASSERT_EQ(checks(findings), std::vector<std::string>{"wrong-answer"}) << c.what;
        EXPECT_NE(findings[0].message.find("request 3 (abort of request 2)"), std::string::npos) << findings[0].message;
    }
}

// A record of 80 bytes written, the tape rewound, and the record read back.
nlohmann::json tapeRecordReadBack()
{
    nlohmann::json life = writeThenRead();
    life["adapters"][0]["devices"][0] = {{"id", 0}, {"lun", 0}, {"type", "tape"}, {"image", "t.img"}};
    nlohmann::json& requests = life["requests"];
    requests[1]["cdb"] = {0x0A, 0, 0, 0, 80, 0};
    requests[1]["length"] = 80;
    nlohmann::json rewind = {{"cdb", {0x01, 0, 0, 0, 0, 0}},
                             {"flags", nlohmann::json::array()},
                             {"target", 0},
                             {"lun", 0},
                             {"timeout", 10},
                             {"issue", {{"at", "2000000000ns"}}}};
    requests[2]["cdb"] = {0x08, 0, 0, 0, 80, 0};
    requests[2]["length"] = 80;
    requests[2]["issue"] = {{"at", "6000000000ns"}};
    requests.insert(requests.begin() + 2, rewind);
    return life;
}

TEST_F(LifeOracle, ATapeReadBringsBackTheRecordAtItsPosition)
{
    const nlohmann::json life = tapeRecordReadBack();
    const nlohmann::ordered_json report = run(life);
    ASSERT_EQ(report["requests"][3]["srbStatus"], "0x01");
    EXPECT_TRUE(vokfuzz::lifeFindings(life, report).empty());

    nlohmann::ordered_json otherData = report;
    otherData["requests"][3]["dataHash"] = "0x0123456789ABCDEF";
    EXPECT_EQ(checks(vokfuzz::lifeFindings(life, otherData)), std::vector<std::string>{"wrong-data"});

    // Without the rewind the read meets the end of the data: success there is wrong.
    nlohmann::json unwound = life;
    unwound["requests"][2]["cdb"] = {0x00, 0, 0, 0, 0, 0};
    nlohmann::ordered_json past = run(unwound);
    ASSERT_NE(past["requests"][3]["srbStatus"], "0x01");
    EXPECT_TRUE(vokfuzz::lifeFindings(unwound, past).empty());
    past["requests"][3]["srbStatus"] = "0x01";
    EXPECT_EQ(checks(vokfuzz::lifeFindings(unwound, past)), std::vector<std::string>{"wrong-answer"});
}

// The same tape on the 5380 board (target 6), whose driver moves the data of READ(6) and
// WRITE(6) in whole 128-byte blocks only, with a disk read (target 1) outstanding beside
// the tape's first write.
nlohmann::json tapeOnThe5380Board(std::uint32_t recordBytes)
{
    nlohmann::json life = tapeRecordReadBack();
    life["driver"] = "vok520x";
    life["adapters"] = {{{"kind", 2},
                         {"window", 0xDC000},
                         {"devices",
                          {{{"id", 6}, {"lun", 0}, {"type", "tape"}, {"image", "t.img"}},
                           {{"id", 1}, {"lun", 0}, {"type", "disk"}, {"image", "d.img"}, {"capacityBlocks", 4096}}}}}};
    nlohmann::json& requests = life["requests"];
    for (auto& request : requests) request["target"] = 6;
    for (std::size_t transfer : {1, 3}) {
        requests[transfer]["cdb"][3] = recordBytes >> 8;
        requests[transfer]["cdb"][4] = recordBytes & 0xFF;
        requests[transfer]["length"] = recordBytes;
    }
    nlohmann::json diskRead = {{"cdb", {0x28, 0, 0, 0, 0, 0, 0, 0, 64, 0}},
                               {"flags", {"dataIn"}},
                               {"length", 32768},
                               {"data", {{"pattern", "fill"}, {"value", 0xA5}}},
                               {"target", 1},
                               {"lun", 0},
                               {"timeout", 10}};
    requests.push_back(diskRead);
    return life;
}

TEST_F(LifeOracle, OnThe5380BoardATapeTransferOfPartBlocksFailsAndWholeBlocksAreJudged)
{
    // Whole blocks: written, rewound and read back like on any board.
    const nlohmann::json whole = tapeOnThe5380Board(256);
    const nlohmann::ordered_json wholeReport = run(whole);
    ASSERT_EQ(wholeReport["requests"][1]["srbStatus"], "0x01");
    ASSERT_EQ(wholeReport["requests"][3]["srbStatus"], "0x01");
    EXPECT_TRUE(vokfuzz::lifeFindings(whole, wholeReport).empty());
    nlohmann::ordered_json failedWrite = wholeReport;
    failedWrite["requests"][1]["srbStatus"] = "0x14";
    EXPECT_EQ(checks(vokfuzz::lifeFindings(whole, failedWrite)), std::vector<std::string>{"wrong-answer"});

    // 80 bytes: the driver takes no part block, fails the write and resets the bus.
    const nlohmann::json part = tapeOnThe5380Board(80);
    const nlohmann::ordered_json partReport = run(part);
    ASSERT_EQ(partReport["requests"][1]["srbStatus"], "0x14");
    EXPECT_TRUE(vokfuzz::lifeFindings(part, partReport).empty());

    struct Case {
        const char* what;
        std::size_t request;
        const char* srbStatus;
    };
    const Case wrong[] = {
        {"a write of a part block reported as success", 1, "0x01"},
        {"a write of a part block reported as an error without a status", 1, "0x04"},
    };
    for (const Case& c : wrong) {
        nlohmann::ordered_json report = partReport;
        report["requests"][c.request]["srbStatus"] = c.srbStatus;
        const std::vector<vokfuzz::Finding> findings = vokfuzz::lifeFindings(part, report);
        ASSERT_EQ(checks(findings), std::vector<std::string>{"wrong-answer"}) << c.what;
        EXPECT_NE(findings[0].message.find("request " + std::to_string(c.request)), std::string::npos)
            << findings[0].message;
    }

    // The failure's bus reset may return the disk read outstanding beside it: not held
    // against the driver.
    nlohmann::ordered_json resetDisk = partReport;
    resetDisk["requests"][4]["srbStatus"] = "0x0E";
    resetDisk["requests"][4]["time"] = partReport["requests"][1]["time"];
    EXPECT_TRUE(vokfuzz::lifeFindings(part, resetDisk).empty());
}

}  // namespace
