// Requests through the miniport: the NextRequest protocol, interrupt delivery, completion
// after the callback, time-outs with bus resets and complete-all.
#include "port_fixture.h"

#include "sim/port/data_hash.h"

#include <span>
#include <vector>

namespace porttest {
namespace {

using sim::kMicrosecond;
using sim::kSecond;

// Drives requests from submit() through the miniport's callbacks to their completions, and checks
// order, status and data at the end. The tests replace single miniport hooks and often hand the
// rest of the work to DefaultStartIo. Three sources feed the assertions: the miniport's event
// list, the port's completion and time-out records, and its violations. Settings and miniport
// properties are set before load(), since load() builds the port from them; submit() and run()
// come after it.
TEST_F(PortFixture, TheNextRequestWaitsForNextRequest)
{
    load();
    std::size_t first = port->submit(0, request(kOpBoard, 0));
    std::size_t second = port->submit(0, request(kOpBoard, 1));
    port->run();

    ASSERT_TRUE(port->completed(first));
    ASSERT_TRUE(port->completed(second));
    // StartIo(first), Interrupt (completes first, NextRequest), StartIo(second), Interrupt.
    ASSERT_EQ(miniport.events.size(), 5u);  // HwInitialize first
    EXPECT_EQ(miniport.events[1].callback, "HwStartIo");
    EXPECT_EQ(miniport.events[2].callback, "HwInterrupt");
    EXPECT_EQ(miniport.events[3].callback, "HwStartIo");
    EXPECT_EQ(miniport.events[3].srb, &port->srb(second));
    // The second start may not come before the first completion, because a kOpBoard request sends
    // NextRequest only from its interrupt.
    EXPECT_GE(miniport.events[3].time, port->completion(first).time);
    EXPECT_EQ(port->completion(first).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(first).order, 0u);
    EXPECT_EQ(port->completion(second).order, 1u);
    EXPECT_TRUE(port->violations().empty());
}

// MultipleRequestPerLu FALSE: a second request for a unit waits while the miniport holds the
// first, and one for another unit goes ahead; TRUE: the unit takes it at once.
class UnitQueueTest : public PortFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UnitQueueTest, ARequestForABusyUnitWaitsUnlessTheMiniportTakesSeveral)
{
    const bool several = GetParam();
    miniport.multipleRequestPerLu = several ? TRUE : FALSE;
    load();
    // kOpHold asks for the next request at once and keeps the request.
    std::size_t held = port->submit(0, request(kOpHold, 2));
    std::size_t sameUnit = port->submit(0, request(kOpImmediate, 2));
    std::size_t otherUnit = port->submit(0, request(kOpImmediate, 3));
    // The same target with another lun is a different unit, so the held request does not block it.
    std::size_t otherLun = port->submit(0, request(kOpImmediate, 2, 1));
    // The held request never finishes by itself, so the run is limited to one second to look at
    // the queue while it is still out.
    port->runFor(1 * kSecond);

