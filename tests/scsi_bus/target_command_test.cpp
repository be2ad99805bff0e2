// A target running whole commands for an initiator that follows it phase by phase.
#include "target_rig.h"

namespace sim::scsi::testing {
namespace {

// Each test builds a target with makeTarget(), lets run() take one command from selection to bus
// free, and compares the Exchange the initiator recorded with what the fake unit received and
// holds. Access and byte times are set on the FakeUnit before run(), and the clock is simulated,
// so the timing checks do not depend on the host. A unit at another LUN is attached after
// makeTarget() and before the command that addresses it.
TEST_F(TargetRig, ReadWithIdentifyRunsEveryPhaseAndEndsInBusFree)
{
    makeTarget();
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(2, 2)});

    EXPECT_EQ(ex.end, End::BusFree);
    EXPECT_EQ(ex.phases(), (std::vector{P::MessageOut, P::Command, P::DataIn, P::Status, P::MessageIn}));
    EXPECT_EQ(ex.messagesOut, Bytes{0xC0});
    // LBA 2 and two blocks of 512 bytes: offset 1024, length 1024.
    EXPECT_EQ(ex.dataIn, media(2 * FakeUnit::kBlockSize, 2 * FakeUnit::kBlockSize));
    EXPECT_EQ(ex.status, 0x00);
    EXPECT_EQ(ex.messagesIn, Bytes{message::kCommandComplete});
    ASSERT_EQ(disk.cdbs.size(), 1u);
    EXPECT_EQ(disk.cdbs[0], read10(2, 2));
    EXPECT_TRUE(bus.isFree());
    EXPECT_EQ(bus.signals(), 0);
    EXPECT_FALSE(target->hasCommand());
    EXPECT_EQ(target->stats().commandsCompleted, 1u);
}

TEST_F(TargetRig, WriteHandsTheDataOutBytesToTheUnit)
{
    makeTarget();
    Bytes data(FakeUnit::kBlockSize);
    // The values run A5, A4, A7 and so on without a repeat for 256 bytes, so a lost or doubled
    // byte shifts the rest and fails the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    Exchange ex = run(kIdentifyDisc, {.cdb = write10(5, 1), .dataOut = data});

    EXPECT_EQ(ex.phases(), (std::vector{P::MessageOut, P::Command, P::DataOut, P::Status, P::MessageIn}));
    EXPECT_EQ(ex.status, 0x00);
    EXPECT_TRUE(ex.commandComplete);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), disk.media.begin() + 5 * FakeUnit::kBlockSize));
    EXPECT_EQ(disk.media[6 * FakeUnit::kBlockSize], FakeUnit::pattern(6 * FakeUnit::kBlockSize))
        << "the block after the written one is untouched";
}

// Where the LUN comes from, and whether the target may leave the bus during the unit's
// seek: only an IDENTIFY with the disconnect bit lets it.
struct LunCase {
    const char* name;
    // In IDENTIFY, 80h marks the message, 40h allows disconnection and the low three bits give the
    // LUN; with nullopt no IDENTIFY is sent and the LUN must come from the CDB.
    std::optional<std::uint8_t> identify;
    std::uint8_t cdbLun;
    bool disconnects;
};

class LunAndDisconnectTest : public TargetRig, public ::testing::WithParamInterface<LunCase> {};

TEST_P(LunAndDisconnectTest, UnitAndDisconnectFollowTheSelection)
{
    const LunCase& c = GetParam();
    makeTarget();
    FakeUnit lun2;
    lun2.mayDisconnect = true;
    // Long enough to be worth a disconnect, yet below the initiator's default 20 ms REQ timeout
    // for the cases that sit it out on the bus.
    lun2.accessTime = 3 * kMillisecond;
    target->attachUnit(2, lun2);

    Exchange ex = run(c.identify, {.cdb = read10(0, 1, c.cdbLun)});

    EXPECT_EQ(ex.end, End::BusFree);
    EXPECT_TRUE(disk.cdbs.empty()) << "LUN 0 must not get the command";
    EXPECT_EQ(lun2.cdbs.size(), 1u);
    // media() takes no LUN, so the CDB counts above, not the data, tell which unit was read.
    EXPECT_EQ(ex.dataIn, media(0, FakeUnit::kBlockSize));
    bool disconnected = std::count(ex.messagesIn.begin(), ex.messagesIn.end(), message::kDisconnect) > 0;
    EXPECT_EQ(disconnected, c.disconnects);
    EXPECT_EQ(ex.reselectionIds.size(), c.disconnects ? 1u : 0u);
    EXPECT_GE(ex.firstDataAt - ex.commandDoneAt, lun2.accessTime) << "the seek is waited for either way";
}

INSTANTIATE_TEST_SUITE_P(Selections, LunAndDisconnectTest,
                         ::testing::Values(LunCase{"WithoutAtnLunFromCdb", std::nullopt, 2, false},
                                           LunCase{"IdentifyWithoutDiscPriv", std::uint8_t{0x82}, 0, false},
                                           LunCase{"IdentifyWithDiscPriv", std::uint8_t{0xC2}, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TargetRig, LunWithoutUnitAnswersLikeAnUnsupportedLun)
{
    makeTarget();
    Exchange inq = run(std::nullopt, {.cdb = inquiry(5, 36)});
    ASSERT_EQ(inq.dataIn.size(), 36u);
    EXPECT_EQ(inq.dataIn[0], 0x7F) << "peripheral qualifier 3, type 1Fh";
    EXPECT_EQ(inq.status, 0x00);

    Exchange tur = run(std::nullopt, {.cdb = testUnitReady(5)});
    // TEST UNIT READY moves no data, so the refusal shows as CHECK CONDITION (02h) right after
    // COMMAND.
    EXPECT_EQ(tur.phases(), (std::vector{P::Command, P::Status, P::MessageIn}));
    EXPECT_EQ(tur.status, 0x02);
    EXPECT_TRUE(disk.cdbs.empty());
}

TEST_F(TargetRig, CdbLengthFollowsTheGroupCode)
{
    makeTarget();
    // A 12-byte group-5 command: the target must take all twelve bytes before it answers.
    Bytes cdb12 = {0xA8, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    Exchange ex = run(kIdentifyDisc, {.cdb = cdb12});
    // A8h >> 5 is group 5, hence 12 bytes. The count filters by phase because transfers also holds
    // the IDENTIFY byte.
    std::size_t commandBytes = std::count_if(ex.transfers.begin(), ex.transfers.end(),
                                             [](const Transfer& t) { return t.phase == P::Command; });
    EXPECT_EQ(commandBytes, 12u);
    ASSERT_EQ(disk.cdbs.size(), 1u);
    EXPECT_EQ(disk.cdbs[0], cdb12);
    EXPECT_EQ(ex.status, 0x02) << "the fake unit does not know the command";
}

TEST_F(TargetRig, DataHandshakesKeepTheMediaRate)
{
    makeTarget();
    disk.perByteTime = 2 * kMicrosecond;
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(0, 1)});
    EXPECT_EQ(ex.dataIn.size(), FakeUnit::kBlockSize);
    // The initiator answers within a fraction of a microsecond; the unit sets the pace.
    SimTime lastByteAt = clock.now();
    // The clock is read after STATUS and COMMAND COMPLETE, so this is a lower bound: 512 bytes
    // have 511 gaps of 2 us, 1022 us in all.
    EXPECT_GE(lastByteAt - ex.firstDataAt, (FakeUnit::kBlockSize - 1) * disk.perByteTime);
}

}  // namespace
}  // namespace sim::scsi::testing
