// Interrupt and completion: the interrupt causes, the incoming mailbox edge cases, and the
// mapping of the adapter's host statuses.
#include "v640x_fixture.h"

#include "VOK640X/v640x_registers.h"
#include "sim/scsi/devices/direct_access_disk.h"

#include <array>
#include <functional>
#include <optional>

namespace v640x_test {
namespace {

class Interrupt : public V640xSystem {
protected:
    void SetUp() override { start(0x39); }

    void start(std::uint8_t product, sim::boards::V640xIncomingFill fill = sim::boards::V640xIncomingFill::InTurn)
    {
        V640xConfig config;
        config.product = product;
        config.incomingFill = fill;
        V640xAdapter& board = addBoard(config);
        for (std::uint8_t t = 0; t < 3; ++t) disks.push_back(&addDisk(board, t));
        ASSERT_EQ(load(), 0u);
        watchIncomingEntries();
        port->runFor(sim::kMillisecond);
    }

    V640xAdapter& board() { return *boards[0]; }

    // The incoming entries the driver freed, in order. Only the adapter fills an entry and only
    // the driver frees one: the entry it has handled or rejected (or, at a mailbox
    // initialisation, any entry still full). The entries are read between every two steps of
    // the port driver's run loop, so no fill and free fall into one step.
    const std::vector<int>& handledEntries() const { return freedEntries; }

    std::vector<sim::scsi::DirectAccessDisk*> disks;
    // What the client does between two steps of the run loop, after the entries are read.
    std::function<void()> betweenSteps;

private:
    void watchIncomingEntries()
    {
        port->stopWhen([this] {
            const volatile VOK640X::V640XMailbox* incoming = extension().MailboxArea->Mbi;
            for (int entry = 0; entry < VOK640X::MAILBOX_COUNT; ++entry) {
                const std::uint8_t code = incoming[entry].Code;
                if (lastCodes[entry] != VOK640X::MBI_FREE && code == VOK640X::MBI_FREE) freedEntries.push_back(entry);
                lastCodes[entry] = code;
            }
            if (betweenSteps) betweenSteps();
            return false;
        });
    }

