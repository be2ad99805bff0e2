// Data buffers: taken from physical memory when a request is issued (handed to HwStartIo),
// not when it is submitted, and freed when it completes; a request waiting in a queue holds
// none, so a run may queue more than physical memory could hold at once.
#include "port_fixture.h"

#include "sim/port/data_hash.h"

#include <functional>
#include <span>
#include <vector>

namespace porttest {
namespace {

using sim::kMillisecond;
using sim::port::ClientRequest;
using sim::port::PortDriver;

// Asks the simulated machine whether an address still translates to a physical one. The tests use
// it to tell a buffer whose pages are present from one whose pages were given back, without
// reading through the pointer. The cast drops const only to reach physical().
bool backed(const sim::Machine& machine, const void* at)
{
    return const_cast<sim::Machine&>(machine).physical().physicalOf(at).has_value();
}

// dataOut may be shorter than length: a request of 16 bytes given {1, 2, 3} is expected to carry
// those three followed by 13 zeros, and one given no bytes still has a buffer of the full length.
ClientRequest withData(UCHAR op, UCHAR target, ULONG length, std::vector<std::uint8_t> dataOut = {})
{
    ClientRequest r = PortFixture::request(op, target);
    r.dataLength = length;
    r.dataOut = std::move(dataOut);
    return r;
}

// Ways a request waits while request `held` (unit 1) stays with the miniport.
struct WaitCase {
    const char* name;
    // Returns the id of the request under test, not that of a helper request submitted on the way,
    // because the test reads its SRB and times through that id.
    std::function<std::size_t(PortDriver&, ClientRequest, std::size_t held)> submit;
};

class BufferOfAWaitingRequest : public PortFixture, public ::testing::WithParamInterface<WaitCase> {};

const WaitCase kWaits[] = {
    {"QueuedBehindItsUnit", [](PortDriver& port, ClientRequest r, std::size_t) { return port.submit(0, r); }},
    {"UntilARequestStillQueuedIsOutstanding",
     [](PortDriver& port, ClientRequest r, std::size_t) {
         // This helper goes to unit 1, where `held` keeps it in the queue, so it is not
         // outstanding yet when the next submit names it.
         std::size_t queued = port.submit(0, PortFixture::request(kOpImmediate, 1));
         // Unit 2 is idle, so the request waits only for the helper to become outstanding. Left on
         // unit 1 it would wait behind its unit, which is the other case.
         r.targetId = 2;
         return port.submitWhileOutstanding(0, r, queued);
     }},
};

TEST_P(BufferOfAWaitingRequest, IsTakenAtIssueWithTheWriteDataAndFreedAtCompletion)
{
    const WaitCase& c = GetParam();
    settings.checkWritesAfterCompletion = false;  // nothing holds the pages after completion
    const void* atIssue = nullptr;
    bool backedAtIssue = false;
    std::vector<std::uint8_t> bytesAtIssue;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        // The length of 16 singles out the request under test among those that start here. Its
        // bytes are copied out now because the pages are expected to be gone after completion.
        if (srb->DataTransferLength == 16) {
            atIssue = srb->DataBuffer;
            backedAtIssue = backed(machine, atIssue);
            const auto* bytes = static_cast<const std::uint8_t*>(srb->DataBuffer);
            bytesAtIssue.assign(bytes, bytes + 16);
        }
        // Runs after the sampling, since it may lead to the completion that frees the buffer.
        DefaultStartIo(e, srb);
    };
    load();
    ClientRequest held = request(kOpHold, 1);
    held.timeOutValue = 1;  // the reset for its time-out returns it
    std::size_t heldId = port->submit(0, held);
    std::size_t id = c.submit(*port, withData(kOpImmediate, 1, 16, {1, 2, 3}), heldId);
    // Half of the held request's time-out of one second, so unit 1 is still busy when the checks
    // below look at the waiting request.
    port->runFor(500 * kMillisecond);

    ASSERT_FALSE(port->times(id).started.has_value()) << "the request must still wait here";
    EXPECT_EQ(port->srb(id).DataBuffer, nullptr);
    port->run();

