// Misbehaving targets, as an initiator meets them.
#include "target_rig.h"

namespace sim::scsi::testing {
namespace {

// Each test sets one fault in a TargetFaults, builds the target with it, runs a command and checks
// how the exchange ends for the initiator and what state the bus, the target and the unit are left
// in. The faults are filled in before makeTarget(), while the disk's timing may be set after it.
// Cases that differ by a value share one parameterized body, with the expected results in the
// parameter. The helper here counts the recorded bytes of one phase, which shows exactly where
// that phase stopped.
std::size_t bytesIn(const Exchange& ex, P phase)
{
    return std::count_if(ex.transfers.begin(), ex.transfers.end(), [&](const Transfer& t) { return t.phase == phase; });
}

class UnansweredSelectionTest : public TargetRig, public ::testing::WithParamInterface<bool> {};

TEST_P(UnansweredSelectionTest, SelectionTimesOut)
{
    // The parameter picks the fault: true sets noDevice, false sets ignoreSelection. The
    // conditional yields the member itself, so the assignment lands in `faults`.
    TargetFaults faults;
    (GetParam() ? faults.noDevice : faults.ignoreSelection) = true;
    makeTarget({}, faults);
    // Arbitration and selection are called directly because command() reports a failed selection
    // as End::NoReq, which is also the end for a target that goes silent later.
    ASSERT_TRUE(initiator.arbitrate());
    EXPECT_FALSE(initiator.select(kTarget, true, 2 * kMillisecond));
    // The initiator must let go of BSY and SEL after the timeout, or the bus would stay busy.
    EXPECT_TRUE(bus.isFree());
    EXPECT_EQ(target->stats().selections, 0u);
    EXPECT_TRUE(disk.cdbs.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, UnansweredSelectionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NoDevice" : "IgnoreSelection"; });

struct StuckCase {
    const char* name;
    P phase;
    // Counted from 0 within the phase: 3 in COMMAND is the fourth CDB byte.
    std::uint32_t index;
};

class ReqStuckTest : public TargetRig, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(ReqStuckTest, RequestStaysAfterTheChosenByte)
{
    const StuckCase& c = GetParam();
    TargetFaults faults;
    faults.reqStuck = ReqStuckFault{.phase = c.phase, .index = c.index};
    makeTarget({}, faults);
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(0, 1)});

    EXPECT_EQ(ex.end, End::ReqStuck);
    EXPECT_EQ(ex.transfers.back().phase, c.phase);
    // The byte whose REQ sticks was still taken, so index 37 leaves 38 data bytes.
    EXPECT_EQ(bytesIn(ex, c.phase), c.index + 1);
    // The long wait shows that the target does not time out and leave the bus by itself.
    initiator.pause(100 * kMillisecond);
    EXPECT_TRUE(bus.asserted(signal::REQ));
    EXPECT_TRUE(bus.asserted(signal::BSY));
    EXPECT_EQ(bus.phase(), c.phase);
}

// MESSAGE IN byte 0 is COMMAND COMPLETE because the disk is not set to disconnect; otherwise
// DISCONNECT would come first and the last case would stick there.
INSTANTIATE_TEST_SUITE_P(Faults, ReqStuckTest,
                         ::testing::Values(StuckCase{"IdentifyByte", P::MessageOut, 0},
                                           StuckCase{"FourthCdbByte", P::Command, 3},
                                           StuckCase{"DataByte", P::DataIn, 37}, StuckCase{"StatusByte", P::Status, 0},
                                           StuckCase{"CommandComplete", P::MessageIn, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class ReservedPhaseTest : public TargetRig, public ::testing::WithParamInterface<bool> {};

TEST_P(ReservedPhaseTest, TargetShowsTheReservedPhaseWithReq)
{
    bool withIo = GetParam();
    TargetFaults faults;
    // MSG without C/D is the reserved combination, and I/O chooses between its two forms. The
    // fault strikes after 64 of the 512 data bytes.
    faults.reservedPhase = ReservedPhaseFault{.at = {.stage = FaultStage::Data, .afterBytes = 64}, .withIo = withIo};
    makeTarget({}, faults);
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(0, 1)});

    EXPECT_EQ(ex.end, End::ReservedPhase);
    EXPECT_EQ(ex.dataIn.size(), 64u);
    EXPECT_EQ(bus.phase(), withIo ? P::ReservedIn : P::ReservedOut);
    // The initiator stops following at the reserved phase, so the REQ that came with it still
    // stands.
    EXPECT_TRUE(bus.asserted(signal::REQ));
    EXPECT_TRUE(bus.asserted(signal::BSY));
}

INSTANTIATE_TEST_SUITE_P(Faults, ReservedPhaseTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "MsgAndIo" : "MsgAlone"; });

struct DropCase {
    const char* name;
    FaultPoint at;
    std::size_t dataBytes;
    unsigned aborts;  // the unit had begun the command
};

class DropOffBusTest : public TargetRig, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropOffBusTest, BusGoesFreeWithoutCommandComplete)
{
    const DropCase& c = GetParam();
    TargetFaults faults;
    faults.dropOffBus = c.at;
    makeTarget({}, faults);
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(0, 1)});

    EXPECT_EQ(ex.end, End::BusFree);
    EXPECT_EQ(ex.dataIn.size(), c.dataBytes);
    // BusFree is also how a good command ends; the missing status and COMMAND COMPLETE are what
    // mark the drop.
    EXPECT_FALSE(ex.status.has_value());
    EXPECT_FALSE(ex.commandComplete);
    EXPECT_EQ(disk.aborts, c.aborts);
    EXPECT_FALSE(target->hasCommand());
}

