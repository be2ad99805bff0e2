// Board reset, bus reset and initialisation, as register sequences on the fake.
#include "fake_fixture.h"

using namespace vok520x;

namespace v520xtest {
namespace {

using ResetTest = FakeBoardTest;

// Runs the driver's reset and initialisation routines on a fake register window and compares the
// exact trace of accesses. In a trace, R and W are reads and writes with the register address, and
// S is a delay in nanoseconds, so S10000 is 10 us. A test sets the status register first, then
// calls the routine inside harness.run(), where the extension and the request are at hand.
struct BoardResetCase {
    std::uint8_t status;
    std::uint8_t restored;
};

class BoardResetTest : public FakeBoardTest, public ::testing::WithParamInterface<BoardResetCase> {};

TEST_P(BoardResetTest, HoldsResetTenMicrosecondsThenRestoresTheEnableAndDirectionRead)
{
    window.set(BOARD_STATUS, GetParam().status);
    sim::SimTime end = 0;
    harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
        ResetBoard(ext.RegisterBase);
        end = now();
    });
    char expected[64];
    std::snprintf(expected, sizeof expected, "R3980 W3980=80 S10000 W3980=%02X", GetParam().restored);
    EXPECT_EQ(window.sequence(), expected);
    // The trace shows a delay when another access follows it, so the wait after the final write is
    // measured from the clock.
    EXPECT_EQ(end - window.lastAccessTime(), 1000) << "1 us after the reset";
    EXPECT_EQ(window.reads(CONTROL_SHADOW) + window.writes(CONTROL_SHADOW).size(), 0u);
}

// The value written back is the status with mask 0x50 applied: 0x94 & 0x50 = 0x10, and 0xAF & 0x50
// = 0x00.
INSTANTIATE_TEST_SUITE_P(StatusValues, BoardResetTest,
                         ::testing::Values(BoardResetCase{0xFF, 0x50}, BoardResetCase{0xAF, 0x00},
                                           BoardResetCase{0x94, 0x10}, BoardResetCase{0xC4, 0x40}));

class InitializeTest : public FakeBoardTest, public ::testing::WithParamInterface<UCHAR> {};

TEST_P(InitializeTest, ResetsTheBusOnlyOnTheRomlessBoard)
{
    const UCHAR kind = GetParam();
    window.set(BOARD_STATUS, 0x94);
    BOOLEAN result = FALSE;
    harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
        // Sets the kind directly, so no board detection is involved.
        ext.BoardType = kind;
        result = V520XHwInitialize(&ext);
    });
    EXPECT_TRUE(result);
    const std::string busReset = "W3881=80 S100000 W3881=00 S100000 ";
    const std::string rest = "R3980 W3980=80 S10000 W3980=10 S1000 W3882=00 W3884=00 W3883=00";
    // Kind 4 resets the bus before the board, the reverse of the order in V520XResetBus below.
    EXPECT_EQ(window.sequence(), kind == 4 ? busReset + rest : rest);
    EXPECT_EQ(harness.port().resetsDetected(0), kind == 4 ? 1u : 0u);
    EXPECT_EQ(messages(), std::vector<std::string>{" \nVOK520X Initialization      \n"});
}

INSTANTIATE_TEST_SUITE_P(BoardKinds, InitializeTest, ::testing::Values(1, 2, 3, 4));

TEST_F(ResetTest, ResetBusResetsBusAndBoardAndForgetsTheConnectedUnit)
{
    // 0x84 has neither bit of mask 0x50, hence the W3980=00 in the trace.
    window.set(BOARD_STATUS, 0x84);
    V520XLuExtension connected{};
    harness.run(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) {
            connected.State = PHASE_DATA_IN;
            connected.Srb = srb;
            // The unit lives in this test's frame, so the driver's pointer to it must be gone
            // before the frame ends.
            ext.ActiveLu = &connected;
            EXPECT_TRUE(V520XResetBus(&ext, 0));
            EXPECT_EQ(ext.ActiveLu, nullptr);
        },
        true);
    EXPECT_EQ(window.sequence(),
              "R3980 W3980=80 S10000 W3980=00 S1000 W3881=80 S100000 W3881=00 S100000 W3882=00 W3884=00 W3883=00");
    EXPECT_EQ(connected.State, LU_COMPLETED);
    EXPECT_EQ(connected.Srb, nullptr);
    // The request in hand was among the outstanding ones of the path.
    ASSERT_TRUE(harness.port().completed(0));
    EXPECT_EQ(harness.port().completion(0).srbStatus, SRB_STATUS_BUS_RESET);
    // The request was ended by one completion for the whole path, not by a call of its own.
    EXPECT_TRUE(harness.port().completion(0).byCompleteAll);
    EXPECT_TRUE(harness.port().violations().empty());
    EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace v520xtest