    EXPECT_FALSE(port->completed(held));
    EXPECT_EQ(port->completed(sameUnit), several);
    EXPECT_TRUE(port->completed(otherUnit));
    EXPECT_TRUE(port->completed(otherLun));
    // With one request per unit, the held, other-target and other-lun requests start, which makes
    // 3. Taking several adds the one for the busy unit.
    EXPECT_EQ(miniport.count("HwStartIo"), several ? 4u : 3u);
    if (several) {
        // Still in the order they were queued.
        EXPECT_LT(port->completion(sameUnit).order, port->completion(otherUnit).order);
    }
    EXPECT_TRUE(port->violations().empty());
}

INSTANTIATE_TEST_SUITE_P(MultipleRequestPerLu, UnitQueueTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Several" : "One"; });

// The queue hands out the oldest request that may go: requests for a unit held by the
// miniport keep their places and go, in their order, once it is free; aborts pass a busy unit.
TEST_F(PortFixture, RequestsLeaveTheQueueOldestFirstAmongThoseThatMayGo)
{
    load();
    // The abort ends the request it names, and itself.
    miniport.onStartIo = [](TestExtension& extension, PSCSI_REQUEST_BLOCK srb) {
        // For an abort, NextSrb points to the request being aborted. That one is completed here
        // first, which frees its unit, and the abort itself then goes through DefaultStartIo like
        // any immediate request.
        if (srb->Function == SRB_FUNCTION_ABORT_COMMAND) {
            srb->NextSrb->SrbStatus = SRB_STATUS_ABORTED;
            ScsiPortNotification(RequestComplete, &extension, srb->NextSrb);
        }
        DefaultStartIo(extension, srb);
    };
    std::vector<std::size_t> ids;
    ids.push_back(port->submit(0, request(kOpHold, 1)));  // 0: unit 1 busy until aborted
    ids.push_back(port->submit(0, request(kOpImmediate, 1)));  // 1: waits for 0
    ids.push_back(port->submit(0, request(kOpImmediate, 2)));  // 2: goes past 1
    sim::port::ClientRequest abort = request(kOpImmediate, 1);  // 3: passes the busy unit
    abort.function = SRB_FUNCTION_ABORT_COMMAND;
    abort.abortTarget = ids[0];
    ids.push_back(port->submit(0, abort));
    ids.push_back(port->submit(0, request(kOpImmediate, 1)));  // 4: after 1
    port->run();

    std::vector<std::size_t> started;
    for (const CallbackEvent& event : miniport.events) {
        if (event.callback != "HwStartIo") continue;
        // Translates each started SRB back to its position in ids, so the expected order can be
        // written as the numbers in the comments above.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (event.srb == &port->srb(ids[i])) started.push_back(i);
        }
    }
    // Request 0 holds unit 1, so 1 waits and 2 goes past it. Abort 3 may pass the busy unit and
    // ends 0. Unit 1 is then free, and 1 and 4 follow in the order they were queued.
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 2, 3, 1, 4}));
    EXPECT_TRUE(port->violations().empty());
}

TEST_F(PortFixture, AnInterruptRaisedDuringACallbackIsDeliveredAfterItReturns)
{
    // The board is done after 1 microsecond, well inside the 50 microsecond stall, so its
    // interrupt is raised while HwStartIo is still running.
    board.busyTime = 1 * kMicrosecond;
    miniport.onStartIo = [](TestExtension& extension, PSCSI_REQUEST_BLOCK srb) {
        DefaultStartIo(extension, srb);
        ScsiPortStallExecution(50);  // the board interrupts during this wait
    };
    load();
    std::size_t id = port->submit(0, request(kOpBoard));
    port->run();

    ASSERT_TRUE(port->completed(id));
    ASSERT_EQ(miniport.count("HwInterrupt"), 1u);  // one edge, one delivery
    for (const CallbackEvent& e : miniport.events) {
        if (e.callback == "HwInterrupt") {
            EXPECT_FALSE(e.duringStartIo);
            // Delivery has to wait for the whole stall, so it cannot be earlier than 50
            // microseconds even though the board was ready long before.
            EXPECT_GE(e.time, 50 * kMicrosecond);
        }
    }
}

