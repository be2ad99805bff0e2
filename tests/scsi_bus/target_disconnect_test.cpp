// Disconnection and reselection: the target leaves the bus while the unit works and comes
// back to the initiator, which must find the data continuing where it left off.
#include "target_rig.h"

namespace sim::scsi::testing {
namespace {

TEST_F(TargetRig, DisconnectsForTheSeekAndReselectsWithIdentify)
{
    makeTarget();
    disk.mayDisconnect = true;
    disk.accessTime = 3 * kMillisecond;
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(1, 1)});

    EXPECT_EQ(ex.phases(), (std::vector{P::MessageOut, P::Command, P::MessageIn, P::DataIn, P::Status, P::MessageIn}));
    EXPECT_EQ(ex.messagesIn, (Bytes{message::kDisconnect, message::kIdentify | 0, message::kCommandComplete}));
    EXPECT_EQ(ex.reselectionIds, Bytes{0x88}) << "target 3 and initiator 7 on the data lines";
    EXPECT_EQ(ex.dataIn, media(FakeUnit::kBlockSize, FakeUnit::kBlockSize));
    EXPECT_GE(ex.firstDataAt - ex.commandDoneAt, disk.accessTime);
    EXPECT_EQ(target->stats().disconnects, 1u);
    EXPECT_EQ(target->stats().reselections, 1u);
}

TEST_F(TargetRig, ShortSeekIsSpentOnTheBus)
{
    makeTarget();
    disk.mayDisconnect = true;
    disk.accessTime = 20 * kMicrosecond;  // below the target's minimum worth a disconnect
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(1, 1)});
    EXPECT_EQ(ex.messagesIn, Bytes{message::kCommandComplete});
    EXPECT_TRUE(ex.reselectionIds.empty());
}

// A long read split into chunks: each chunk ends with SAVE DATA POINTER and DISCONNECT, each
// reselection brings IDENTIFY (and RESTORE POINTERS when the target is set to send it).
class ChunkedReadTest : public TargetRig, public ::testing::WithParamInterface<bool> {};

TEST_P(ChunkedReadTest, DataContinuesAcrossEveryReselection)
{
    bool restore = GetParam();
    TargetOptions options;
    options.disconnectEveryBytes = 256;
    options.restorePointersOnReselect = restore;
    makeTarget(options);
    disk.perByteTime = 200;
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(3, 2)});

    Bytes expected;
    for (int chunk = 0; chunk < 3; ++chunk) {
        expected.insert(expected.end(), {message::kSaveDataPointer, message::kDisconnect, message::kIdentify});
        if (restore) expected.push_back(message::kRestorePointers);
    }
    expected.push_back(message::kCommandComplete);
    EXPECT_EQ(ex.messagesIn, expected);
    EXPECT_EQ(ex.reselectionIds.size(), 3u);
    EXPECT_EQ(ex.dataIn, media(3 * FakeUnit::kBlockSize, 2 * FakeUnit::kBlockSize));
    EXPECT_EQ(ex.status, 0x00);
}

INSTANTIATE_TEST_SUITE_P(RestorePointers, ChunkedReadTest, ::testing::Bool());

TEST_F(TargetRig, WriteDisconnectsForCompletionAfterSavingThePointer)
{
    makeTarget();
    disk.mayDisconnect = true;
    disk.completionTime = 2 * kMillisecond;
    Bytes data(FakeUnit::kBlockSize, 0x3C);
    Exchange ex = run(kIdentifyDisc, {.cdb = write10(0, 1), .dataOut = data});

    EXPECT_EQ(ex.phases(), (std::vector{P::MessageOut, P::Command, P::DataOut, P::MessageIn, P::Status, P::MessageIn}));
    EXPECT_EQ(ex.messagesIn,
              (Bytes{message::kSaveDataPointer, message::kDisconnect, message::kIdentify, message::kCommandComplete}));
    EXPECT_EQ(disk.bytesWritten, FakeUnit::kBlockSize);
}

TEST_F(TargetRig, RejectedDisconnectKeepsTheTargetOnTheBus)
{
    makeTarget();
    disk.mayDisconnect = true;
    disk.accessTime = 3 * kMillisecond;
    // The initiator rejects DISCONNECT: ATN before releasing ACK, then MESSAGE REJECT.
    ASSERT_TRUE(initiator.arbitrate());
    ASSERT_TRUE(initiator.select(kTarget, true));
    Script script{.cdb = read10(0, 1)};
    script.messagesOut = {kIdentifyDisc};
    script.reqTimeout = 10 * kMillisecond;
    // Follow up to the DISCONNECT by hand.
    ScriptedInitiator& i = initiator;
    std::uint8_t byte = 0;
    ASSERT_TRUE(i.waitFor([&] { return bus.asserted(signal::REQ); }, kMillisecond));
    ASSERT_EQ(bus.phase(), P::MessageOut);
    ASSERT_TRUE(i.send(kIdentifyDisc, true));
    for (std::uint8_t b : script.cdb) {
        ASSERT_TRUE(i.waitFor([&] { return bus.asserted(signal::REQ); }, kMillisecond));
        ASSERT_EQ(bus.phase(), P::Command);
        ASSERT_TRUE(i.send(b));
    }
    ASSERT_TRUE(i.waitFor([&] { return bus.asserted(signal::REQ); }, kMillisecond));
    ASSERT_EQ(bus.phase(), P::MessageIn);
    ASSERT_EQ(bus.data(), message::kDisconnect);
    ASSERT_TRUE(i.receive(byte, true));
    Script rest;
    rest.messagesOut = {message::kMessageReject};
    Exchange ex = i.follow(rest);

    EXPECT_EQ(ex.messagesOut, Bytes{message::kMessageReject});
    EXPECT_TRUE(ex.reselectionIds.empty()) << "the target never left the bus";
    EXPECT_EQ(ex.dataIn, media(0, FakeUnit::kBlockSize));
    EXPECT_TRUE(ex.commandComplete);
    EXPECT_EQ(target->stats().disconnects, 0u);
}

}  // namespace
}  // namespace sim::scsi::testing
