// Arbitration and the two selections as register sequences on the fake.
#include "fake_fixture.h"

#include <functional>

using namespace vok520x;

namespace v520xtest {
namespace {

// Runs Arbitrate alone against scripted registers. The defaults describe a bus where only our id
// shows, so a test scripts just the reads that decide its outcome.
class ArbitrationTest : public FakeBoardTest {
protected:
    V520XLuExtension lu{};

    void SetUp() override
    {
        // MODE and INITIATOR_COMMAND read back what was last written, which the driver's
        // read-modify-write steps depend on.
        window.echo(MODE);
        window.echo(INITIATOR_COMMAND);
        window.set(MODE, 0x20);  // a bit arbitration must leave alone
        // Equal to the InitiatorIdBit that arbitrate() sets (id 7): nobody else is on the data
        // lines unless a test changes this.
        window.set(CURRENT_DATA, 0x80);
        // Arbitrate gives up at once in LU_DISCONNECTED, so the unit has to be starting for the
        // register sequence to run.
        lu.State = LU_STARTING;
    }

    BOOLEAN arbitrate()
    {
        BOOLEAN won = FALSE;
        harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
            ext.InitiatorIdBit = 0x80;
            ext.ActiveLu = &lu;
            won = Arbitrate(&ext);
        });
        return won;
    }
};

TEST_F(ArbitrationTest, WaitsForBusFreeDrivesItsIdArbitratesAndTakesTheBus)
{
    // 0x40 is BSY and 0x02 is SEL; either one alone counts as busy, so the third read is the first
    // free one.
    window.script(BUS_STATUS, {0x40, 0x02, 0x00});
    // Bit 0x40 is arbitration in progress: missing in the first read, set in the second. The third
    // read is the check for the lost bit, 0x20, which stays clear.
    window.script(INITIATOR_COMMAND, {0x01, 0x41, 0x41});
    EXPECT_TRUE(arbitrate());
    EXPECT_EQ(window.sequence(),
              "R3884 S1000 R3884 S1000 R3884 "  // busy, busy, free
              "W3881=00 W3880=80 W3881=01 S3000 "  // own id on the data lines
              "R3882 W3882=21 S8000 "  // ARBITRATE
              "R3881 S1000 R3881 S5000 "  // arbitration in progress, arbitration delay
              "R3881 R3880 "  // not lost, only our id on the bus
              "W3881=0C S2000 R3882 W3882=20");  // BSY and SEL, ARBITRATE off
    EXPECT_TRUE(messages().empty());
}

struct LostCase {
    const char* name;
    std::function<void(ScriptedWindow&)> setUp;
    // Only the end is compared, since the accesses before it are the same winning path or repeated
    // polls.
    std::string tail;  // the accesses after the arbitration delay or the wait
};

// Lets GoogleTest name the case in a failure instead of dumping the bytes of the struct.
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostArbitrationTest : public ArbitrationTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostArbitrationTest, GivesTheBusBackAndFails)
{
    window.set(BUS_STATUS, 0x00);
    GetParam().setUp(window);
    EXPECT_FALSE(arbitrate());
    const std::string all = window.sequence();
    // Guards the subtraction below, which would wrap around if fewer accesses were made than the
    // tail holds.
    ASSERT_GE(all.size(), GetParam().tail.size());
    EXPECT_EQ(all.substr(all.size() - GetParam().tail.size()), GetParam().tail) << all.substr(0, 200);
}

