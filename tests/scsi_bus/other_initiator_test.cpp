// Another initiator competing for the bus.
#include "sim/scsi/bus/other_initiator.h"

#include "target_rig.h"

namespace sim::scsi::testing {
namespace {

class OtherInitiatorTest : public ::testing::Test {
protected:
    // The scripted initiator holds the bus until `at`, so that both see the same bus free.
    void holdBusUntil(ScriptedInitiator& holder, SimTime at)
    {
        bus.drive(holder.port(), signal::BSY, signal::BSY);
        holder.pause(at - clock.now());
        bus.drive(holder.port(), signal::BSY, 0);
    }

    Clock clock;
    Trace trace;
    ScsiBus bus{clock, trace, "bus0"};
};

TEST_F(OtherInitiatorTest, HigherIdWinsTheSameBusFreeAndHoldsTheBusThroughItsSelectionTimeout)
{
    ScriptedInitiator adapter(bus, clock, 5);
    OtherInitiator other(bus, clock, {.scsiId = 6, .targetId = 2, .startAt = 0, .holdTime = 2 * kMillisecond});
    holdBusUntil(adapter, 50 * kMicrosecond);

    EXPECT_FALSE(adapter.arbitrate(kMillisecond)) << "id 6 is on the data lines with ours";
    EXPECT_EQ(other.stats().arbitrationsWon, 1u);
    EXPECT_TRUE(other.holdsBus());

    // The bus stays busy for the other initiator's selection time-out, then goes free.
    EXPECT_FALSE(adapter.arbitrate(kMillisecond));
    ASSERT_TRUE(adapter.waitFor([&] { return bus.isFree(); }, 5 * kMillisecond));
    SimTime heldFor = other.stats().lastReleasedAt - other.stats().lastWonAt;
    EXPECT_GE(heldFor, 2 * kMillisecond + timing::kSelectionAbortTime);
    EXPECT_EQ(other.stats().selectionTimeouts, 1u);
    EXPECT_TRUE(other.done());
    EXPECT_TRUE(adapter.arbitrate()) << "the adapter gets the bus once it is free";
}

TEST_F(OtherInitiatorTest, LowerIdLosesAndTriesAgainAtTheNextBusFree)
{
    ScriptedInitiator adapter(bus, clock, 7);
    OtherInitiator other(bus, clock, {.scsiId = 6, .targetId = 2, .startAt = 0, .holdTime = kMillisecond});
    holdBusUntil(adapter, 50 * kMicrosecond);

    ASSERT_TRUE(adapter.arbitrate());
    EXPECT_EQ(other.stats().arbitrationsLost, 1u);
    EXPECT_FALSE(other.holdsBus());

    bus.releaseAll(adapter.port());
    adapter.pause(10 * kMicrosecond);
    EXPECT_EQ(other.stats().arbitrationsWon, 1u);
    EXPECT_TRUE(other.holdsBus());
}

TEST_F(OtherInitiatorTest, WaitsOutABusResetAndArbitratesAfterIt)
{
    // RST held over the moment the initiator wants the bus: the bus looks free (no BSY, no
    // SEL), yet no one may arbitrate until the reset ends.
    ScriptedInitiator adapter(bus, clock, 7);
    OtherInitiator other(bus, clock,
                         {.scsiId = 6, .targetId = 2, .startAt = 20 * kMicrosecond, .holdTime = kMillisecond});
    adapter.pause(10 * kMicrosecond);
    bus.drive(adapter.port(), signal::RST, signal::RST);
    adapter.pause(100 * kMicrosecond);
    EXPECT_EQ(other.stats().arbitrationsWon, 0u) << "no arbitration during the reset";
    EXPECT_FALSE(other.holdsBus());

    bus.drive(adapter.port(), signal::RST, 0);
    adapter.pause(10 * kMicrosecond);
    EXPECT_EQ(other.stats().arbitrationsWon, 1u) << "the next bus free after the reset";
    EXPECT_TRUE(other.holdsBus());
}

TEST_F(OtherInitiatorTest, TargetThatAnswersIsAbortedAndTheBusFreed)
{
    ScriptedInitiator adapter(bus, clock, 7);
    FakeUnit disk;
    ScsiTargetDevice target(bus, clock, 2);
    target.attachUnit(0, disk);
    OtherInitiator other(bus, clock, {.scsiId = 6, .targetId = 2, .startAt = 10 * kMicrosecond});

    ASSERT_TRUE(adapter.waitFor([&] { return other.done(); }, 5 * kMillisecond));
    EXPECT_EQ(other.stats().targetAnswered, 1u);
    EXPECT_EQ(other.stats().selectionTimeouts, 0u);
    EXPECT_EQ(target.stats().messagesOut, Bytes{message::kAbort});
    EXPECT_FALSE(target.hasCommand());
    EXPECT_TRUE(bus.isFree());
    EXPECT_TRUE(disk.cdbs.empty());
}

TEST_F(OtherInitiatorTest, ReselectingTargetWaitsOutABusyBusAndLosesToAHigherId)
{
    ScriptedInitiator adapter(bus, clock, 7);
    FakeUnit disk;
    disk.mayDisconnect = true;
    disk.accessTime = kMillisecond;
    ScsiTargetDevice target(bus, clock, 3);
    target.attachUnit(0, disk);
    // Takes the bus while the target is disconnected and keeps it past the end of the seek,
    // then wants it again at the very bus free the target is waiting for.
    OtherInitiator other(
        bus, clock,
        {.scsiId = 6, .targetId = 2, .startAt = 100 * kMicrosecond, .attempts = 2, .holdTime = 2 * kMillisecond});

    Exchange ex = adapter.command(3, std::uint8_t{0xC0}, {.cdb = read10(0, 1)});

    EXPECT_EQ(other.stats().arbitrationsWon, 2u);
    EXPECT_EQ(target.stats().arbitrationsLost, 1u);
    EXPECT_EQ(ex.reselectionIds, Bytes{0x88});
    EXPECT_EQ(ex.dataIn, std::vector<std::uint8_t>(disk.media.begin(), disk.media.begin() + FakeUnit::kBlockSize));
    EXPECT_TRUE(ex.commandComplete);
    EXPECT_GT(ex.firstDataAt, other.stats().lastReleasedAt) << "the target came back only after the other initiator";
}

}  // namespace
}  // namespace sim::scsi::testing