    ASSERT_TRUE(port->completed(id));
    // The SRB keeps its pointer after completion although the pages behind it are gone, so the
    // address may be compared here but not read through.
    EXPECT_EQ(port->srb(id).DataBuffer, atIssue);
    EXPECT_TRUE(backedAtIssue);
    EXPECT_EQ(bytesAtIssue, (std::vector<std::uint8_t>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(backed(machine, atIssue)) << "its pages went back at completion";
    EXPECT_TRUE(port->violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Waits, BufferOfAWaitingRequest, ::testing::ValuesIn(kWaits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortFixture, AnAbortOfAQueuedRequestNamesItsSrbBeforeItHasABuffer)
{
    PSCSI_REQUEST_BLOCK named = nullptr;
    // Starts as a non-null address, so the null expected at the end can only come from the abort
    // having reached the handler.
    PVOID namedBuffer = &named;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        if (srb->Function == SRB_FUNCTION_ABORT_COMMAND) {
            named = srb->NextSrb;
            // Read while the abort is being issued: the same SRB gets a buffer later, so looking
            // after the run would miss the null.
            namedBuffer = srb->NextSrb->DataBuffer;
        }
        DefaultStartIo(e, srb);
    };
    load();
    ClientRequest held = request(kOpHold, 1);
    held.timeOutValue = 1;
    port->submit(0, held);
    std::size_t queued = port->submit(0, withData(kOpImmediate, 1, 16));
    ClientRequest abort = request(kOpImmediate, 1);
    abort.function = SRB_FUNCTION_ABORT_COMMAND;
    // The client names the target by its request id; the port driver turns that into the SRB
    // pointer the miniport finds in NextSrb.
    abort.abortTarget = queued;
    port->submit(0, abort);  // passes the busy unit
    port->run();

    EXPECT_EQ(named, &port->srb(queued));
    EXPECT_EQ(namedBuffer, nullptr);
    ASSERT_TRUE(port->completed(queued));
    EXPECT_NE(port->srb(queued).DataBuffer, nullptr) << "given one once it was issued";
}

TEST_F(PortFixture, RequestsQueuedAtOnceMayNeedMoreThanPhysicalMemory)
{
    // 300 buffers of 256 KB are 75 MB, more than the machine's 64 MB; and more requests than
    // one block of the stand-in's records.
    constexpr std::size_t kRequests = 300;
    constexpr ULONG kLength = 256 * 1024;
    std::vector<std::size_t> ids;
    std::vector<PSCSI_REQUEST_BLOCK> started;
    std::size_t waitingWithBuffer = 0;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        started.push_back(srb);
        // Every start looks through all ids recorded so far and counts those not started that
        // already own a buffer. One early allocation anywhere in the run makes the sum nonzero.
        for (std::size_t id : ids)
            waitingWithBuffer += !port->times(id).started.has_value() && port->srb(id).DataBuffer != nullptr;
        DefaultStartIo(e, srb);
    };
    load();
    for (std::size_t i = 0; i < kRequests; ++i)
        ids.push_back(port->submit(0, withData(kOpImmediate, 1, kLength, {0x5A})));
    port->run();

    EXPECT_EQ(waitingWithBuffer, 0u);
    ASSERT_EQ(started.size(), kRequests);
    // The client gave one byte, so the other 262,143 must be zero. Comparing hashes checks the
    // whole buffer through the completion record, after its pages are gone.
    std::vector<std::uint8_t> expected(kLength, 0);
    expected[0] = 0x5A;
    for (std::size_t i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(port->completed(ids[i])) << "request " << i;
        // Checks two things: requests for one unit start in the order of submission, and an SRB
        // keeps its address while hundreds more are added.
        EXPECT_EQ(started[i], &port->srb(ids[i])) << "request " << i;
        EXPECT_EQ(port->completion(ids[i]).requestId, ids[i]);
        EXPECT_EQ(port->completion(ids[i]).srbStatus, SRB_STATUS_SUCCESS) << "request " << i;
        EXPECT_EQ(port->completion(ids[i]).dataHash, sim::port::dataHash(expected)) << "request " << i;
    }
    EXPECT_TRUE(port->violations().empty());
}

TEST_F(PortFixture, TheBuffersHeldForTheWatchGoBackWhenPhysicalMemoryRunsOut)
{
    // Each buffer takes most of the 64 MB: the second fits only once the first one's pages,
    // held to watch them for writes after completion, are given back.
    constexpr ULONG kLength = 40u << 20;
    // The test depends on this default. With the check off, the first 40 MB would go back at
    // completion and the second request would fit without any reclaiming.
    ASSERT_TRUE(settings.checkWritesAfterCompletion);
    load();
    std::size_t first = port->submit(0, withData(kOpImmediate, 1, kLength));
    std::size_t second = port->submit(0, withData(kOpImmediate, 1, kLength));
    port->run();

    ASSERT_TRUE(port->completed(first) && port->completed(second));
    EXPECT_EQ(port->completion(first).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(second).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(port->violations().empty());
}

TEST_F(PortFixture, ARequestCompletedWithoutIssueCompletesWithTheBytesTheClientGave)
{
    // HwInitialize never returns: the watchdog stops it and the adapter takes no requests.
    settings.watchdogAccesses = 1000;
    miniport.onInitialize = [](TestExtension& e) {
        while (ReadBoard(e, TB_STATUS) != 0x77) {}
    };
    load();
    std::vector<std::vector<std::uint8_t>> seen;
    // Must be registered before submit(): nothing calls run() in this test, so the completion
    // happens inside submit(). The bytes are copied because a span only views them.
    port->observeCompletions([&](const sim::port::Completion&, std::span<const std::uint8_t> buffer) {
        seen.emplace_back(buffer.begin(), buffer.end());
    });
    std::size_t id = port->submit(0, withData(kOpImmediate, 1, 6, {9, 8, 7}));

    ASSERT_TRUE(port->completed(id));
    const std::vector<std::uint8_t> expected = {9, 8, 7, 0, 0, 0};
    const auto& c = port->completion(id);
    EXPECT_EQ(c.srbStatus, SRB_STATUS_NO_HBA);
    EXPECT_EQ(c.dataLength, 6u);
    EXPECT_EQ(c.data, expected);
    EXPECT_EQ(c.dataHash, sim::port::dataHash(expected));
    // One element also means the observer was called exactly once.
    EXPECT_EQ(seen, std::vector<std::vector<std::uint8_t>>{expected});
    EXPECT_EQ(port->srb(id).DataBuffer, nullptr) << "never issued, so never given a buffer";
}

}  // namespace
}  // namespace porttest
