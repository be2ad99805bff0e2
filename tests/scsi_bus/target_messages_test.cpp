// ATN and the message system, and the bus reset.
#include "target_rig.h"
#include "tests/support/trace_recorder.h"

namespace sim::scsi::testing {
namespace {

// These tests raise ATN or RST at a chosen point of a command, or let the target send an extended
// message, and check the order of phases and the message bytes seen on both sides. The Script
// tells the initiator when to act and what to send; run() puts the IDENTIFY in front of the
// script's own messages. Afterwards the command must either go on with its data intact or be gone
// from both target and unit. Several tests then run a second command to show that the target is
// usable again.
TEST_F(TargetRig, AtnDuringDataInIsAnsweredAfterTheCurrentByteAndDataResumes)
{
    makeTarget();
    Exchange ex =
        run(kIdentifyDisc, {.cdb = read10(0, 1), .atnAtDataByte = 10, .atnMessages = {message::kNoOperation}});

    EXPECT_EQ(ex.phases(),
              (std::vector{P::MessageOut, P::Command, P::DataIn, P::MessageOut, P::DataIn, P::Status, P::MessageIn}));
    // The search starts after the first transfer, because that is the IDENTIFY byte and already a
    // MESSAGE OUT.
    auto firstOut = std::find_if(ex.transfers.begin() + 1, ex.transfers.end(),
                                 [](const Transfer& t) { return t.phase == P::MessageOut; });
    std::size_t dataBefore =
        std::count_if(ex.transfers.begin(), firstOut, [](const Transfer& t) { return t.phase == P::DataIn; });
    EXPECT_EQ(dataBefore, 11u) << "byte 10 (the one ATN came with) is the last before MESSAGE OUT";
    EXPECT_EQ(ex.messagesOut, (Bytes{0xC0, message::kNoOperation}));
    // The interruption must not lose or repeat a byte: 11 before it and 501 after it make up the
    // block.
    EXPECT_EQ(ex.dataIn, media(0, FakeUnit::kBlockSize));
}

// Messages the target does not support are answered with MESSAGE REJECT before anything
// else; the command then goes on.
struct RejectCase {
    const char* name;
    Bytes message;
};

class UnsupportedMessageTest : public TargetRig, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(UnsupportedMessageTest, IsRejectedAndTheCommandGoesOn)
{
    makeTarget();
    Script script{.cdb = read10(0, 1)};
    // Queued behind the IDENTIFY, so the target gets both in a single MESSAGE OUT phase.
    for (std::uint8_t b : GetParam().message) script.messagesOut.push_back(b);
    Exchange ex = run(kIdentifyDisc, script);

