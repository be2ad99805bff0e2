// Request dispatch: refused functions, aborts and reset-bus requests. The stand-in hands over
// a request only after NextRequest, so an abort can never reach a driver that has a request on
// the bus by itself; the harness puts one there to drive that path.
#include "fake_fixture.h"
#include "rig.h"

using sim::boards::V520xBoardConfig;
using namespace vok520x;

namespace v520xtest {
namespace {

class RefusedFunctionTest : public ::testing::TestWithParam<UCHAR> {};

TEST_P(RefusedFunctionTest, IsInvalidAndTheAdapterIsReadyAtOnce)
{
    Rig rig;
    rig.addBoard(V520xBoardConfig{});
    rig.addDisk(0);
    rig.load();
    EXPECT_EQ(rig.execute(function(GetParam())).srbStatus, SRB_STATUS_INVALID_REQUEST);
    // The next request is handed over only after the driver has asked for it, so this INQUIRY
    // would not succeed if the refusal had failed to do so.
    EXPECT_EQ(rig.execute(dataIn(cdb::inquiry(36), 36)).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

INSTANTIATE_TEST_SUITE_P(Functions, RefusedFunctionTest,
                         ::testing::Values(SRB_FUNCTION_SHUTDOWN, SRB_FUNCTION_FLUSH, SRB_FUNCTION_RESET_DEVICE,
                                           SRB_FUNCTION_IO_CONTROL));

// Each case gets exactly one thing wrong, so the expected status shows which check refused it.
struct RefusedExecuteCase {
    const char* name;
    UCHAR pathId, targetId, lun;
    std::vector<std::uint8_t> cdb;
    UCHAR srbStatus;
};

void PrintTo(const RefusedExecuteCase& c, std::ostream* os) { *os << c.name; }

class RefusedExecuteTest : public ::testing::TestWithParam<RefusedExecuteCase> {};

// A unit the port driver gives no extension for (off the one bus of eight ids and eight units)
// would be written through a null pointer; an empty CDB would have the sequencer answer the
// target's COMMAND phase with nothing, for ever, inside one call.
TEST_P(RefusedExecuteTest, IsRefusedBeforeTheBusIsTouchedAndTheAdapterGoesOn)
{
    const RefusedExecuteCase& c = GetParam();
    Rig rig;
    rig.addBoard(V520xBoardConfig{});
    auto& target = rig.addDisk(0);
    rig.load();
    sim::port::ClientRequest request;
    request.pathId = c.pathId;
    request.targetId = c.targetId;
    request.lun = c.lun;
    request.cdb = c.cdb;
    EXPECT_EQ(rig.execute(request).srbStatus, c.srbStatus);
    // Read before the TEST UNIT READY below, which does select the target and would raise the
    // count.
    EXPECT_EQ(target.stats().selections, 0u);
    EXPECT_EQ(rig.execute(noData(cdb::testUnitReady())).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

// Path 1, target 8 and LUN 8 are the first values past each limit; 200 checks that the target test
// is a comparison and not a match on 8 alone. The empty CDB goes to a valid unit, so only its
// length can be the reason.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedExecuteTest,
    ::testing::Values(RefusedExecuteCase{"PathOne", 1, 0, 0, cdb::testUnitReady(), SRB_STATUS_INVALID_PATH_ID},
                      RefusedExecuteCase{"TargetEight", 0, 8, 0, cdb::testUnitReady(), SRB_STATUS_INVALID_TARGET_ID},
                      RefusedExecuteCase{"TargetAboveEverything", 0, 200, 0, cdb::testUnitReady(),
                                         SRB_STATUS_INVALID_TARGET_ID},
                      RefusedExecuteCase{"LunEight", 0, 0, 8, cdb::testUnitReady(), SRB_STATUS_INVALID_LUN},
                      RefusedExecuteCase{"EmptyCdb", 0, 0, 0, {}, SRB_STATUS_INVALID_REQUEST}),
    [](const ::testing::TestParamInfo<RefusedExecuteCase>& info) { return std::string(info.param.name); });

struct CdbLengthCase {
    UCHAR cdbLength;
    bool accepted;
};

class CdbLengthTest : public FakeBoardTest, public ::testing::WithParamInterface<CdbLengthCase> {};

// The SRB's Cdb holds 16 bytes: a longer CdbLength would send what lies beyond it.
TEST_P(CdbLengthTest, OnlyLengthsTheCdbHoldsGoOnTheBus)
{
    UCHAR status = 0;
    harness.run(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) {
            // Only the length is changed; the Cdb array stays 16 bytes, so 17 already claims a
            // byte that is not part of it.
            srb->CdbLength = GetParam().cdbLength;
            V520XStartIo(&ext, srb);
            // Taken inside the callback, straight after the start routine returns, while the SRB
            // is still in hand.
            status = srb->SrbStatus;
        },
        true);
    if (GetParam().accepted) {
        // Put on the bus: arbitration starts, and fails on the fake, which never shows it in progress.
        EXPECT_EQ(status, SRB_STATUS_BUSY);
        EXPECT_EQ(window.writes(MODE).front(), MODE_ARBITRATE);
    } else {
        EXPECT_EQ(status, SRB_STATUS_INVALID_REQUEST);
        // The whole register traffic is compared, so even one extra access, such as the start of
        // arbitration, would fail the test.
        EXPECT_EQ(window.sequence(), "W3882=00 W3884=00 W3883=00 W3881=00") << "the idle state alone";
    }
    EXPECT_TRUE(harness.port().violations().empty());
}

// 1 and 16 are the ends of the accepted range, 17 is the first length refused and 255 the largest
// a UCHAR can hold. Length 0 is covered by the EmptyCdb case above.
INSTANTIATE_TEST_SUITE_P(Lengths, CdbLengthTest,
                         ::testing::Values(CdbLengthCase{1, true}, CdbLengthCase{16, true}, CdbLengthCase{17, false},
                                           CdbLengthCase{255, false}));

TEST(DispatchTest, AbortOfAFinishedRequestFailsAndChangesNothing)
{
    Rig rig;
    rig.addBoard(V520xBoardConfig{});
    auto& target = rig.addDisk(0);
    rig.load();
    const std::size_t done = rig.submit(dataIn(cdb::inquiry(36), 36));
    // Lets the INQUIRY complete before the abort is built, so the abort names a request that is no
    // longer outstanding.
    rig.run();
    auto abort = function(SRB_FUNCTION_ABORT_COMMAND);
    abort.abortTarget = done;
    EXPECT_EQ(rig.execute(abort).srbStatus, SRB_STATUS_ABORT_FAILED);
    // Together with the reset count below this shows the abort was turned down outright, with no
    // bus reset on the way.
    EXPECT_EQ(target.stats().busResets, 0u);
    EXPECT_EQ(rig.port().resetsDetected(0), 0u);
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

TEST(DispatchTest, ResetBusRequestResetsTheBusAndSucceeds)
{
    Rig rig;
    rig.addBoard(V520xBoardConfig{});
    auto& target = rig.addDisk(0);
    rig.load();
    const sim::port::Completion reset = rig.execute(function(SRB_FUNCTION_RESET_BUS));
    EXPECT_EQ(reset.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(reset.byCompleteAll) << "returned by the complete-all only";
    EXPECT_EQ(target.stats().busResets, 1u);
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

// A request held by the miniport and made the connected one, as if it were on the bus; under
// a port driver whose complete-all counts the SRB in hand (the parameter) or leaves it.
class HeldRequestTest : public FakeBoardTest, public ::testing::WithParamInterface<bool> {
protected:
    // The settings have to go through the base constructor because that is where the harness is
    // built; changing them in the body would be too late.
    HeldRequestTest() : FakeBoardTest(completeAll(GetParam())) {}
    // Static because it runs while the base class is still to be constructed, when no member of
    // this object may be used.
    static sim::port::PortSettings completeAll(bool countsSrbInHand)
    {
        sim::port::PortSettings settings;
        settings.completeAllCountsSrbInHand = countsSrbInHand;
        return settings;
    }

    // The unit's extension, null until holdConnected() has run. It belongs to the unit and not to
    // the request, so the tests can still read it after the request has been returned.
    V520XLuExtension* connected = nullptr;

    // Gives the driver the state it would have in the middle of a data-in phase: the unit holds
    // the SRB and the adapter names that unit as active. No register is touched, so what the
    // window records afterwards comes from the request under test.
    std::size_t holdConnected()
    {
        sim::port::ClientRequest request;
        request.targetId = 1;
        // A READ(10) of one block: bytes 7 and 8 hold the count 0x0001, which fits the 512-byte
        // buffer below.
        request.cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
        request.dataLength = 512;
        return harness.submit(
            [this](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) {
                // Path 0, target 1, LUN 0 must be the unit the request above is addressed to;
                // otherwise the SRB would hang on another unit's extension.
                connected = static_cast<V520XLuExtension*>(ScsiPortGetLogicalUnit(&ext, 0, 1, 0));
                connected->Srb = srb;
                connected->State = PHASE_DATA_IN;
                ext.ActiveLu = connected;
            },
            Harness::After::Hold, request);
    }
    // Runs the real start routine and has the harness do nothing after it, since completing the
    // SRB is then up to the driver or the port's complete-all.
    std::size_t viaStartIo(sim::port::ClientRequest request)
    {
        return harness.submit([](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) { V520XStartIo(&ext, srb); },
                              Harness::After::Nothing, std::move(request));
    }
};

TEST_P(HeldRequestTest, AbortOfTheConnectedRequestResetsTheBusAndReturnsEveryRequest)
{
    const std::size_t held = holdConnected();
    sim::port::ClientRequest abort;
    abort.function = SRB_FUNCTION_ABORT_COMMAND;
    abort.targetId = 1;
    abort.abortTarget = held;
    const std::size_t aborting = viaStartIo(abort);
    harness.port().run();
    // Both must be finished before completion() is asked for their status, hence an ASSERT.
    ASSERT_TRUE(harness.port().completed(held) && harness.port().completed(aborting));
    EXPECT_EQ(harness.port().completion(held).srbStatus, SRB_STATUS_BUS_RESET);
    // The abort itself also ends as a bus reset, not as a success, because it is returned along
    // with everything else the reset clears.
    EXPECT_EQ(harness.port().completion(aborting).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_EQ(harness.port().completion(aborting).byCompleteAll, GetParam()) << "else the driver completes it";
    EXPECT_EQ(harness.port().resetsDetected(0), 1u);
    EXPECT_EQ(harness.extension().ActiveLu, nullptr);
    EXPECT_EQ(connected->State, LU_COMPLETED);
    EXPECT_EQ(connected->Srb, nullptr);
    // The first write to this register must already be 0x80, the reset bit, so nothing else is
    // driven on the bus before it.
    EXPECT_EQ(window.writes(INITIATOR_COMMAND).front(), 0x80) << "the bus reset";
    // The common end leaves the chip idle.
    EXPECT_EQ(window.sequence(window.accesses().size() - 4), "W3882=00 W3884=00 W3883=00 W3881=00");
    EXPECT_TRUE(harness.port().violations().empty());
}

TEST_P(HeldRequestTest, AbortNamingAnotherRequestThanTheConnectedOneFails)
{
    const std::size_t held = holdConnected();
    sim::port::ClientRequest other;
    other.targetId = 2;
    other.cdb = {0x00, 0, 0, 0, 0, 0};
    const std::size_t finished =
        harness.submit([](V520XDeviceExtension&, PSCSI_REQUEST_BLOCK) {}, Harness::After::Complete, other);
    sim::port::ClientRequest abort;
    abort.function = SRB_FUNCTION_ABORT_COMMAND;
    abort.targetId = 2;
    abort.abortTarget = finished;
    const std::size_t aborting = viaStartIo(abort);
    // A fixed span of time, because the held request is meant to be still outstanding when the
    // checks run.
    harness.port().runFor(sim::kMillisecond);
    ASSERT_TRUE(harness.port().completed(aborting));
    EXPECT_EQ(harness.port().completion(aborting).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_FALSE(harness.port().completed(held));
    EXPECT_EQ(harness.extension().ActiveLu, connected);
    // The single 0x00 comes from the idle state written at the end; a reset would have put 0x80 in
    // front of it.
    EXPECT_TRUE(window.writes(INITIATOR_COMMAND) == std::vector<std::uint8_t>{0x00}) << "no bus reset";
}

TEST_P(HeldRequestTest, ResetBusRequestReturnsTheOutstandingRequestsAndEndsWithSuccess)
{
    const std::size_t held = holdConnected();
    sim::port::ClientRequest reset;
    reset.function = SRB_FUNCTION_RESET_BUS;
    const std::size_t resetting = viaStartIo(reset);
    harness.port().run();
    ASSERT_TRUE(harness.port().completed(held) && harness.port().completed(resetting));
    EXPECT_EQ(harness.port().completion(held).srbStatus, SRB_STATUS_BUS_RESET);
    // Unlike an abort, whose own status becomes BUS_RESET, a reset request has done what it was
    // asked and must not be returned with the status of the requests it cleared.
    EXPECT_EQ(harness.port().completion(resetting).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(harness.port().completion(resetting).byCompleteAll, GetParam()) << "else the driver completes it";
    // The abort path above reports one reset for the same bus action, so the report belongs to the
    // abort path and not to the shared reset.
    EXPECT_EQ(harness.port().resetsDetected(0), 0u) << "the reset-bus routine does not report it itself";
    EXPECT_TRUE(harness.port().violations().empty());
}

// Runs each of the three tests twice, so the driver must get every request returned whether or not
// the complete-all takes the one in hand.
INSTANTIATE_TEST_SUITE_P(CompleteAll, HeldRequestTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CountsSrbInHand" : "LeavesSrbInHand"; });

}  // namespace
}  // namespace v520xtest
