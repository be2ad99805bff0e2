// The debug texts a system manager reads: each at the level the driver's design gives it,
// and the per-piece texts of the scatter/gather list in their order with their values.
#include "rig.h"

#include "vok7160/vok7160.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vok7160::test {
namespace {

TEST(DebugText, EveryTextOfADriversLifeIsPrintedAtItsLevel)
{
    // Discovery, a unit attention (an error completion), a read in two pieces, a reset-bus
    // request, and an abort of a read in flight.
    Rig rig({Rig::board(0x3000)});
    rig.addDisk(0, 1, 0, 2048, slowDisk());
    rig.load();
    rig.clearUnitAttention(1);
    sim::port::ClientRequest scattered = read10(1, 0, 0, 8);
    scattered.bufferPlacement = sim::Placement::Scattered;
    scattered.bufferOffsetInPage = 0xE00;
    ASSERT_EQ(rig.runOne(scattered).srbStatus, SRB_STATUS_SUCCESS);
    ASSERT_EQ(rig.runOne(resetBusRequest()).srbStatus, SRB_STATUS_SUCCESS);
    rig.clearUnitAttention(1);
    const std::size_t victim = rig.port.submit(0, read10(1, 0, 0, 4));
    rig.port.submitWhileOutstanding(0, abortOf(victim, 1), victim);
    rig.port.run();
    ASSERT_EQ(rig.port.completion(victim).srbStatus, SRB_STATUS_ABORTED);

    const std::map<std::string, ULONG> levels = {
        {"\n\nUlvo SCSI Controller MiniPort Driver\n", 1},
        {"Rel402x_FindAdapter: Routine Entry Point\n", 0},
        {"DetermineInstalled: Routine Entry Point\n", 0},
        {"DetermineInstalled: adapter count = 0x", 0},
        {"CheckRel402x: Entry Point\n", 0},
        {"CheckRel402x: ID Registers base address = 0x", 0},
        {"CheckRel402x: HID0 = 0x", 0},
        {"CheckRel402x: HID1 = 0x", 0},
        {"CheckRel402x: Ulvo Rel-402x SCSI Adapter detected\n", 0},
        {"CheckRel402x: Configurateion Registers base address = 0x", 0},
        {"CheckRel402x: Jumper 1 register = 0x", 0},
        {"CheckRel402x: Rel-402x IO base = 0x", 0},
        {"GetRel402xConfig: Routine Entry Point\n", 0},
        {"GetRel402xConfig: Jumper 2 Register = 0x", 0},
        {"GetRel402xConfig: IRQ level is 0x", 0},
        {"GetRel402xConfig: Adapter SCSI ID is 0x", 0},
        {"GetRel402xConfig: Configuration completed\n", 0},
        {"Rel402x_HwInitialize: Soft Resetting Rel-402x\n", 0},
        {"ResetBus: Reset Rel402x and SCSI bus\n", 0},
        {"Rel402x_StartIo: Enter routine\n", 3},
        {"SetRel402xMbo: Entry Point\n", 1},
        {"SetRel402xMbo: Waiting for free OGM\n", 2},
        {"BuildCcb: Enter routine\n", 3},
        {"BuildSdl: Enter routine\n", 3},
        {"BuildSdl: Data buffer ", 1},
        {"BuildSdl: Physical address ", 1},
        {"BuildSdl: Data length ", 1},
        {"BuildSdl: Bytes left ", 1},
        {"BuildSdl: SDL length is ", 1},
        {"BuildSdl: SDL address is ", 1},
        {"BuildSdl: CCB address is ", 1},
        {"Rel402x_Interrupt: Entry Point\n", 3},
        {"Rel402x_Interrupt: MBI Full\n", 1},
        {"GetRel402xMbi: Mailbox In Status = 0x", 1},
        {"GetRel402xMbi: Physical CCB ", 1},
        {"GetRel402xMbi: Virtual CCB ", 1},
        {"GetRel402xMbi: Error occurred\n", 0},
        {"Maperror: Ccb->HostStatus = 0x", 0},
        {"GetRel402xMbi: CCB aborted\n", 0},
        {"GetRel402xMbi: SCSI Status 0x", 1},
        {"GetRel402xMbi: Adapter Status 0x", 3},
    };
    std::map<std::string, std::size_t> seen;
    for (const sim::port::DebugLogEntry& entry : rig.port.debugLog()) {
        for (const auto& [prefix, level] : levels) {
            if (entry.text.rfind(prefix, 0) != 0) continue;
            ++seen[prefix];
            EXPECT_EQ(entry.level, level) << entry.text;
        }
    }
    for (const auto& [prefix, level] : levels) EXPECT_GT(seen[prefix], 0u) << "never printed: " << prefix;
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(DebugText, ScatterGatherPiecesAreTracedInOrderWithTheirLengths)
{
    Rig rig({Rig::board(0x3000)});
    rig.addDisk(0, 1, 0);
    rig.load();
    rig.clearUnitAttention(1);
    // 4096 bytes from 0x200 before a page end: pieces of 0x200 and 0xE00 (the port driver
    // reports the second as its whole page; the driver cuts it).
    sim::port::ClientRequest scattered = read10(1, 0, 0, 8);
    scattered.bufferPlacement = sim::Placement::Scattered;
    scattered.bufferOffsetInPage = 0xE00;
    const std::size_t before = rig.port.debugLog().size();
    ASSERT_EQ(rig.runOne(scattered).srbStatus, SRB_STATUS_SUCCESS);

    std::vector<std::string> traced;
    for (std::size_t i = before; i < rig.port.debugLog().size(); ++i) {
        const std::string& text = rig.port.debugLog()[i].text;
        if (text.rfind("BuildSdl: ", 0) != 0) continue;
        // Addresses differ from run to run of the layout; keep them out of the comparison.
        const bool address = text.find("address") != std::string::npos || text.find("buffer") != std::string::npos;
        traced.push_back(address ? text.substr(0, text.find_last_of(' ') + 1) : text);
    }
    const std::vector<std::string> expected = {
        "BuildSdl: Enter routine\n",    "BuildSdl: Data buffer ",       "BuildSdl: Physical address ",
        "BuildSdl: Data length 200\n",  "BuildSdl: Bytes left 1000\n",  "BuildSdl: Data buffer ",
        "BuildSdl: Physical address ",  "BuildSdl: Data length 1000\n", "BuildSdl: Bytes left e00\n",
        "BuildSdl: SDL length is 10\n", "BuildSdl: SDL address is ",    "BuildSdl: CCB address is ",
    };
    EXPECT_EQ(traced, expected);
}

}  // namespace
}  // namespace vok7160::test