    Bytes sent = {kIdentifyDisc};
    sent.insert(sent.end(), GetParam().message.begin(), GetParam().message.end());
    EXPECT_EQ(ex.messagesOut, sent);
    // Checked on the target's side too, since a target that rejected after the first byte would
    // leave the rest of a longer message unread.
    EXPECT_EQ(target->stats().messagesOut, sent) << "every byte of the message was taken";
    EXPECT_EQ(ex.phases(), (std::vector{P::MessageOut, P::MessageIn, P::Command, P::DataIn, P::Status, P::MessageIn}));
    EXPECT_EQ(ex.messagesIn, (Bytes{message::kMessageReject, message::kCommandComplete}));
    EXPECT_EQ(ex.dataIn.size(), FakeUnit::kBlockSize);
}

// The three rows differ in how the length is found: an extended message carries it in its second
// byte (3 more bytes follow, 5 in all), the next has a fixed two bytes and the last a single one.
INSTANTIATE_TEST_SUITE_P(Messages, UnsupportedMessageTest,
                         ::testing::Values(RejectCase{"SynchronousTransferRequest", {0x01, 0x03, 0x01, 25, 8}},
                                           RejectCase{"TwoByteMessage", {0x23, 0x05}},
                                           RejectCase{"LinkedCommandComplete", {0x0A}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ABORT and BUS DEVICE RESET in the middle of a read: bus free at once, the command gone.
struct EndingCase {
    const char* name;
    std::uint8_t message;
    // BUS DEVICE RESET also resets the unit, while ABORT just ends its command; the abort count is
    // 1 for both.
    unsigned unitResets;
};

class EndingMessageTest : public TargetRig, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingMessageTest, EndsTheCommandAtOnce)
{
    makeTarget();
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(0, 1), .atnAtDataByte = 5, .atnMessages = {GetParam().message}});

    EXPECT_EQ(ex.end, End::BusFree);
    // ATN goes up while byte 5 is being taken and that byte still completes, so bytes 0 to 5
    // arrive.
    EXPECT_EQ(ex.dataIn.size(), 6u);
    EXPECT_FALSE(ex.status.has_value());
    EXPECT_FALSE(ex.commandComplete);
    EXPECT_EQ(disk.aborts, 1u);
    EXPECT_EQ(disk.resets, GetParam().unitResets);
    EXPECT_FALSE(target->hasCommand());

    Exchange next = run(kIdentifyDisc, {.cdb = testUnitReady()});
    EXPECT_TRUE(next.commandComplete) << "the target takes the next command";
}

INSTANTIATE_TEST_SUITE_P(Messages, EndingMessageTest,
                         ::testing::Values(EndingCase{"Abort", message::kAbort, 0},
                                           EndingCase{"BusDeviceReset", message::kBusDeviceReset, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The target's synchronous transfer request, and what the initiator's answer does to it.
struct ExtendedCase {
    const char* name;
    ExtendedMessagePoint at;
    bool initiatorRejects;
    // Decides whether the target, seeing ATN on the first byte, still sends the other four before
    // it turns to MESSAGE OUT.
    bool completeMessageBeforeAtn;
    Bytes messagesIn;
    std::vector<P> phases;
};

class ExtendedMessageTest : public TargetRig, public ::testing::WithParamInterface<ExtendedCase> {};

TEST_P(ExtendedMessageTest, CommandGoesOnAsynchronously)
{
    const ExtendedCase& c = GetParam();
    TargetOptions options;
    options.completeMessageBeforeAtn = c.completeMessageBeforeAtn;
    TargetFaults faults;
    // Period and offset become the last two bytes of the request: 01 03 01, then 25 and 8.
    faults.extendedMessage = ExtendedMessageFault{.at = c.at, .period = 25, .offset = 8};
    makeTarget(options, faults);
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(0, 1), .rejectExtendedMessage = c.initiatorRejects});

    EXPECT_EQ(ex.messagesIn, c.messagesIn);
    EXPECT_EQ(ex.phases(), c.phases);
    EXPECT_EQ(ex.dataIn, media(0, FakeUnit::kBlockSize));
    EXPECT_EQ(ex.status, 0x00);
    if (c.initiatorRejects) {
        // The reject is the last message sent; the IDENTIFY from selection comes before it.
        EXPECT_EQ(ex.messagesOut.back(), message::kMessageReject);
    }
}

constexpr std::uint8_t kCc = message::kCommandComplete;
const Bytes kSdtr = {0x01, 0x03, 0x01, 25, 8};

// With an early reject the initiator sees just the 01h byte of the request. The second row gets
// the same answer, but after all five bytes. Without an answer the target moves on by itself, with
// no second MESSAGE OUT. In the last row the request comes after the CDB, so COMMAND precedes the
// message phases.
INSTANTIATE_TEST_SUITE_P(
    Faults, ExtendedMessageTest,
    ::testing::Values(
        ExtendedCase{"RejectedRightAway",
                     ExtendedMessagePoint::AfterSelection,
                     true,
                     false,
                     {0x01, kCc},
                     {P::MessageOut, P::MessageIn, P::MessageOut, P::Command, P::DataIn, P::Status, P::MessageIn}},
        ExtendedCase{"RejectedAfterTheWholeMessage",
                     ExtendedMessagePoint::AfterSelection,
                     true,
                     true,
                     {0x01, 0x03, 0x01, 25, 8, kCc},
                     {P::MessageOut, P::MessageIn, P::MessageOut, P::Command, P::DataIn, P::Status, P::MessageIn}},
        ExtendedCase{"NeverAnswered",
                     ExtendedMessagePoint::AfterSelection,
                     false,
                     false,
                     {0x01, 0x03, 0x01, 25, 8, kCc},
                     {P::MessageOut, P::MessageIn, P::Command, P::DataIn, P::Status, P::MessageIn}},
        ExtendedCase{"BeforeDataRejected",
                     ExtendedMessagePoint::BeforeData,
                     true,
                     false,
                     {0x01, kCc},
                     {P::MessageOut, P::Command, P::MessageIn, P::MessageOut, P::DataIn, P::Status, P::MessageIn}}),
    [](const auto& info) { return std::string(info.param.name); });

// When the named line last changed to `value` (-1: never), among the traced signal edges.
SimTime lastEdge(const std::vector<TraceEvent>& edges, const std::string& name, std::uint32_t value)
{
    // Each match overwrites the one before, so with edges in time order the latest wins: falls at
    // 5 and 9 give 9.
    SimTime at = -1;
    for (const TraceEvent& e : edges) {
        if (e.name == name && e.value == value) at = e.time;
    }
    return at;
}

TEST_F(TargetRig, BusResetReleasesEverythingAtOnceAndAbortsTheCommand)
{
    makeTarget();
    testsupport::TraceRecorder edges{TraceKind::Signal};
    trace.addSink(edges);
    Exchange ex = run(kIdentifyDisc, {.cdb = read10(0, 1), .resetAtDataByte = 100});
    // Detached before the first ASSERT, which would leave the test on failure, and before the
    // second command, whose edges would replace the ones looked up below.
    trace.removeSink(edges);

    SimTime resetAt = lastEdge(edges.events, "RST", 1);
    // lastEdge() gives -1 if RST never rose, and the lines below would then be compared with a
    // meaningless time.
    ASSERT_GE(resetAt, 0);
    // The lines a target holds in DATA IN while it offers a byte; C/D and MSG are off in that
    // phase.
    for (const char* line : {"BSY", "REQ", "IO"}) {
        EXPECT_EQ(lastEdge(edges.events, line, 0), resetAt) << line << " released with RST";
    }
    EXPECT_EQ(lastEdge(edges.events, "DATA", 0), resetAt);
    // RST replaces the handshake of byte 100, so bytes 0 to 99 were taken.
    EXPECT_EQ(ex.dataIn.size(), 100u);
    EXPECT_EQ(disk.aborts, 1u);
    EXPECT_EQ(disk.resets, 1u);
    EXPECT_EQ(target->stats().busResets, 1u);

    Exchange next = run(kIdentifyDisc, {.cdb = read10(0, 1)});
    EXPECT_TRUE(next.commandComplete) << "ready again after the reset";
    EXPECT_EQ(next.dataIn, media(0, FakeUnit::kBlockSize));
}

TEST_F(TargetRig, ResetWhileDisconnectedDropsTheCommand)
{
    makeTarget();
    disk.mayDisconnect = true;
    disk.accessTime = 5 * kMillisecond;
    ASSERT_TRUE(initiator.arbitrate());
    ASSERT_TRUE(initiator.select(kTarget, true));
    // The 100 us wait is far shorter than the 5 ms seek, so follow() returns while the target is
    // off the bus with the command still open.
    Script script{.cdb = read10(0, 1), .reqTimeout = 100 * kMicrosecond};
    // Selection is done by hand here, so the script itself must supply the IDENTIFY; its
    // disconnect bit is what lets the target leave.
    script.messagesOut = {kIdentifyDisc};
    Exchange ex = initiator.follow(script);  // gives up waiting for the reselection
    ASSERT_EQ(ex.messagesIn, Bytes{message::kDisconnect});
    ASSERT_TRUE(target->hasCommand());

    initiator.resetBus();
    // Well past the end of the 5 ms seek, so a command that had survived the reset would have
    // tried to reselect by now.
    initiator.pause(20 * kMillisecond);
    EXPECT_FALSE(target->hasCommand());
    EXPECT_EQ(target->stats().reselections, 0u) << "no reselection after the reset";
    EXPECT_EQ(disk.aborts, 1u);
    EXPECT_TRUE(bus.isFree());
}

}  // namespace
}  // namespace sim::scsi::testing
