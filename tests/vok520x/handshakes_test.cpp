// The primitives every other routine stands on: bounded waits, the one-byte handshakes and
// the board-interrupt enable, pinned read by read and stall by stall on the register fake.
#include "fake_fixture.h"

using namespace vok520x;

namespace v520xtest {
namespace {

// Calls the driver's lowest-level routines directly on the scripted register window and checks
// them by the number of reads, the simulated time that passes and the exact order of accesses. The
// wait tests run one table of cases twice, once with a condition that never comes true and once
// with one that holds at the first read. The later tests compare whole access traces of the byte
// handshakes and the interrupt enable. Register values must be set before harness.run(), which is
// where the routine under test executes.
constexpr sim::SimTime kRead = sim::busCycleCost(sim::BusCycle::IsaMemory8);
// One microsecond, as simulated time counts nanoseconds; in the access traces the same stall
// appears as S1000.
constexpr sim::SimTime kStall = 1000;

struct WaitCase {
    const char* name;
    BOOLEAN (*wait)(PUCHAR);
    std::uint32_t reg;
    std::uint8_t unmet;  // a value that leaves the condition false (every other bit set)
    std::uint8_t met;
    // The first look is not counted as a retry: WaitRequest with a count of 3 reads four times,
    // and with 0 it still reads once.
    std::size_t reads;  // count + 1
    const char* message;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// For a wait on a bit going high, unmet is every bit but that one, 0xBF for 0x40, so testing a
// wrong bit would succeed too early. For a wait on a bit going low the pair is turned round: 0x20
// keeps RequestDeasserted waiting and 0xDF ends it. The lambdas fix the count argument and capture
// nothing, which lets them convert to the plain function pointer.
const WaitCase kWaits[] = {
    {"ArbitrationInProgress", WaitArbitrationInProgress, INITIATOR_COMMAND, 0xBF, 0x40, 1001,
     "\n Fail to get ARBIT_IN_PROG ! ! ! !"},
    {"BusyInSelection", WaitBusyInSelection, BUS_STATUS, 0xBF, 0x40, 80001, "\n Fail to get BSY in Selection ! ! !"},
    {"RequestCount0", [](PUCHAR w) { return WaitRequest(w, 0); }, BUS_STATUS, 0xDF, 0x20, 1,
     "\n Fail to get REQ  ! ! !"},
    {"RequestCount3", [](PUCHAR w) { return WaitRequest(w, 3); }, BUS_STATUS, 0xDF, 0x20, 4,
     "\n Fail to get REQ  ! ! !"},
    {"RequestDeasserted", [](PUCHAR w) { return WaitRequestDeasserted(w, 2); }, BUS_STATUS, 0x20, 0xDF, 3,
     "\n DE_REQ error error."},
    {"SelectDeasserted", WaitSelectDeasserted, BUS_STATUS, 0x02, 0xFD, 20001, "\n DE_SEL error error."},
    {"HostBufferReady", WaitHostBufferReady, BOARD_STATUS, 0x04, 0xFB, 20001,
     "\n Fail to wait Host Buffer get ready in Data Phase ! ! !"},
    {"ChipAccessible", WaitChipAccessible, BOARD_STATUS, 0x7F, 0x80, 3000001,
     "\n Fail to wait 5380 become accessible ! ! !"},
    {"LastByteSent", WaitLastByteSent, TARGET_COMMAND, 0x7F, 0x80, 3000001, "\n Fail to wait Last_Byte_Send ! ! !"},
};

class WaitTest : public FakeBoardTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTest, ReadsCountPlusOneTimesStallingAfterEveryMissThenPrintsOnce)
{
    const WaitCase& c = GetParam();
    window.set(c.reg, c.unmet);
    // Turns recording off for the two waits of 3000001 reads. The read count and last access time
    // are still checked for them, so neither may depend on recording.
    window.setRecording(c.reads < 100000);
    // Starts as the opposite of the expected value, so the check fails if the routine never ran.
    BOOLEAN result = TRUE;
    sim::SimTime start = 0;
    harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
        start = now();
        result = c.wait(ext.RegisterBase);
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(window.reads(c.reg), c.reads);
    EXPECT_EQ(window.writeCount(), 0u);
    // Every read costs one cycle and is followed by a 1 us stall, the last one included.
    EXPECT_EQ(window.lastAccessTime(), start + static_cast<sim::SimTime>(c.reads) * (kRead + kStall) - kStall);
    ASSERT_EQ(harness.port().debugLog().size(), 1u);
    EXPECT_EQ(harness.port().debugLog()[0].text, c.message);
    EXPECT_EQ(harness.port().debugLog()[0].level, 0u);
    EXPECT_EQ(harness.port().debugLog()[0].time, start + static_cast<sim::SimTime>(c.reads) * (kRead + kStall));
}

TEST_P(WaitTest, ConditionHoldingAtTheFirstReadReturnsAtOnceWithoutStallOrMessage)
{
    const WaitCase& c = GetParam();
    window.set(c.reg, c.met);
    BOOLEAN result = FALSE;
    sim::SimTime elapsed = 0;
    harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) {
        const sim::SimTime start = now();
        result = c.wait(ext.RegisterBase);
        elapsed = now() - start;
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(window.reads(c.reg), 1u);
    // Exactly one bus cycle, so there is no stall either before or after a successful read.
    EXPECT_EQ(elapsed, kRead);
    EXPECT_TRUE(messages().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryWait, WaitTest, ::testing::ValuesIn(kWaits),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

using HandshakeTest = FakeBoardTest;

TEST_F(HandshakeTest, SendByteDrivesTheByteThenAcksAndReleasesOnceRequestGoes)
{
    // Request is still up at the first status read and gone at the second, which gives the trace
    // exactly one stall between the two reads.
    window.script(BUS_STATUS, {0x20, 0x00});
    BOOLEAN result = FALSE;
    harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) { result = SendByte(ext.RegisterBase, 0xA5); });
    EXPECT_TRUE(result);
    // W is a write, R a read and S a stall in nanoseconds. The byte is put in 3880, 01 drives it
    // onto the bus, and after 2 us to settle 11 adds the acknowledge; 00 lets go of both once
    // request has dropped.
    EXPECT_EQ(window.sequence(), "W3880=A5 W3881=01 S2000 W3881=11 R3884 S1000 R3884 W3881=00");
    EXPECT_TRUE(messages().empty());
}

TEST_F(HandshakeTest, SendByteToATargetThatHoldsRequestFailsAndStillReleasesTheBus)
{
    window.set(BUS_STATUS, 0x20);
    BOOLEAN result = TRUE;
    harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) { result = SendByte(ext.RegisterBase, 0x12); });
    EXPECT_FALSE(result);
    // A limit of 40000 plus the first look.
    EXPECT_EQ(window.reads(BUS_STATUS), 40001u);
    EXPECT_EQ(window.writes(INITIATOR_COMMAND), (std::vector<std::uint8_t>{0x01, 0x11, 0x00}));
    // The release is the very last access, so it comes after the wait has given up and not only on
    // the successful path.
    EXPECT_EQ(window.sequence(window.accesses().size() - 1), "W3881=00");
    EXPECT_EQ(messages(), std::vector<std::string>{"\n DE_REQ error error."});
}