// After selection the unit has no command to abort. After 100 bytes it is in the middle of one, so
// it sees an abort. Before STATUS it has delivered its 512 bytes and is done, so the count is 0
// again.
INSTANTIATE_TEST_SUITE_P(Faults, DropOffBusTest,
                         ::testing::Values(DropCase{"AfterSelection", {.stage = FaultStage::Selection}, 0, 0},
                                           DropCase{"MidData", {.stage = FaultStage::Data, .afterBytes = 100}, 100, 1},
                                           DropCase{"BeforeStatus", {.stage = FaultStage::Status}, 512, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TargetRig, StatusOverrideReplacesTheStatusByte)
{
    TargetFaults faults;
    faults.statusOverride = 0x08;
    makeTarget({}, faults);
    Exchange ex = run(kIdentifyDisc, {.cdb = testUnitReady()});
    // 08h is BUSY. The message phase still follows, so the exchange looks normal apart from the
    // status value.
    EXPECT_EQ(ex.status, 0x08);
    EXPECT_TRUE(ex.commandComplete);
}

TEST_F(TargetRig, NoCommandCompleteSkipsTheStatusPhase)
{
    TargetFaults faults;
    faults.noCommandComplete = true;
    makeTarget({}, faults);
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(0, 1)});
    // The target goes from DATA IN straight to MESSAGE IN: COMMAND COMPLETE is still sent, and the
    // status byte is what the initiator misses.
    EXPECT_EQ(ex.phases(), (std::vector{P::MessageOut, P::Command, P::DataIn, P::MessageIn}));
    EXPECT_FALSE(ex.status.has_value());
    EXPECT_EQ(ex.messagesIn, Bytes{message::kCommandComplete});
    EXPECT_EQ(ex.end, End::BusFree);
}

class StopEarlyTest : public TargetRig, public ::testing::WithParamInterface<bool> {};

TEST_P(StopEarlyTest, DataPhaseEndsAfterTheGivenBytes)
{
    bool write = GetParam();
    TargetFaults faults;
    faults.stopEarly = 100;
    makeTarget({}, faults);
    Bytes data(FakeUnit::kBlockSize, 0xEE);
    Exchange ex =
        write ? run(kIdentifyDisc, {.cdb = write10(0, 1), .dataOut = data}) : run(kIdentifyDisc, {.cdb = read10(0, 1)});

    EXPECT_EQ(bytesIn(ex, write ? P::DataOut : P::DataIn), 100u);
    // The short transfer is not reported as an error: good status follows, and the byte count
    // alone shows that 412 of the 512 bytes were never moved.
    EXPECT_EQ(ex.status, 0x00);
    EXPECT_TRUE(ex.commandComplete);
    if (write) {
        EXPECT_EQ(disk.bytesWritten, 100u) << "the unit gets what arrived";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StopEarlyTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Write" : "Read"; });

TEST_F(TargetRig, IgnoreAtnGoesStraightToCommandAndTakesTheLunFromTheCdb)
{
    TargetFaults faults;
    faults.ignoreAtn = true;
    makeTarget({}, faults);
    FakeUnit lun1;
    // The unit would allow a disconnect and its seek is long enough for one, so staying on the bus
    // can be put down to the missing IDENTIFY.
    lun1.mayDisconnect = true;
    lun1.accessTime = 2 * kMillisecond;
    target->attachUnit(1, lun1);
    // The IDENTIFY names LUN 0 and the CDB names LUN 1, so the unit that gets the command shows
    // which of the two the target used.
    Exchange ex = run(std::uint8_t{0xC0}, {.cdb = read10(0, 1, 1)});

    EXPECT_EQ(ex.phases(), (std::vector{P::Command, P::DataIn, P::Status, P::MessageIn}));
    EXPECT_TRUE(ex.messagesOut.empty());
    EXPECT_EQ(lun1.cdbs.size(), 1u);
    EXPECT_TRUE(ex.reselectionIds.empty()) << "no IDENTIFY taken, so no disconnect";
}

struct WrongIdCase {
    const char* name;
    std::uint8_t xorMask;
    bool answered;
};

class ReselectWrongIdTest : public TargetRig, public ::testing::WithParamInterface<WrongIdCase> {};

TEST_P(ReselectWrongIdTest, ReselectionCarriesTheAlteredIds)
{
    const WrongIdCase& c = GetParam();
    TargetOptions options;
    options.reselectionTimeout = kMillisecond;
    options.reselectionRetries = 2;
    TargetFaults faults;
    faults.reselectIdXor = c.xorMask;
    makeTarget(options, faults);
    disk.mayDisconnect = true;
    disk.accessTime = kMillisecond;
    // The wait must outlast the 1 ms seek and three reselection tries of 1 ms each; a shorter one
    // would end the exchange before the target gives up.
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(0, 1), .reqTimeout = 30 * kMillisecond});

    if (c.answered) {
        EXPECT_EQ(ex.reselectionIds, Bytes{static_cast<std::uint8_t>(0x88 ^ c.xorMask)});
        EXPECT_TRUE(ex.commandComplete);
    } else {
        // Without its own bit on the lines the initiator never answers: the target tries
        // three times in all, then gives the command up and leaves the bus free.
        EXPECT_TRUE(ex.reselectionIds.empty());
        EXPECT_EQ(target->stats().reselectionTimeouts, 3u);
        EXPECT_EQ(target->stats().commandsDropped, 1u);
        EXPECT_EQ(disk.aborts, 1u);
        EXPECT_FALSE(target->hasCommand());
        EXPECT_TRUE(bus.isFree());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ReselectWrongIdTest,
                         ::testing::Values(WrongIdCase{"ExtraBit", 0x01, true},
                                           WrongIdCase{"InitiatorBitMissing", 0x80, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::scsi::testing
