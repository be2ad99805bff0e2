// Requests that have ended stay ended: after a bus reset, and whatever the incoming mailbox
// brings back (an entry for a request that is over, for a CCB that carries no request, an
// abort answer nobody asked for), the driver never completes a request twice, never ends
// another unit's request, and keeps the unit's record pointing at what is with the adapter.
#include "rig.h"

#include "vok7160/vok7160.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vok7160::test {
namespace {

using sim::boards::Rel402xGarbledEntry;

constexpr std::uint32_t kMboAddress = 0x3CD0;
constexpr std::uint32_t kMboStatus = 0x3CD4;

// One board in slot 0x3000 with slow disks at targets 0, 1 and 2, loaded, the unit
// attentions of 1 and 2 cleared.
class Ownership : public testing::Test {
protected:
    explicit Ownership(sim::port::PortSettings settings = {}) : rig({Rig::board(0x3000)}, std::move(settings))
    {
        rig.addDisk(0, 0, 0, 2048, slowDisk());
        rig.addDisk(0, 1, 0, 2048, slowDisk());
        rig.addDisk(0, 2, 0, 2048, slowDisk());
        rig.load();
        rig.clearUnitAttention(1);
        rig.clearUnitAttention(2);
    }
    sim::boards::Rel402xAdapter& board() { return *rig.boards[0]; }
    std::uint32_t ccbAddressOf(std::size_t id)
    {
        return *rig.machine.physical().physicalOf(rig.port.srb(id).SrbExtension);
    }
    const Rel402xLuExtension& unit(std::uint8_t target) const
    {
        return *static_cast<const Rel402xLuExtension*>(rig.port.logicalUnitExtension(0, 0, target, 0));
    }
    std::uint64_t mailboxAccesses() const { return rig.accesses(kMboAddress) + rig.accesses(kMboStatus); }
    // A request whose completion may be lost: the time-out's bus reset then returns it.
    static sim::port::ClientRequest expendable(sim::port::ClientRequest request)
    {
        request.timeOutValue = 1;
        return request;
    }
    // Expects `rejected` incoming entries so far, the last with this status: both texts for
    // each, one log entry for the status, the mailbox freed.
    void expectRejected(UCHAR mbiStatus, std::size_t rejected = 1)
    {
        EXPECT_EQ(rig.printed("GetRel402xMbo: luExtension == NULL, or \n", 0), rejected);
        EXPECT_EQ(rig.printed("               luExtension->Srb == NULL and status = NOT_FOUND\n", 0), rejected);
        const auto entries = rig.logged(UNIQUE_ID_MAILBOX_STATUS | mbiStatus);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_FALSE(entries[0].hasSrb);
        EXPECT_EQ(entries[0].errorCode, static_cast<ULONG>(SP_INTERNAL_ADAPTER_ERROR));
        EXPECT_EQ(board().registers().mbiStatus, MBI_FREE);
    }
    Rig rig;
};

TEST_F(Ownership, AfterABusResetAnAbortOfAReturnedRequestIsAlreadyCompleted)
{
    rig.clearUnitAttention(0);
    for (const bool requested : {true, false}) {
        SCOPED_TRACE(requested ? "reset-bus request" : "port-driver time-out");
        // The first and the last target a request can have.
        const std::uint8_t target = requested ? 0 : 6;
        if (!requested) rig.addDisk(0, 6, 0, 2048, slowDisk());
        const std::size_t victim = rig.port.submit(0, expendable(read10(target, 0, 0, 4)));
        if (requested) {
            rig.port.submitWhileOutstanding(0, resetBusRequest(), victim);
        } else {
            // The adapter posts the completion with CCB address 0: the request stays with
            // the driver until the time-out's reset returns it.
            board().faults().garbledEntries.push_back(Rel402xGarbledEntry{std::nullopt, 0u});
        }
        rig.port.run();
        ASSERT_EQ(rig.port.completion(victim).srbStatus, SRB_STATUS_BUS_RESET);
        EXPECT_TRUE(rig.port.completion(victim).byCompleteAll);
        EXPECT_EQ(unit(target).Srb, nullptr);

        const std::uint64_t mailboxBefore = mailboxAccesses();
        const std::size_t textsBefore = rig.printed("Rel402x_StartIo: SRB to abort already completed\n", 0);
        EXPECT_EQ(rig.runOne(abortOf(victim, target)).srbStatus, SRB_STATUS_ABORT_FAILED);
        EXPECT_EQ(rig.printed("Rel402x_StartIo: SRB to abort already completed\n", 0), textsBefore + 1);
        EXPECT_EQ(mailboxAccesses(), mailboxBefore);
        rig.clearUnitAttention(1);
        rig.clearUnitAttention(2);
    }
    EXPECT_EQ(rig.port.timeouts().size(), 1u);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST_F(Ownership, AbortPendingAtABusResetIsNotAnsweredAgainAfterIt)
{
    // The victim's start is taken; the adapter then stops taking the outgoing mailbox, so the
    // abort stays in it and the reset-bus request finds it full.
    board().faults().mailboxStuckAfterStarts = static_cast<unsigned>(board().counters().startsTaken + 1);
    const std::size_t victim = rig.port.submit(0, read10(1, 0, 0, 4));
    const std::size_t abort = rig.port.submitWhileOutstanding(0, abortOf(victim, 1), victim);
    const std::size_t reset = rig.port.submitWhileOutstanding(0, resetBusRequest(), abort);
    rig.port.run();
    ASSERT_EQ(rig.port.completion(victim).srbStatus, SRB_STATUS_BUS_RESET);
    ASSERT_EQ(rig.port.completion(abort).srbStatus, SRB_STATUS_BUS_RESET);
    ASSERT_EQ(rig.port.completion(reset).srbStatus, SRB_STATUS_SUCCESS);
    rig.clearUnitAttention(2);

    // A late abort answer for the victim's CCB comes in place of the next completion.
    board().faults().garbledEntries.push_back(Rel402xGarbledEntry{MBI_NOT_FOUND, ccbAddressOf(victim)});
    const std::size_t next = rig.port.submit(0, expendable(inquiry(2)));
    rig.port.run();
    ASSERT_NE(ccbAddressOf(next), ccbAddressOf(victim));
    expectRejected(MBI_NOT_FOUND);
    EXPECT_EQ(rig.port.completion(next).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST_F(Ownership, EntryForARequestThatHasEndedLeavesTheUnitsCurrentRequestAlone)
{
    // Three requests at once, so that three SRB extensions exist and one of them stays free
    // with the CCB of a finished request in it.
    const std::size_t first[2] = {rig.port.submit(0, inquiry(1)), rig.port.submit(0, inquiry(2))};
    rig.port.submit(0, inquiry(5));  // no device: ends last, after the selection time-out
    rig.port.run();
    const bool oneFirst = rig.port.completion(first[0]).order < rig.port.completion(first[1]).order;
    const std::size_t ended = oneFirst ? first[0] : first[1];
    const std::uint8_t target = oneFirst ? 1 : 2;
    const std::uint8_t other = oneFirst ? 2 : 1;

    // The ended request's unit has a new request with the adapter; the completion of another
    // unit's request comes back naming the ended request's CCB.
    const std::size_t current = rig.port.submit(0, read10(target, 0, 0, 4));
    board().faults().garbledEntries.push_back(Rel402xGarbledEntry{MBI_COMPLETED, ccbAddressOf(ended)});
    const std::size_t lost = rig.port.submit(0, expendable(inquiry(other)));
    rig.port.run();
    ASSERT_NE(ccbAddressOf(current), ccbAddressOf(ended));
    ASSERT_NE(ccbAddressOf(lost), ccbAddressOf(ended));

    expectRejected(MBI_COMPLETED);
    EXPECT_EQ(rig.port.completion(current).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_FALSE(rig.port.completion(current).byCompleteAll);
    EXPECT_EQ(rig.port.completion(lost).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(rig.port.violations().empty());
}

// The test itself plays the port driver that zero-fills a free SRB extension: that write
// into a finished request's extension is not the driver's.
class OwnershipOfAFreeExtension : public Ownership {
protected:
    OwnershipOfAFreeExtension() : Ownership(writesAfterCompletionOverlooked()) {}
    static sim::port::PortSettings writesAfterCompletionOverlooked()
    {
        sim::port::PortSettings settings;
        settings.checkWritesAfterCompletion = false;
        return settings;
    }
};

TEST_F(OwnershipOfAFreeExtension, EntryForACcbThatCarriesNoRequestIsRejected)
{
    // Two requests at once leave two SRB extensions; the next request takes one of them.
    rig.port.submit(0, inquiry(1));
    rig.port.submit(0, inquiry(2));
    rig.port.run();
    std::vector<void*> pool = {rig.port.srb(rig.port.completions().end()[-1].requestId).SrbExtension,
                               rig.port.srb(rig.port.completions().end()[-2].requestId).SrbExtension};

    const std::size_t lost = rig.port.submit(0, expendable(read10(1, 0, 0, 1)));
    rig.port.runFor(1 * sim::kMillisecond);
    void* idle = pool[0] == rig.port.srb(lost).SrbExtension ? pool[1] : pool[0];
    ASSERT_NE(idle, rig.port.srb(lost).SrbExtension);
    // The port driver holds that extension free, zero-filled: its Srb field is null. The
    // adapter names it in place of the running request's completion.
    std::memset(idle, 0, sizeof(Rel402xCcb));
    board().faults().garbledEntries.push_back(
        Rel402xGarbledEntry{MBI_COMPLETED, *rig.machine.physical().physicalOf(idle)});
    rig.port.run();

    expectRejected(MBI_COMPLETED);
    EXPECT_EQ(rig.port.completion(lost).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST_F(Ownership, AbortAnswerWithNoAbortPendingIsRejected)
{
    std::size_t rejected = 0;
    for (const UCHAR answer : {MBI_ABORTED, MBI_NOT_FOUND}) {
        SCOPED_TRACE(testing::Message() << "MBI_STATUS " << int(answer));
        // The request's own completion comes back as an answer to an abort never sent.
        board().faults().garbledEntries.push_back(Rel402xGarbledEntry{answer, std::nullopt});
        const std::size_t lost = rig.port.submit(0, expendable(read10(1, 0, 0, 1)));
        rig.port.run();
        expectRejected(answer, ++rejected);
        EXPECT_EQ(rig.port.completion(lost).srbStatus, SRB_STATUS_BUS_RESET);
        rig.clearUnitAttention(1);
        rig.clearUnitAttention(2);
    }
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST_F(Ownership, AbortThatFindsTheMailboxFullEndsAtOnceAndIsForgotten)
{
    // The victim's start is taken; the next start stays in the outgoing mailbox.
    board().faults().mailboxStuckAfterStarts = static_cast<unsigned>(board().counters().startsTaken + 1);
    const std::size_t victim = rig.port.submit(0, expendable(read10(1, 0, 0, 4)));
    const std::size_t waiting = rig.port.submitWhileOutstanding(0, expendable(inquiry(2)), victim);
    const std::size_t abort = rig.port.submitWhileOutstanding(0, abortOf(victim, 1), waiting);
    // The victim's completion comes back as an abort answer: the abort that never reached
    // the adapter has already ended and must not be completed again.
    board().faults().garbledEntries.push_back(Rel402xGarbledEntry{MBI_NOT_FOUND, std::nullopt});
    rig.port.run();

    EXPECT_EQ(rig.port.completion(abort).srbStatus, SRB_STATUS_BUSY);
    EXPECT_EQ(rig.printed("SetRel402xMbo: Timed out waiting for free OGM\n", 0), 1u);
    EXPECT_EQ(rig.logged(UNIQUE_ID_MBO_NOT_FREED | MBO_START).size(), 1u);
    EXPECT_LT(rig.port.completion(abort).order, rig.port.completion(victim).order);
    expectRejected(MBI_NOT_FOUND);
    EXPECT_EQ(rig.port.completion(victim).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_EQ(rig.port.completion(waiting).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST_F(Ownership, AbortedRequestIsNoLongerTheUnitsCurrentOne)
{
    const std::size_t victim = rig.port.submit(0, read10(1, 0, 0, 4));
    const std::size_t abort = rig.port.submitWhileOutstanding(0, abortOf(victim, 1), victim);
    rig.port.run();
    ASSERT_EQ(rig.port.completion(victim).srbStatus, SRB_STATUS_ABORTED);
    ASSERT_EQ(rig.port.completion(abort).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(unit(1).Srb, nullptr);

    // A second abort of it never reaches the adapter.
    const std::uint64_t mailboxBefore = mailboxAccesses();
    EXPECT_EQ(rig.runOne(abortOf(victim, 1)).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(rig.printed("Rel402x_StartIo: SRB to abort already completed\n", 0), 1u);
    EXPECT_EQ(mailboxAccesses(), mailboxBefore);

    // A repeated answer for its CCB finds the abort forgotten.
    board().faults().garbledEntries.push_back(Rel402xGarbledEntry{MBI_NOT_FOUND, ccbAddressOf(victim)});
    const std::size_t next = rig.port.submit(0, expendable(inquiry(2)));
    rig.port.run();
    ASSERT_NE(ccbAddressOf(next), ccbAddressOf(victim));
    expectRejected(MBI_NOT_FOUND);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST_F(Ownership, AbortThatMeetsTheCompletionFailsAndLeavesTheRequestDone)
{
    // The command port stays busy for a while once the victim's start is taken: the abort's
    // start command gets through only after the victim has completed, so the adapter answers
    // MBI_NOT_FOUND behind the victim's completion.
    board().faults().stuckCommandPort = sim::boards::Rel402xStuckCommandPort{
        static_cast<unsigned>(board().counters().startsTaken + 1), 5 * sim::kMillisecond};
    const std::size_t victim = rig.port.submit(0, inquiry(2));
    const std::size_t abort = rig.port.submitWhileOutstanding(0, abortOf(victim, 2), victim);
    rig.port.run();

    EXPECT_EQ(rig.port.completion(victim).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.port.completion(abort).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_LT(rig.port.completion(victim).order, rig.port.completion(abort).order);
    EXPECT_EQ(unit(2).Srb, nullptr);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(NoUnitRecord, RequestIsRefusedWithoutReachingTheAdapter)
{
    sim::port::PortSettings settings;
    settings.refusedLogicalUnits = {{0, 1, 0}};
    Rig rig({Rig::board(0x3000)}, settings);
    rig.addDisk(0, 1, 0);
    rig.addDisk(0, 2, 0);
    rig.load();
    const std::uint64_t startsBefore = rig.boards[0]->counters().startsTaken;

    const auto& refused = rig.runOne(inquiry(1));
    EXPECT_EQ(refused.srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(rig.printed("SetRel402xMbo: No logical unit record, request refused\n", 0), 1u);
    EXPECT_EQ(rig.boards[0]->counters().startsTaken, startsBefore);
    EXPECT_EQ(rig.boards[0]->registers().mboStatus, MBO_FREE);
    // An abort for that unit has nothing to abort.
    EXPECT_EQ(rig.runOne(abortOf(0, 1)).srbStatus, SRB_STATUS_ABORT_FAILED);
    // The other units work, and a reset finds no record to forget for the refused one.
    EXPECT_EQ(rig.runOne(inquiry(2)).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.runOne(resetBusRequest()).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(rig.port.errorLog().empty());
    EXPECT_TRUE(rig.port.violations().empty());
}

}  // namespace
}  // namespace vok7160::test