// In all three ways the ARBITRATE bit is taken out first (21 back to 20) and INITIATOR_COMMAND is
// cleared last; only the timeout also writes 00 to MODE.
INSTANTIATE_TEST_SUITE_P(Ways, LostArbitrationTest,
                         ::testing::Values(LostCase{"NoArbitrationInProgress",
                                                    [](ScriptedWindow& w) { w.set(INITIATOR_COMMAND, 0x01); },
                                                    "S1000 R3881 S1000 R3882 W3882=20 S8000 W3882=00 W3881=00"},
                                           LostCase{"LostArbitrationBit",
                                                    [](ScriptedWindow& w) {
                                                        // 0x61 is 0x41 plus the lost bit 0x20. That settles
                                                        // it, so the tail has no read of the data lines
                                                        // (R3880).
                                                        w.script(INITIATOR_COMMAND, {0x41, 0x61});
                                                    },
                                                    "S5000 R3881 R3882 W3882=20 S8000 W3881=00"},
                                           LostCase{"LowerIdOnTheBus",
                                                    [](ScriptedWindow& w) {
                                                        w.script(INITIATOR_COMMAND, {0x41, 0x41});
                                                        // Our 0x80 plus 0x01, id 0. Id 7 has the higher
                                                        // priority, yet the driver gives up as soon as it
                                                        // sees the other id.
                                                        w.set(CURRENT_DATA, 0x81);
                                                    },
                                                    "S5000 R3881 R3880 R3882 W3882=20 S8000 W3881=00"}),
                         [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

TEST_F(ArbitrationTest, UnitLeavingStartingStopsArbitrationBeforeAnyRead)
{
    // The state is checked before the bus is polled, hence not even a status read.
    lu.State = LU_DISCONNECTED;
    EXPECT_FALSE(arbitrate());
    EXPECT_TRUE(window.accesses().empty());
}

TEST_F(ArbitrationTest, BusBusyForAMillionReadsCompletesBusyWithoutARegisterWrite)
{
    window.set(BUS_STATUS, 0x40);
    // Keeps a million polls out of the access list; the read and write counters used below work
    // without it.
    window.setRecording(false);
    V520XDeviceExtension* extension = nullptr;
    harness.run(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) {
            ext.InitiatorIdBit = 0x80;
            // Kept so that ActiveLu can be examined after the run.
            extension = &ext;
            // Set beforehand so that the null check at the end shows that completion cleared it.
            lu.Srb = srb;
            ExecuteRequest(&ext, &lu, srb);
        },
        true);
    EXPECT_EQ(window.reads(BUS_STATUS), 1000000u);
    EXPECT_EQ(window.writeCount(), 0u);
    ASSERT_TRUE(harness.port().completed(0));
    EXPECT_EQ(harness.port().completion(0).srbStatus, SRB_STATUS_BUSY);
    // The completed request is forgotten: nothing can resume it.
    EXPECT_EQ(extension->ActiveLu, nullptr);
    EXPECT_EQ(lu.Srb, nullptr);
    EXPECT_TRUE(harness.port().violations().empty());
}

// Runs one of the two selection routines directly, as if arbitration had been won by id 7. The
// target's side is played by the scripted BUS_STATUS reads.
class SelectionTest : public FakeBoardTest {
protected:
    V520XLuExtension lu{};

    BOOLEAN select(BOOLEAN (*routine)(V520XDeviceExtension*), UCHAR target, UCHAR lun)
    {
        // The driver drops single lines by reading this register and writing it back, for example
        // 0F to 07 to let go of BSY; the echo supplies those reads.
        window.echo(INITIATOR_COMMAND);
        BOOLEAN result = FALSE;
        harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) {
            ext.InitiatorIdBit = 0x80;
            srb->TargetId = target;
            srb->Lun = lun;
            lu.Srb = srb;
            ext.ActiveLu = &lu;
            result = routine(&ext);
        });
        return result;
    }
};

TEST_F(SelectionTest, WithAtnSendsIdentifyWithTheDisconnectBitAndEnablesReselection)
{
    window.script(BUS_STATUS, {0x40, 0x78, 0x78, 0x40});
    EXPECT_TRUE(select(SelectWithAtn, 1, 3));
    EXPECT_EQ(window.sequence(),
              "W3883=00 W3880=82 W3881=0F S5000 W3884=00 R3881 W3881=07 S2000 "  // select, let go of BSY
              "R3884 R3881 W3881=02 S8000 "  // BSY: keep only ATN
              "R3884 R3884 W3883=06 S8000 "  // REQ in MESSAGE OUT
              "W3880=C3 W3881=01 S3000 W3881=11 S8000 R3884 "  // IDENTIFY, ATN off before ACK
              "W3881=00 S1000 W3884=80");
}

// Without ATN no message follows: one BSY read ends the selection, and reselection stays off
// because SELECT_ENABLE is never written with 80. The 0D and 05 are the other routine's 0F and 07
// less the ATN bit 02.
TEST_F(SelectionTest, WithoutAtnStallsBeforeAssertingAndBeforeLettingGoOfBsy)
{
    window.script(BUS_STATUS, {0x40});
    EXPECT_TRUE(select(SelectWithoutAtn, 1, 0));
    EXPECT_EQ(window.sequence(), "W3883=00 W3880=82 S1000 W3881=0D S5000 W3884=00 S2000 R3881 W3881=05 R3884 W3881=00");
}