TEST_F(HandshakeTest, ReceiveByteStoresTheByteEvenWhenTheHandshakeFails)
{
    window.set(CURRENT_DATA, 0x5A);
    window.set(BUS_STATUS, 0x20);
    BOOLEAN result = TRUE;
    UCHAR byte = 0;
    harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) { result = ReceiveByte(ext.RegisterBase, &byte); });
    EXPECT_FALSE(result);
    EXPECT_EQ(byte, 0x5A);
    // The byte is read before the acknowledge goes out, because the target may change the data
    // once it sees it; that is why the byte is good even though the handshake then fails. The 21
    // characters cover these three accesses, and what follows is the long run of status polls.
    EXPECT_EQ(window.sequence().substr(0, 21), "R3880 W3881=10 R3884 ");
    EXPECT_EQ(window.writes(INITIATOR_COMMAND), (std::vector<std::uint8_t>{0x10, 0x00}));
    EXPECT_EQ(messages(), std::vector<std::string>{"\n DE_REQ error error."});
}

struct ShadowCase {
    std::uint8_t shadow;
    std::uint8_t control;
};

class EnableBoardInterruptTest : public FakeBoardTest, public ::testing::WithParamInterface<ShadowCase> {};

// Of the old shadow only bit 0x40 survives, and 0x10 is added: 0xFF becomes 0x50 and 0xBF becomes
// 0x10.
TEST_P(EnableBoardInterruptTest, KeepsOnlyTheShadowsDirectionBesideTheEnable)
{
    window.set(CONTROL_SHADOW, GetParam().shadow);
    harness.run([&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK) { EnableBoardInterrupt(ext.RegisterBase); });
    char expected[64];
    // The same value goes to the control register at 3980 and then back to the shadow at 3A09, so
    // the next read of the shadow gives what the control register was last set to.
    std::snprintf(expected, sizeof expected, "R3A09 W3980=%02X W3A09=%02X", GetParam().control, GetParam().control);
    EXPECT_EQ(window.sequence(), expected);
}

INSTANTIATE_TEST_SUITE_P(ShadowValues, EnableBoardInterruptTest,
                         ::testing::Values(ShadowCase{0x40, 0x50}, ShadowCase{0x00, 0x10}, ShadowCase{0xFF, 0x50},
                                           ShadowCase{0xBF, 0x10}));

}  // namespace
}  // namespace v520xtest
