// How an input becomes a life: the plain life of a used-up input, the requests first, and
// each request kept to its own bytes.
#include "life_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

nlohmann::json decode(const Bytes& input) { return vokfuzz::decodeLife(voksim::Family::V640x, input); }

TEST(LifeDecoder, AUsedUpInputIsAPlainReadOfTheFirstDiskWithoutFaults)
{
    const nlohmann::json life = decode({});
    ASSERT_EQ(life["adapters"].size(), 1u);
    const auto& board = life["adapters"][0];
    EXPECT_TRUE(board["faults"].empty());
    ASSERT_EQ(board["devices"].size(), 1u);
    EXPECT_EQ(board["devices"][0]["type"], "disk");
    ASSERT_EQ(life["requests"].size(), 1u);
    const auto& read = life["requests"][0];
    EXPECT_EQ(read.value("function", std::string("execute")), "execute");
    EXPECT_EQ(read["cdb"], nlohmann::json({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(read["flags"], nlohmann::json({"dataIn"}));
    EXPECT_EQ(read["length"], 512);
    EXPECT_EQ(read["target"], board["devices"][0]["id"]);
    EXPECT_GE(read["timeout"].get<unsigned>(), 10u);
    EXPECT_FALSE(read.contains("issue"));
}

TEST(LifeDecoder, OneByteGivesUpToTwentyRequestsThatAllReachTheDisk)
{
    const nlohmann::json life = decode({19});
    ASSERT_EQ(life["requests"].size(), 20u);
    for (const auto& request : life["requests"]) {
        EXPECT_EQ(request["cdb"][0], 0x28);
        EXPECT_EQ(request["target"], life["adapters"][0]["devices"][0]["id"]);
    }
}

TEST(LifeDecoder, EachRequestKeepsToItsOwnBytesAndTheSettingsComeFromTheEnd)
{
    Bytes input(1 + 3 * 48, 0);
    input[0] = 2;  // three requests
    input[1 + 48 + 2] = 0xC0;  // the second one's function (after its address): shutdown
    Bytes withSettings = input;
    withSettings.insert(withSettings.end(), {0xFF, 0xFF, 0xFF, 0xFF});  // read backwards from here

    const nlohmann::json life = decode(input);
    const nlohmann::json settled = decode(withSettings);
    ASSERT_EQ(life["requests"].size(), 3u);
    EXPECT_EQ(life["requests"][1]["function"], "shutdown");
    EXPECT_EQ(life["requests"][0], life["requests"][2]);
    // Settings bytes change the port and the boards, not the requests' own decisions.
    EXPECT_NE(settled["port"], life["port"]);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(settled["requests"][i].value("function", std::string("execute")),
                  life["requests"][i].value("function", std::string("execute")));
    }
}

TEST(LifeDecoder, ACommandItBuildsNamesTheSrbsLunInItsCdb)
{
    // A byte 0xFF and a LUN after it, at each of the first positions of one request, send
    // some of these requests to another LUN: every READ(10) built names its SRB's LUN in its CDB.
    std::size_t elsewhere = 0;
    for (unsigned position = 0; position < 8; ++position) {
        for (unsigned lun = 1; lun < 8; ++lun) {
            Bytes input(1 + 48, 0);
            input[1 + position] = 0xFF;
            input[2 + position] = static_cast<std::uint8_t>(lun);
            const nlohmann::json request = decode(input)["requests"][0];
            if (!request.contains("cdb") || request["cdb"].size() != 10 || request["cdb"][0] != 0x28) continue;
            EXPECT_EQ(request["cdb"][1].get<unsigned>() >> 5, request["lun"].get<unsigned>()) << request.dump();
            if (request["lun"] != 0) ++elsewhere;
        }
    }
    EXPECT_GT(elsewhere, 0u) << "no read went to another LUN";
}

TEST(LifeDecoder, RequestsTheScenarioFormRefusesCarryTheirSrbFieldsApart)
{
    // Try the inputs of one request whose bytes run through the whole range of the byte that
    // chooses an unchecked SRB: some must carry one, each with one field out of the form's
    // range, and the rest of the request must still be one the form accepts.
    std::size_t carried = 0;
    for (unsigned position = 2; position < 48; ++position) {
        for (unsigned value : {0xF7u, 0xFFu}) {
            Bytes input(1 + 48, 0);
            input[1 + position] = static_cast<std::uint8_t>(value);
            const nlohmann::json request = decode(input)["requests"][0];
            if (!request.contains("unchecked")) continue;
            ++carried;
            const auto& unchecked = request["unchecked"];
            ASSERT_EQ(unchecked.size(), 1u) << unchecked;
            const bool outside = unchecked.value("path", 0u) > 0 || unchecked.value("target", 0u) >= 8 ||
                                 unchecked.value("lun", 0u) >= 8 ||
                                 (unchecked.contains("cdbLength") &&
                                  (unchecked["cdbLength"] == 0 || unchecked["cdbLength"].get<unsigned>() > 16));
            EXPECT_TRUE(outside) << unchecked;
            EXPECT_LT(request["target"].get<unsigned>(), 8u);
        }
    }
    EXPECT_GT(carried, 0u);
}

// A board whose first jumper selects no command port is passed over by the driver; a bus
// reset on it would hold its interrupt asserted with nobody to acknowledge it.
TEST(LifeDecoder, ABoardTheDriverPassesOverRaisesNoInterruptItCannotHaveAcknowledged)
{
    std::mt19937 random(21);
    unsigned passedOver = 0, withResets = 0;
    for (int life = 0; life < 4000; ++life) {
        Bytes input(200 + random() % 400);
        for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
        input[0] %= 3;  // few requests, so that the settings have bytes of their own
        const nlohmann::json decoded = vokfuzz::decodeLife(voksim::Family::V7160, input);
        for (const auto& board : decoded["adapters"]) {
            if (board["faults"].contains("scsiBusResetsAt")) ++withResets;
            if ((board["jumper1"].get<unsigned>() & 7) < 6) continue;
            ++passedOver;
            EXPECT_FALSE(board["faults"].contains("scsiBusResetsAt")) << board.dump();
        }
    }
    EXPECT_GT(passedOver, 0u);
    EXPECT_GT(withResets, 0u);
}

// Two adapters may report one interrupt level; the supplied configuration reaches only the
// first find-adapter call, so a mode in it would connect that line in two modes.
TEST(LifeDecoder, TwoAdaptersAreSuppliedNoInterruptModeOfTheirOwn)
{
    for (const voksim::Family family : {voksim::Family::V520x, voksim::Family::V640x, voksim::Family::V7160}) {
        std::mt19937 random(11);
        unsigned twoBoards = 0, oneBoardModes = 0;
        for (int life = 0; life < 20000; ++life) {
            Bytes input(200 + random() % 400);
            for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
            input[0] %= 3;
            const nlohmann::json decoded = vokfuzz::decodeLife(family, input);
            if (!decoded["port"].contains("supplied")) continue;
            const bool mode = decoded["port"]["supplied"][0].contains("interruptMode");
            if (decoded["adapters"].size() == 2) {
                ++twoBoards;
                EXPECT_FALSE(mode) << decoded["port"].dump();
            } else if (mode) {
                ++oneBoardModes;
            }
        }
        EXPECT_GT(twoBoards, 0u) << voksim::familyDriverName(family);
        EXPECT_GT(oneBoardModes, 0u) << voksim::familyDriverName(family);
    }
}

}  // namespace