TEST_F(PortFixture, StatusSetAfterRequestCompleteInTheSameCallbackIsWhatTheClientSees)
{
    miniport.onStartIo = [](TestExtension& extension, PSCSI_REQUEST_BLOCK srb) {
        // The notification comes first on purpose: everything written to the SRB and the buffer
        // between here and the return must still show up in the completion. Taking the results at
        // the moment of the notification would lose them.
        ScsiPortNotification(RequestComplete, &extension, srb);
        srb->SrbStatus = SRB_STATUS_ERROR;
        srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
        srb->DataTransferLength = 7;
        static_cast<UCHAR*>(srb->DataBuffer)[0] = 0x42;
        ScsiPortNotification(NextRequest, &extension);
    };
    load();
    auto r = request(kOpImmediate);
    r.dataLength = 16;
    std::size_t id = port->submit(0, r);
    port->run();

    const auto& c = port->completion(id);
    EXPECT_EQ(c.srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(c.scsiStatus, SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(c.dataTransferLength, 7u);
    // Lowering DataTransferLength to 7 does not shorten the copy, which still covers the 16 bytes
    // the request was submitted with.
    ASSERT_EQ(c.data.size(), 16u);
    EXPECT_EQ(c.data[0], 0x42);
    EXPECT_FALSE(c.byCompleteAll);
}

// A completion without its copy still tells what the buffer held: its length and hash, and
// the observer sees the buffer itself once, as it was when the request completed.
class CompletionBufferTest : public PortFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(CompletionBufferTest, ACompletionKeepsTheBuffersHashAndTheObserverSeesTheBufferOnce)
{
    const bool keep = GetParam();
    miniport.onStartIo = [](TestExtension& extension, PSCSI_REQUEST_BLOCK srb) {
        // The second request has no data buffer, so the pointer has to be tested before the write.
        if (srb->DataBuffer != nullptr) static_cast<UCHAR*>(srb->DataBuffer)[3] = 0x42;
        ScsiPortNotification(RequestComplete, &extension, srb);
        ScsiPortNotification(NextRequest, &extension);
    };
    settings.keepCompletionData = keep;
    load();
    std::vector<std::vector<std::uint8_t>> seen;
    // The observer is registered after load(), which creates the port, and before the first
    // submit(), so that it misses no completion. It copies the bytes because the span is just a
    // view of the buffer.
    port->observeCompletions([&](const sim::port::Completion&, std::span<const std::uint8_t> buffer) {
        seen.emplace_back(buffer.begin(), buffer.end());
    });
    auto r = request(kOpImmediate);
    r.dataLength = 16;
    // Three bytes are given for a 16-byte buffer. The rest starts as zero, and the miniport then
    // sets index 3 to 0x42, which gives the expected bytes 1, 2, 3, 0x42 and twelve zeros.
    r.dataOut = {1, 2, 3};
    std::size_t withData = port->submit(0, r);
    std::size_t withoutData = port->submit(0, request(kOpImmediate));
    port->run();

    const std::vector<std::uint8_t> expected = {1, 2, 3, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto& c = port->completion(withData);
    EXPECT_EQ(c.dataLength, 16u);
    EXPECT_EQ(c.dataHash, sim::port::dataHash(expected));
    // Guards against a hash taken from a cleared buffer or one that ignores the contents.
    EXPECT_NE(c.dataHash, sim::port::dataHash(std::vector<std::uint8_t>(16, 0)));
    EXPECT_EQ(c.data, keep ? expected : std::vector<std::uint8_t>{});
    EXPECT_EQ(port->completion(withoutData).dataLength, 0u);
    // The request without data is reported to the observer too, with an empty span, so two entries
    // are expected.
    EXPECT_EQ(seen, (std::vector<std::vector<std::uint8_t>>{expected, {}}));
}

INSTANTIATE_TEST_SUITE_P(CopyKeptOrHashOnly, CompletionBufferTest, ::testing::Bool());

TEST_F(PortFixture, ATimedOutRequestMakesTheStandInResetTheBusAndCompleteAllReturnsEveryRequest)
{
    load();
    std::vector<std::size_t> ids;
    for (UCHAR target = 0; target < 3; ++target) {
        auto r = request(kOpHold, target);
        // kOpHold asks for the next request at once, so all three are outstanding together when
        // the first time-out falls due at 2 seconds.
        r.timeOutValue = 2;
        ids.push_back(port->submit(0, r));
    }
    port->run();

    ASSERT_EQ(miniport.count("HwResetBus"), 1u);
    // One time-out is enough for three requests: the reset it causes completes them all, so the
    // other two never reach a time-out of their own.
    ASSERT_EQ(port->timeouts().size(), 1u);
    EXPECT_EQ(port->timeouts()[0].requestId, ids[0]);
    EXPECT_FALSE(port->timeouts()[0].gaveUp);
    for (std::size_t id : ids) {
        ASSERT_TRUE(port->completed(id));
        EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_BUS_RESET);
        EXPECT_TRUE(port->completion(id).byCompleteAll);
        EXPECT_GE(port->completion(id).time, 2 * kSecond);
    }
    EXPECT_TRUE(port->violations().empty());
}

TEST_F(PortFixture, ARequestThatSurvivesEveryResetIsGivenUp)
{
    settings.resetsPerTimeout = 2;
    // This reset hook completes nothing and just asks for the next request, so the held one
    // outlives the reset.
    miniport.onResetBus = [](TestExtension& extension, ULONG) { ScsiPortNotification(NextRequest, &extension); };
    load();
    auto r = request(kOpHold);
    r.timeOutValue = 3;
    std::size_t id = port->submit(0, r);
    port->run();

    EXPECT_EQ(miniport.count("HwResetBus"), 2u);
    // The time-out is started again after each reset. With 3 seconds and two resets, it expires at
    // about 3, 6 and 9 seconds; the first two expiries reset the bus, and the third gives the
    // request up.
    ASSERT_EQ(port->timeouts().size(), 3u);
    EXPECT_TRUE(port->timeouts()[2].gaveUp);
    ASSERT_TRUE(port->completed(id));
    EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_TIMEOUT);
    EXPECT_GE(port->completion(id).time, 9 * kSecond);
    EXPECT_EQ(checks(), std::set<std::string>{"never-completed"});
}

TEST_F(PortFixture, AnAbortSubmittedWhileItsTargetIsOutstandingNamesItsSrb)
{
    PSCSI_REQUEST_BLOCK seenNextSrb = nullptr;
    miniport.onStartIo = [&](TestExtension& extension, PSCSI_REQUEST_BLOCK srb) {
        // Other requests, here the abort's target, take the default path; the hook handles just
        // the abort.
        if (srb->Function != SRB_FUNCTION_ABORT_COMMAND) return DefaultStartIo(extension, srb);
        seenNextSrb = srb->NextSrb;
        srb->SrbStatus = SRB_STATUS_ABORT_FAILED;
        ScsiPortNotification(RequestComplete, &extension, srb);
        ScsiPortNotification(NextRequest, &extension);
    };
    load();
    std::size_t target = port->submit(0, request(kOpBoard, 4));
    auto abort = request(kOpImmediate, 4);
    abort.function = SRB_FUNCTION_ABORT_COMMAND;
    abort.abortTarget = target;
    // The target's id is passed twice for different purposes: abortTarget selects the SRB that
    // NextSrb will point to, and the last argument ties the submission to that request being
    // outstanding.
    std::size_t abortId = port->submitWhileOutstanding(0, abort, target);
    port->run();

    // The target has already completed when the abort starts, yet NextSrb must still point to its
    // SRB.
    EXPECT_EQ(seenNextSrb, &port->srb(target));
    // The board request sends NextRequest only from its interrupt, so the abort comes after.
    EXPECT_LT(port->completion(target).order, port->completion(abortId).order);
    EXPECT_EQ(port->completion(abortId).srbStatus, SRB_STATUS_ABORT_FAILED);
}

TEST_F(PortFixture, ALevelInterruptNobodyClaimsIsReportedAsAStormAndStopped)
{
    miniport.interfaceType = Eisa;  // level-sensitive
    // Returning FALSE without touching the board leaves the level-sensitive line raised, so the
    // interrupt is delivered again and again.
    miniport.onInterrupt = [](TestExtension&) -> BOOLEAN { return FALSE; };
    load();
    std::size_t id = port->submit(0, request(kOpBoard));
    // The run has a time limit because the request can never finish: the interrupt that would
    // complete it goes unclaimed.
    port->run(1 * kSecond);

    EXPECT_EQ(miniport.count("HwInterrupt"), 10'000u);
    EXPECT_TRUE(checks().count("interrupt-storm"));
    EXPECT_FALSE(port->completed(id));
}

}  // namespace
}  // namespace porttest