    std::array<std::uint8_t, VOK640X::MAILBOX_COUNT> lastCodes{};
    std::vector<int> freedEntries;
};

TEST_F(Interrupt, ACommandCompleteBesideAFullMailboxIsServedAloneAndTheEntryAtTheNextInterrupt)
{
    board().faults().commandCompleteWithMbi = 1;  // flags 0x05 on the first completion
    const auto acks = board().acknowledgements();
    auto id = submit(testUnitReady(0));
    port->runFor(10 * sim::kMillisecond);
    ASSERT_TRUE(port->completed(id));
    EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(board().acknowledgements(), acks + 2) << "the command complete, then the entry signalled again";
    EXPECT_EQ(printed("V640XInterrupt: Adapter Command complete\n", 2), 2u);  // mailbox init, then this one
    EXPECT_EQ(printed("V640XInterrupt: MBI Full\n", 3), 1u);
    // The command-complete messages, in their order and at their levels, and nothing of the
    // mailbox in that interrupt.
    const auto& log = port->debugLog();
    auto at = std::find_if(log.rbegin(), log.rend(),
                           [](const auto& e) { return e.text == "V640XInterrupt: Adapter Command complete\n"; });
    ASSERT_NE(at, log.rend());
    const auto next = at.base();
    ASSERT_GE(log.end() - next, 3);
    EXPECT_EQ(at->level, 2u);
    EXPECT_EQ(next[0].level, 3u);
    EXPECT_EQ(next[0].text, "V640XInterrupt: Interrupt flags 85\n");
    EXPECT_EQ(next[1].level, 3u);
    EXPECT_EQ(next[1].text.rfind("V640XInterrupt: Status ", 0), 0u);
    EXPECT_EQ(next[2].text, "V640XInterrupt: MBI Full\n") << "the entry waits for the next interrupt";
    expectNoViolations();
}

TEST_F(Interrupt, AnInterruptWithNoCauseIsNotClaimedNorAcknowledged)
{
    const auto acks = board().acknowledgements();
    board().raiseSpuriousInterrupt(3 * sim::kMicrosecond);
    port->runFor(sim::kMillisecond);
    EXPECT_GE(printed("V640XInterrupt: Spurious interrupt\n", 4), 1u);
    EXPECT_EQ(board().acknowledgements(), acks);
    expectNoViolations();
}

TEST_F(Interrupt, OneEntryIsHandledPerInterruptAndTheFirstFullOneFromMbi0)
{
    // Filled out of turn (entries 3, then 1) under one interrupt: Mbi[1] is handled first,
    // Mbi[3] at the interrupt the adapter raises again for it.
    board().faults().holdCompletions = 2;
    board().faults().incomingSlots = {3, 1};
    const auto acks = board().acknowledgements();
    auto a = submit(testUnitReady(0));
    auto b = submit(testUnitReady(1));
    port->runFor(10 * sim::kMillisecond);
    ASSERT_TRUE(port->completed(a));
    ASSERT_TRUE(port->completed(b));
    EXPECT_EQ(port->completion(a).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(b).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(handledEntries(), (std::vector<int>{1, 3}));
    EXPECT_LT(port->completion(b).order, port->completion(a).order);
    EXPECT_EQ(printed("V640XInterrupt: MBI Full\n", 3), 2u);
    EXPECT_EQ(board().acknowledgements(), acks + 2);
    EXPECT_EQ(printed("V640XInterrupt: No CCB in mailboxes\n", 1), 0u);
    expectNoViolations();
}

TEST_F(Interrupt, AllFourEntriesFullTakeFourInterrupts)
{
    V640xAdapter& b = board();
    addDisk(b, 3);
    b.faults().holdCompletions = 4;
    std::vector<std::size_t> ids;
    for (std::uint8_t t = 0; t < 4; ++t) ids.push_back(submit(testUnitReady(t)));
    const auto acks = b.acknowledgements();
    port->runFor(10 * sim::kMillisecond);
    for (std::size_t id : ids) EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(handledEntries(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(b.acknowledgements(), acks + 4);
    expectNoViolations();
}

TEST_F(Interrupt, AfterABusResetBothSidesStartAgainAtMbi0)
{
    ASSERT_EQ(runAndGet(submit(testUnitReady(0))).srbStatus, SRB_STATUS_SUCCESS);  // Mbi[0]; Mbi[1] is next
    ASSERT_EQ(runAndGet(submit(function(SRB_FUNCTION_RESET_BUS))).srbStatus, SRB_STATUS_SUCCESS);
    board().faults().holdCompletions = 2;  // both report the reset's unit attention
    auto first = submit(testUnitReady(1));
    auto second = submit(testUnitReady(2));
    port->runFor(10 * sim::kMillisecond);
    ASSERT_TRUE(port->completed(first));
    ASSERT_TRUE(port->completed(second));
    EXPECT_EQ(handledEntries(), (std::vector<int>{0, 0, 1}));
    EXPECT_LT(port->completion(first).order, port->completion(second).order);
    expectNoViolations();
}

// An abort that the adapter takes just after its read finished is answered MBI_NOT_FOUND
// behind the read's completion. Earlier traffic decides which entries the two land in; under
// either fill order the read keeps its own completion, and the answer is not left behind for
// the next request the port driver builds in the same SRB extension the moment the read ends.
struct LateAbortCase {
    const char* name;
    sim::boards::V640xIncomingFill fill;
    unsigned earlierRequests;
};

class LateAbortAnswer : public Interrupt, public ::testing::WithParamInterface<LateAbortCase> {
protected:
    void SetUp() override { start(0x39, GetParam().fill); }
};

TEST_P(LateAbortAnswer, NeverOvertakesTheCompletionOfTheSameCcb)
{
    for (unsigned i = 0; i < GetParam().earlierRequests; ++i) {
        ASSERT_EQ(runAndGet(submit(testUnitReady(static_cast<std::uint8_t>(i % 2)))).srbStatus, SRB_STATUS_SUCCESS);
    }
    const auto data = pattern(64 * kBlock, 0x5A);
    ASSERT_EQ(runAndGet(submit(write10(2, 0, 100, data))).srbStatus, SRB_STATUS_SUCCESS);
    board().faults().abortArrivesLate = true;  // every abort: the read ends, then MBI_NOT_FOUND
    auto read = submit(read10(2, 0, 100, 64));
    auto aborter = abortWhileOutstanding(read, 2);
    // As the read completes, the next read of the unit (built in the extension the read has
    // just left) and an abort of it.
    std::size_t next = 0;
    std::size_t nextAborter = 0;
    port->observeCompletions([&](const sim::port::Completion& c, std::span<const std::uint8_t>) {
        if (c.requestId != read) return;
        next = submit(read10(2, 0, 100, 64));
        nextAborter = abortWhileOutstanding(next, 2);
    });
    port->run();
    ASSERT_NE(next, 0u);
    EXPECT_EQ(port->completion(read).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(read).data, data);
    ASSERT_TRUE(port->completed(aborter));
    EXPECT_EQ(port->completion(aborter).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(port->completion(next).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(next).data, data);
    EXPECT_EQ(port->completion(nextAborter).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_TRUE(port->errorLog().empty());
    EXPECT_TRUE(port->timeouts().empty());
    expectNoViolations();
}

// Filling the first free entry, the adapter puts the completion in Mbi[0] and the answer in
// Mbi[1] whatever came before; filling in turn, two earlier requests and the write that sets
// the data up put them in Mbi[3] and Mbi[0].
INSTANTIATE_TEST_SUITE_P(
    FillOrders, LateAbortAnswer,
    ::testing::Values(LateAbortCase{"in_turn_fresh", sim::boards::V640xIncomingFill::InTurn, 0},
                      LateAbortCase{"in_turn_wrapping", sim::boards::V640xIncomingFill::InTurn, 2},
                      LateAbortCase{"in_turn_after_a_round", sim::boards::V640xIncomingFill::InTurn, 3},
                      LateAbortCase{"first_free_fresh", sim::boards::V640xIncomingFill::FirstFree, 0},
                      LateAbortCase{"first_free_after_traffic", sim::boards::V640xIncomingFill::FirstFree, 1},
                      LateAbortCase{"first_free_after_a_round", sim::boards::V640xIncomingFill::FirstFree, 4}),
    [](const ::testing::TestParamInfo<LateAbortCase>& info) { return std::string(info.param.name); });

// A port driver may give the miniport its next request as soon as a completion has been
// processed, in the SRB extension the completed request has just left, and before the adapter
// interrupts again. Here the client asks for the next read of the unit the moment the read has
// completed, so the stand-in starts it at its next step in that extension; an answer still
// waiting in its entry then would be taken for an answer about the next read. The read ends
// well (MBI_COMPLETED) or with a check condition (MBI_ERROR): a late answer follows either.
struct NextAtOnceCase {
    const char* name;
    sim::boards::V640xIncomingFill fill;
    unsigned earlierRequests;
    bool readFails;
};

class LateAbortAnswerWithTheNextRequestAtOnce : public Interrupt, public ::testing::WithParamInterface<NextAtOnceCase> {
protected:
    void SetUp() override { start(0x39, GetParam().fill); }
};

TEST_P(LateAbortAnswerWithTheNextRequestAtOnce, IsTakenBeforeTheNextRequestStartsInTheSameExtension)
{
    const NextAtOnceCase& c = GetParam();
    for (unsigned i = 0; i < c.earlierRequests; ++i) {
        ASSERT_EQ(runAndGet(submit(testUnitReady(static_cast<std::uint8_t>(i % 2)))).srbStatus, SRB_STATUS_SUCCESS);
    }
    const auto data = pattern(64 * kBlock, 0x5A);
    ASSERT_EQ(runAndGet(submit(write10(2, 0, 100, data))).srbStatus, SRB_STATUS_SUCCESS);
    board().faults().abortArrivesLate = true;  // every abort: the read ends, then MBI_NOT_FOUND
    const std::uint32_t beyondTheDisk = 4000;
    auto read = submit(read10(2, 0, c.readFails ? beyondTheDisk : 100, 64));
    auto aborter = abortWhileOutstanding(read, 2);
    std::optional<std::size_t> next;
    betweenSteps = [&] {
        if (!next && port->completed(read)) next = submit(read10(2, 0, 100, 64));
    };
    port->run();
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(port->srb(*next).SrbExtension, port->srb(read).SrbExtension) << "the next read reuses the read's CCB";
    if (c.readFails) {
        EXPECT_EQ(port->completion(read).srbStatus, SRB_STATUS_ERROR);
        EXPECT_EQ(port->completion(read).scsiStatus, SCSISTAT_CHECK_CONDITION);
    } else {
        EXPECT_EQ(port->completion(read).srbStatus, SRB_STATUS_SUCCESS);
    }
    ASSERT_TRUE(port->completed(aborter));
    EXPECT_EQ(port->completion(aborter).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(port->completion(*next).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(*next).data, data);
    EXPECT_TRUE(port->errorLog().empty());
    EXPECT_TRUE(port->timeouts().empty());
    expectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(
    FillOrders, LateAbortAnswerWithTheNextRequestAtOnce,
    ::testing::Values(
        NextAtOnceCase{"in_turn_fresh", sim::boards::V640xIncomingFill::InTurn, 0, false},
        NextAtOnceCase{"in_turn_after_a_round", sim::boards::V640xIncomingFill::InTurn, 3, false},
        NextAtOnceCase{"first_free_fresh", sim::boards::V640xIncomingFill::FirstFree, 0, false},
        NextAtOnceCase{"in_turn_fresh_read_fails", sim::boards::V640xIncomingFill::InTurn, 0, true},
        NextAtOnceCase{"in_turn_after_a_round_read_fails", sim::boards::V640xIncomingFill::InTurn, 3, true},
        NextAtOnceCase{"first_free_fresh_read_fails", sim::boards::V640xIncomingFill::FirstFree, 0, true},
        NextAtOnceCase{"first_free_after_a_round_read_fails", sim::boards::V640xIncomingFill::FirstFree, 4, true}),
    [](const ::testing::TestParamInfo<NextAtOnceCase>& info) { return std::string(info.param.name); });

TEST_F(Interrupt, AnEntryWithoutACcbAddressIsFreedAndTheNextOneIsHandled)
{
    // Both posted under one interrupt: the zero entry (Mbi[0]) ends that interrupt, the next
    // interrupt takes Mbi[1].
    board().faults().holdCompletions = 2;
    board().faults().zeroCcbAddress = 1;
    auto lost = submit(testUnitReady(0));
    auto next = submit(testUnitReady(1));
    port->runFor(10 * sim::kMillisecond);
    EXPECT_EQ(printed("V640XInterrupt: Physical CCB address is 0\n", 1), 1u);
    EXPECT_EQ(handledEntries(), (std::vector<int>{0, 1}));
    EXPECT_EQ(printed("V640XInterrupt: MBI Full\n", 3), 2u);
    EXPECT_FALSE(port->completed(lost));
    EXPECT_EQ(port->completion(next).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(port->errorLog().empty());
    // The request it named is left to the port driver's time-out and the bus reset.
    port->run();
    EXPECT_EQ(port->completion(lost).srbStatus, SRB_STATUS_BUS_RESET);
    expectNoViolations();
}

TEST_F(Interrupt, AnUntranslatableCcbAddressIsLoggedAndTheRequestLeftToItsTimeOut)
{
    board().faults().untranslatableCcbAddress = 1;
    auto lost = submit(testUnitReady(2));
    port->run();
    EXPECT_EQ(uniqueIds(), std::vector<ULONG>{0x500});
    const auto& entry = port->errorLog()[0];
    // Without a translated CCB there is no SRB to name, so the entry carries the adapter's own id
    // 7 and not target 2, which the command went to.
    EXPECT_FALSE(entry.hasSrb);
    EXPECT_EQ(entry.pathId, 0);
    EXPECT_EQ(entry.targetId, 7);
    EXPECT_EQ(entry.lun, 0);
    EXPECT_EQ(entry.errorCode, static_cast<ULONG>(SP_INTERNAL_ADAPTER_ERROR));
    EXPECT_EQ(port->completion(lost).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_EQ(port->timeouts().size(), 1u);
}

TEST_F(Interrupt, ACompletionPostedTwiceIsRejectedBeforeTheExtensionServesAgain)
{
    // Both copies are full under one interrupt. The next request of the unit is built in the
    // same SRB extension as soon as the first is completed: the copy, left for a later
    // interrupt, would complete it with the first one's outcome before its data had moved.
    const auto data = pattern(64 * kBlock, 0x3C);
    ASSERT_EQ(runAndGet(submit(write10(0, 0, 200, data))).srbStatus, SRB_STATUS_SUCCESS);
    board().faults().duplicateCompletion = 1;
    const auto& first = runAndGet(submit(testUnitReady(0)));
    EXPECT_EQ(first.srbStatus, SRB_STATUS_SUCCESS);
    auto next = submit(read10(0, 0, 200, 64));
    port->run();
    EXPECT_EQ(port->completion(next).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(next).data, data);
    EXPECT_EQ(uniqueIds(), std::vector<ULONG>{0x600 | 0x01});
    expectNoViolations();
}

TEST_F(Interrupt, ACompletionForAUnitWithNoActiveRequestIsRejected)
{
    auto id = submit(read10(0, 0, 0, 8));
    port->runFor(sim::kMillisecond);  // with the adapter, in its seek
    ASSERT_FALSE(port->completed(id));
    ASSERT_EQ(luExtension(0)->Srb, &port->srb(id));
    // With the read still in its seek, clearing the unit's pointer makes the coming completion
    // look like one for an idle unit. The check above makes sure that the pointer was this
    // request's.
    luExtension(0)->Srb = nullptr;
    port->runFor(100 * sim::kMillisecond);
    EXPECT_FALSE(port->completed(id));
    EXPECT_EQ(uniqueIds(), std::vector<ULONG>{0x601});
    const auto& entry = port->errorLog()[0];
    EXPECT_FALSE(entry.hasSrb);
    EXPECT_EQ(entry.targetId, 7);
    // A rejected entry is freed like a handled one; otherwise it would stay full and be found
    // again.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(extension().MailboxArea->Mbi[i].Code, 0) << "entry freed";
    port->run();
    EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_BUS_RESET);
}

TEST_F(Interrupt, ACcbWithoutItsSrbIsRejectedAndTheRequestLeftToItsTimeOut)
{
    auto id = submit(read10(0, 0, 0, 8));
    port->runFor(sim::kMillisecond);  // with the adapter, in its seek
    ASSERT_FALSE(port->completed(id));
    // The mailbox leads to the CCB and the CCB to the request, so this cuts the second link while
    // the first still works. ccb() gives a const view, hence the cast.
    const_cast<VOK640X::V640XCcb&>(ccb(id)).Srb = nullptr;
    port->runFor(100 * sim::kMillisecond);
    EXPECT_FALSE(port->completed(id));
    EXPECT_EQ(uniqueIds(), std::vector<ULONG>{0x601});
    EXPECT_EQ(port->errorLog()[0].targetId, 7);
    EXPECT_EQ(extension().MailboxArea->Mbi[0].Code, 0) << "entry freed";
    port->run();
    EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_BUS_RESET);
    expectNoViolations();
}

// An abort answer for a CCB that no abort was sent for names no abort request to complete.
class AbortAnswerWithoutAbort : public Interrupt, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(AbortAnswerWithoutAbort, IsRejectedAndTheRequestLeftToItsTimeOut)
{
    const std::uint8_t code = GetParam();
    board().faults().bogusCode = 1;
    // The code is also the low part of the logged id: 2 gives 0x602 and 3 gives 0x603.
    board().faults().bogusCodeValue = code;
    auto id = submit(testUnitReady(0));
    port->runFor(10 * sim::kMillisecond);
    EXPECT_FALSE(port->completed(id));
    EXPECT_EQ(uniqueIds(), std::vector<ULONG>{0x600u | code});
    // Rejecting the answer must leave the unit's pointer alone, since the command has neither
    // completed nor been aborted.
    EXPECT_EQ(luExtension(0)->Srb, &port->srb(id)) << "the unit's request is still with the adapter";
    port->run();
    EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_BUS_RESET);
    expectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(Codes, AbortAnswerWithoutAbort, ::testing::Values(std::uint8_t{2}, std::uint8_t{3}),
                         [](const ::testing::TestParamInfo<std::uint8_t>& info) {
                             return std::string(info.param == 2 ? "aborted" : "not_found");
                         });

TEST_F(Interrupt, ASecondAbortAnswerForTheSameCcbCompletesNothingTwice)
{
    board().faults().abortLosesCommand = true;  // MBI_NOT_FOUND, the read dropped
    board().faults().duplicateCompletion = 1;  // ... and that answer posted twice
    auto read = submit(read10(2, 0, 0, 64));
    auto aborter = abortWhileOutstanding(read, 2);
    port->run();
    EXPECT_EQ(port->completion(read).srbStatus, SRB_STATUS_TIMEOUT);
    EXPECT_EQ(port->completion(aborter).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(uniqueIds(), std::vector<ULONG>{0x603});
    expectNoViolations();
}

TEST_F(Interrupt, AnEntryWithACodeOutsideOneToFourIsNeverTaken)
{
    board().faults().bogusCode = 1;  // posted with code 7
    auto lost = submit(testUnitReady(0));
    port->runFor(10 * sim::kMillisecond);
    EXPECT_EQ(printed("V640XInterrupt: No CCB in mailboxes\n", 1), 1u);
    EXPECT_EQ(extension().MailboxArea->Mbi[0].Code, 7);
    EXPECT_FALSE(port->completed(lost));
    // Only the next mailbox initialisation clears it.
    port->run();
    EXPECT_EQ(extension().MailboxArea->Mbi[0].Code, 0);
    EXPECT_EQ(port->completion(lost).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(port->errorLog().empty());
}

TEST_F(Interrupt, ACompletionTracesItsEntryAndItsCcbAtLevel3)
{
    auto id = submit(testUnitReady(0));
    port->run();
    ASSERT_TRUE(port->completed(id));
    const void* ccbAddress = port->srb(id).SrbExtension;
    char entry[64];
    char physical[64];
    char virtualCcb[64];
    std::snprintf(entry, sizeof entry, "V640XInterrupt: MBI address %lx\n",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&extension().MailboxArea->Mbi[0])));
    std::snprintf(physical, sizeof physical, "V640XInterrupt: Physical CCB %lx\n",
                  static_cast<unsigned long>(*machine.physical().physicalOf(ccbAddress)));
    std::snprintf(virtualCcb, sizeof virtualCcb, "V640XInterrupt: Virtual CCB %lx\n",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(ccbAddress)));
    const auto texts = debugTexts(3);
    const auto full = std::find(texts.begin(), texts.end(), "V640XInterrupt: MBI Full\n");
    ASSERT_GE(texts.end() - full, 4);
    EXPECT_EQ(full[1], entry);
    EXPECT_EQ(full[2], physical);
    EXPECT_EQ(full[3], virtualCcb);
}

// However a request ends, its unit is left without a request: an abort that names it is
// answered at once and never reaches the adapter (which could only answer it about a CCB the
// port driver may already have given to another request).
struct EndCase {
    const char* name;
    int end;  // 0: GOOD, 1: check condition, 2: selection time-out reported by the adapter
    UCHAR srbStatus;
};

class EndedRequest : public Interrupt, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndedRequest, LeavesItsUnitWithNothingToAbort)
{
    if (GetParam().end == 1) disks[1]->faults().checkCommands = 1;
    if (GetParam().end == 2) board().faults().hostStatus.push_back({1, 0x11, 1});
    auto done = submit(testUnitReady(1));
    ASSERT_EQ(runAndGet(done).srbStatus, GetParam().srbStatus);
    ClientRequest abort = function(SRB_FUNCTION_ABORT_COMMAND, 1);
    abort.abortTarget = done;
    EXPECT_EQ(runAndGet(submit(abort)).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(printed("V640XStartIo: SRB to abort already completed\n", 1), 1u);
    EXPECT_EQ(printed("AdapterCommand = 2 \n", 3), 1u) << "only the request itself reached the adapter";
    expectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(Ends, EndedRequest,
                         ::testing::Values(EndCase{"good", 0, SRB_STATUS_SUCCESS},
                                           EndCase{"check_condition", 1, SRB_STATUS_ERROR},
                                           EndCase{"selection_timeout", 2, SRB_STATUS_SELECTION_TIMEOUT}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(Interrupt, ACheckConditionComesBackAsAnErrorWithItsStatus)
{
    disks[1]->faults().checkCommands = 1;
    const auto& c = runAndGet(submit(testUnitReady(1)));
    EXPECT_EQ(c.srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(c.scsiStatus, 2);
    EXPECT_TRUE(port->errorLog().empty());
    EXPECT_EQ(printed("V640XInterrupt: Error occurred\n", 2), 1u);
    EXPECT_EQ(printed("V640XInterrupt: SrbStatus = 4\n", 2), 1u);
    // The status the SRB carried before, the adapter's, then the target's copied in.
    EXPECT_EQ(printed("V640XInterrupt: SCSI Status 0\n", 2), 1u);
    EXPECT_EQ(printed("V640XInterrupt: Adapter Status 0\n", 2), 1u);
    EXPECT_EQ(printed("V640XInterrupt: Target Status 2\n", 2), 1u);
}

TEST_F(Interrupt, ACompletedEntryCarriesTheTargetStatusBesideSuccess)
{
    disks[1]->faults().checkCommands = 1;
    // The mailbox says success while the CCB carries target status 2. The SRB status follows the
    // mailbox code and the SCSI status follows the CCB, so the two may disagree.
    board().faults().completedDespiteStatus = 1;
    const auto& c = runAndGet(submit(testUnitReady(1)));
    EXPECT_EQ(c.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(c.scsiStatus, 2);
}

TEST_F(Interrupt, ASelectionTimeoutIsReportedWithoutALogEntry)
{
    const auto& c = runAndGet(submit(testUnitReady(5)));  // nothing at target 5
    EXPECT_EQ(c.srbStatus, SRB_STATUS_SELECTION_TIMEOUT);
    // A port driver probes targets with nothing on them when it scans a bus, so a log entry here
    // would appear in normal operation.
    EXPECT_TRUE(port->errorLog().empty());
}

TEST_F(Interrupt, ABusResetByAnotherDeviceIsReportedAndTheLostRequestsReturn)
{
    auto read = submit(read10(0, 0, 0, 64));
    port->runFor(2 * sim::kMillisecond);  // in its seek
    ASSERT_FALSE(port->completed(read));
    const auto resets = port->resetsDetected(0);
    board().scsiResetAt(machine.clock().now() + sim::kMicrosecond);
    port->run();
    EXPECT_EQ(printed("V640XInterrupt: SCSI Reset detected\n", 1), 1u);
    EXPECT_EQ(port->resetsDetected(0), resets + 1);
    EXPECT_EQ(port->completion(read).srbStatus, SRB_STATUS_UNEXPECTED_BUS_FREE);
    EXPECT_EQ(uniqueIds(), std::vector<ULONG>{0x213});
    // The units saw the reset: the next command reports the unit attention.
    const auto& next = runAndGet(submit(testUnitReady(0)));
    EXPECT_EQ(next.srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(next.scsiStatus, 2);
    expectNoViolations();
}

struct HostStatusCase {
    std::uint8_t hostStatus;
    UCHAR srbStatus;
    ULONG errorCode;  // 0: nothing logged
};

class HostStatusMapping : public Interrupt, public ::testing::WithParamInterface<HostStatusCase> {};

TEST_P(HostStatusMapping, EachHostStatusHasItsSrbStatusAndLogEntry)
{
    const HostStatusCase& c = GetParam();
    board().faults().hostStatus.push_back({1, c.hostStatus, 1});
    ClientRequest r = read10(1, 0, 8, 2);
    const auto& done = runAndGet(submit(r));
    EXPECT_EQ(done.srbStatus, c.srbStatus);
    EXPECT_EQ(printed("V640XInterrupt: Error occurred\n", 2), 1u);
    if (c.errorCode == 0) {
        EXPECT_TRUE(port->errorLog().empty());
    } else {
        ASSERT_EQ(port->errorLog().size(), 1u);
        const auto& entry = port->errorLog()[0];
        EXPECT_EQ(entry.errorCode, c.errorCode);
        EXPECT_EQ(entry.uniqueId, 0x200u | c.hostStatus);
        EXPECT_TRUE(entry.hasSrb);
        EXPECT_EQ(entry.targetId, 1);
        EXPECT_EQ(entry.lun, 0);
        EXPECT_EQ(entry.pathId, 0);
    }
    // The next command to the target runs normally.
    EXPECT_EQ(runAndGet(submit(testUnitReady(1))).srbStatus, SRB_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Table, HostStatusMapping,
                         ::testing::Values(HostStatusCase{0x01, SRB_STATUS_ERROR, SP_INTERNAL_ADAPTER_ERROR},
                                           HostStatusCase{0x10, SRB_STATUS_ERROR, SP_INTERNAL_ADAPTER_ERROR},
                                           HostStatusCase{0x11, SRB_STATUS_SELECTION_TIMEOUT, 0},
                                           HostStatusCase{0x12, SRB_STATUS_DATA_OVERRUN, 0},
                                           HostStatusCase{0x13, SRB_STATUS_UNEXPECTED_BUS_FREE,
                                                          SP_UNEXPECTED_DISCONNECT},
                                           HostStatusCase{0x14, SRB_STATUS_PHASE_SEQUENCE_FAILURE, SP_PROTOCOL_ERROR},
                                           HostStatusCase{0x15, SRB_STATUS_INVALID_REQUEST, SP_INTERNAL_ADAPTER_ERROR},
                                           HostStatusCase{0x16, SRB_STATUS_INVALID_REQUEST, SP_INTERNAL_ADAPTER_ERROR},
                                           HostStatusCase{0x17, SRB_STATUS_INVALID_REQUEST, SP_INTERNAL_ADAPTER_ERROR},
                                           HostStatusCase{0x18, SRB_STATUS_PHASE_SEQUENCE_FAILURE, SP_PROTOCOL_ERROR},
                                           HostStatusCase{0x19, SRB_STATUS_INVALID_REQUEST, SP_INTERNAL_ADAPTER_ERROR},
                                           HostStatusCase{0x1A, SRB_STATUS_INVALID_REQUEST, SP_INTERNAL_ADAPTER_ERROR},
                                           HostStatusCase{0x1B, SRB_STATUS_ERROR, SP_INTERNAL_ADAPTER_ERROR},
                                           HostStatusCase{0xFF, SRB_STATUS_ERROR, SP_INTERNAL_ADAPTER_ERROR}),
                         [](const ::testing::TestParamInfo<HostStatusCase>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "host_0x%02X", info.param.hostStatus);
                             return std::string(name);
                         });

// An error report with neither a host nor a target status: the caching board means an
// overrun, the other board a check condition it did not pass on.
struct NoStatusCase {
    const char* name;
    std::uint8_t product;
    UCHAR srbStatus;
    UCHAR scsiStatus;
};

class ErrorWithoutStatus : public Interrupt, public ::testing::WithParamInterface<NoStatusCase> {
protected:
    // Replaces the base SetUp instead of extending it, so that only the board under test gets
    // loaded, not a 0x39 board first.
    void SetUp() override { start(GetParam().product); }
};

TEST_P(ErrorWithoutStatus, DependsOnTheBoard)
{
    // Host status 0, with no fault set on the disk, leaves both status fields at zero in an entry
    // that still reports an error.
    board().faults().hostStatus.push_back({0, 0x00, 1});
    const auto& c = runAndGet(submit(read10(0, 0, 0, 1)));
    EXPECT_EQ(c.srbStatus, GetParam().srbStatus);
    // On the plain board the driver fills in 2 itself, so the class driver sees a check condition
    // although no target status arrived; on the caching board the SCSI status stays 0.
    EXPECT_EQ(c.scsiStatus, GetParam().scsiStatus);
    EXPECT_TRUE(port->errorLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, ErrorWithoutStatus,
                         ::testing::Values(NoStatusCase{"caching", 0x31, SRB_STATUS_DATA_OVERRUN, 0},
                                           NoStatusCase{"plain", 0x39, SRB_STATUS_ERROR, 2}),
                         [](const ::testing::TestParamInfo<NoStatusCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace v640x_test