TEST_F(SelectionTest, OwnIdAsTargetFailsWithoutPuttingItOnTheBus)
{
    // Target 7 has the same id bit as the initiator, 0x80. The routine notices before it writes
    // the data register, so 3880 is absent from the sequence.
    EXPECT_FALSE(select(SelectWithAtn, 7, 0));
    EXPECT_EQ(window.sequence(), "W3883=00 W3881=00");
}

TEST_F(SelectionTest, TargetThatNeverTakesIdentifyFailsTheSelection)
{
    window.script(BUS_STATUS, {0x40, 0x78, 0x78});
    // Takes over once the three scripted values are used up, so the wait after ACK runs to its
    // bound.
    window.set(BUS_STATUS, 0x78);  // REQ never withdrawn
    EXPECT_FALSE(select(SelectWithAtn, 1, 0));
    // 1 read for BSY, 1 for REQ, 1 for the phase, then 20,001 for REQ going away.
    EXPECT_EQ(window.reads(BUS_STATUS), 3u + 20001u);
    // The very last access is the release of the lines, even on this failure.
    EXPECT_EQ(window.sequence(window.accesses().size() - 1), "W3881=00");
    EXPECT_EQ(messages(), std::vector<std::string>{"\n DE_REQ error error."});
}

// One way out of SelectWithAtn before IDENTIFY. `busStatus` is read first, then `then` for as long
// as the driver polls.
struct AtnExitCase {
    const char* name;
    std::vector<std::uint8_t> busStatus;
    std::uint8_t then;
    std::vector<std::uint8_t> initiatorCommand;  // reads before the echo of the last write
    BOOLEAN result;
    std::vector<std::string> messages;
    std::size_t busStatusReads;  // each wait read to its bound
};

void PrintTo(const AtnExitCase& c, std::ostream* os) { *os << c.name; }

class SelectionWithAtnExitTest : public SelectionTest, public ::testing::WithParamInterface<AtnExitCase> {};

// Every early end of a selection with ATN releases the bus lines, sends no IDENTIFY and leaves
// reselection off; only a target that never answers fails the selection.
TEST_P(SelectionWithAtnExitTest, EndsWithTheLinesReleasedAndNoIdentify)
{
    const AtnExitCase& c = GetParam();
    window.script(BUS_STATUS, c.busStatus);
    window.set(BUS_STATUS, c.then);
    // These values are served before the echo that select() sets up, so a case can make ATN vanish
    // between two reads.
    window.script(INITIATOR_COMMAND, c.initiatorCommand);
    EXPECT_EQ(select(SelectWithAtn, 1, 0), c.result);
    // IDENTIFY would be a second write to this register after the ids (0x82), and enabling
    // reselection would be a second write, 0x80, to SELECT_ENABLE.
    EXPECT_EQ(window.writes(OUTPUT_DATA), std::vector<std::uint8_t>{0x82});
    EXPECT_EQ(window.writes(SELECT_ENABLE), std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(window.writes(INITIATOR_COMMAND).back(), 0x00);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(window.reads(BUS_STATUS), c.busStatusReads);
}

// The read counts show where each case stops: 80001 is the full wait for BSY, 1 + 20001 is BSY at
// once and then the full wait for REQ. In the ATN case the first command read, 0F, serves the
// release of BSY and the second, 05, lacks ATN. In the last case 0x68 is REQ with C/D but no MSG,
// so the third read, the phase check, ends it.
INSTANTIATE_TEST_SUITE_P(
    Exits, SelectionWithAtnExitTest,
    ::testing::Values(
        AtnExitCase{"NoBsyFromTheTarget", {}, 0x00, {}, FALSE, {"\n Fail to get BSY in Selection ! ! !"}, 80001},
        AtnExitCase{"AtnGoneOnceTheTargetAnswered", {0x40}, 0x40, {0x0F, 0x05}, TRUE, {}, 1},
        AtnExitCase{"NoRequestForMessageOut", {0x40}, 0x40, {}, TRUE, {"\n Fail to get REQ  ! ! !"}, 1 + 20001},
        AtnExitCase{"FirstPhaseIsCommand", {0x40, 0x68}, 0x68, {}, TRUE, {}, 3}),
    [](const ::testing::TestParamInfo<AtnExitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace v520xtest
