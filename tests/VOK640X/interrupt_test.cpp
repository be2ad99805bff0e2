// Interrupt and completion: the interrupt causes, the incoming mailbox edge cases, and the
// mapping of the adapter's host statuses.
#include "v640x_fixture.h"

#include "sim/scsi/devices/direct_access_disk.h"

namespace v640x_test {
namespace {

// Drives the interrupt routine into its edge cases, mostly with faults set in the simulated board
// before a request is submitted, then reads the outcome from completions, debug prints, the error
// log and the count of acknowledgements. The fixture loads one board with disks at targets 0 to 2.
// Where a request gets lost, runFor stops short of its time-out to inspect the state, and run then
// goes on until the bus reset returns it. Ids in the error log combine a base with a detail: 0x600
// with the mailbox code, 0x200 with the host status.
class Interrupt : public V640xSystem {
protected:
    void SetUp() override { start(0x39); }

    // Kept apart from SetUp so that a derived fixture can load another product. Call it once per
    // test, as board() refers to the first board added.
    void start(std::uint8_t product)
    {
        V640xConfig config;
        config.product = product;
        V640xAdapter& board = addBoard(config);
        for (std::uint8_t t = 0; t < 3; ++t) disks.push_back(&addDisk(board, t));
        ASSERT_EQ(load(), 0u);
        // Lets the command-complete interrupt of the mailbox initialisation pass, so that
        // acknowledge counts taken later start from an idle board.
        port->runFor(sim::kMillisecond);
    }

    V640xAdapter& board() { return *boards[0]; }

    // Virtual addresses of the incoming entries the interrupt routine handled, in order.
    std::vector<int> handledEntries() const
    {
        std::vector<int> entries;
        // The prints give addresses, and the distance from Mbi[0] in units of one mailbox gives
        // the index. The list runs from load on, so the expected values in the tests begin with
        // the entries used by their set-up requests.
        const auto base = reinterpret_cast<std::uintptr_t>(&extension().MailboxArea->Mbi[0]);
        for (const auto& text : debugTexts(3)) {
            unsigned long address = 0;
            if (std::sscanf(text.c_str(), "V640XInterrupt: MBI address %lx\n", &address) == 1) {
                entries.push_back(static_cast<int>((address - base) / sizeof(VOK640X::V640XMailbox)));
            }
        }
        return entries;
    }

    std::vector<sim::scsi::DirectAccessDisk*> disks;
};

TEST_F(Interrupt, ACommandCompleteAndAFullMailboxAreServedUnderOneAcknowledge)
{
    // The acknowledge clears both causes: the full entry would otherwise wait for an
    // unrelated interrupt, or for the time-out.
    board().faults().commandCompleteWithMbi = 1;  // flags 0x05 on the first completion
    const auto acks = board().acknowledgements();
    auto id = submit(testUnitReady(0));
    port->runFor(10 * sim::kMillisecond);
    ASSERT_TRUE(port->completed(id));
    EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(board().acknowledgements(), acks + 1);
    const auto texts = debugTexts(3);
    const auto flags = std::find(texts.begin(), texts.end(), "V640XInterrupt: Interrupt flags 85\n");
    const auto full = std::find(texts.begin(), texts.end(), "V640XInterrupt: MBI Full\n");
    ASSERT_NE(flags, texts.end());
    ASSERT_NE(full, texts.end());
    EXPECT_LT(flags, full);
    EXPECT_EQ(printed(2, "V640XInterrupt: Adapter Command complete\n"), 2u);  // mailbox init, then this one
    // The command-complete messages, in their order and at their levels.
    const auto& log = port->debugLog();
    // Searching from the end finds the print of this interrupt instead of the earlier one from the
    // mailbox initialisation. For a reverse iterator, base() is the element after it, which makes
    // next[0] the message that followed.
    auto at = std::find_if(log.rbegin(), log.rend(), [](const auto& e) {
        return e.text == "V640XInterrupt: Adapter Command complete\n";
    });
    ASSERT_NE(at, log.rend());
    const auto next = at.base();
    ASSERT_GE(log.end() - next, 2);
    EXPECT_EQ(at->level, 2u);
    EXPECT_EQ(next[0].level, 3u);
    EXPECT_EQ(next[0].text, "V640XInterrupt: Interrupt flags 85\n");
    EXPECT_EQ(next[1].level, 3u);
    EXPECT_EQ(next[1].text.rfind("V640XInterrupt: Status ", 0), 0u);
    expectNoViolations();
}

TEST_F(Interrupt, AnInterruptWithNoCauseIsNotClaimedNorAcknowledged)
{
    const auto acks = board().acknowledgements();
    board().raiseSpuriousInterrupt(3 * sim::kMicrosecond);
    port->runFor(sim::kMillisecond);
    EXPECT_GE(printed(4, "V640XInterrupt: Spurious interrupt\n"), 1u);
    // An interrupt without a cause must leave this count exactly as it was, while the number of
    // prints is only a lower bound.
    EXPECT_EQ(board().acknowledgements(), acks);
    expectNoViolations();
}

TEST_F(Interrupt, EveryFullEntryIsHandledUnderOneInterrupt)
{
    // Filled out of turn (entries 1 and 3) and signalled once: both are found.
    board().faults().holdCompletions = 2;
    board().faults().incomingSlots = {1, 3};
    const auto acks = board().acknowledgements();
    auto a = submit(testUnitReady(0));
    auto b = submit(testUnitReady(1));
    port->runFor(10 * sim::kMillisecond);
    ASSERT_TRUE(port->completed(a));
    ASSERT_TRUE(port->completed(b));
    EXPECT_EQ(port->completion(a).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(b).srbStatus, SRB_STATUS_SUCCESS);
    // Mbi[0] was first in turn and stayed empty, so the scan must pass over the empty entries 0
    // and 2 instead of stopping at the first.
    EXPECT_EQ(handledEntries(), (std::vector<int>{1, 3}));
    EXPECT_EQ(printed(3, "V640XInterrupt: MBI Full\n"), 1u);
    EXPECT_EQ(board().acknowledgements(), acks + 1);
    expectNoViolations();
}

TEST_F(Interrupt, AllFourEntriesFullAreTakenInOneInterrupt)
{
    V640xAdapter& b = board();
    // The fixture has disks at targets 0 to 2 only; without this one the fourth command would end
    // in a selection time-out and not in success.
    addDisk(b, 3);
    b.faults().holdCompletions = 4;
    std::vector<std::size_t> ids;
    for (std::uint8_t t = 0; t < 4; ++t) ids.push_back(submit(testUnitReady(t)));
    const auto acks = b.acknowledgements();
    port->runFor(10 * sim::kMillisecond);
    for (std::size_t id : ids) EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(handledEntries(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(b.acknowledgements(), acks + 1);
    expectNoViolations();
}

TEST_F(Interrupt, EntriesAreTakenInTheOrderTheAdapterFilledThem)
{
    // Three requests move the adapter's turn to Mbi[3]; the next two posts land in Mbi[3]
    // and then Mbi[0], under one interrupt: Mbi[3] comes first.
    for (std::uint8_t t = 0; t < 3; ++t) ASSERT_EQ(runAndGet(submit(testUnitReady(t))).srbStatus, SRB_STATUS_SUCCESS);
    board().faults().holdCompletions = 2;
    auto first = submit(testUnitReady(0));
    auto second = submit(testUnitReady(1));
    port->runFor(10 * sim::kMillisecond);
    ASSERT_TRUE(port->completed(first));
    ASSERT_TRUE(port->completed(second));
    // 0, 1, 2 come from the set-up requests, then 3 and, after the wrap, 0. A scan that began at
    // Mbi[0] each time would end in 0, 3 and complete the second request first.
    EXPECT_EQ(handledEntries(), (std::vector<int>{0, 1, 2, 3, 0}));
    EXPECT_LT(port->completion(first).order, port->completion(second).order);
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
    // The leading 0 is the command before the reset. Had the driver kept its turn at Mbi[1], the
    // last two would come out as 1, 0 and the completions in reverse.
    EXPECT_EQ(handledEntries(), (std::vector<int>{0, 0, 1})) << "Mbi[0] and Mbi[1] taken in the order filled";
    EXPECT_LT(port->completion(first).order, port->completion(second).order);
    expectNoViolations();
}

TEST_F(Interrupt, AnAbortAnswerPostedBehindTheCompletionDoesNotOvertakeIt)
{
    // The read finishes before the adapter looks at the abort: its completion goes into
    // Mbi[3], then MBI_NOT_FOUND for the same CCB into Mbi[0].
    for (std::uint8_t t = 0; t < 2; ++t) ASSERT_EQ(runAndGet(submit(testUnitReady(t))).srbStatus, SRB_STATUS_SUCCESS);
    const auto data = pattern(64 * kBlock, 0x5A);
    // This write takes Mbi[2], which puts the read's completion into the last entry and the abort
    // answer behind the wrap.
    ASSERT_EQ(runAndGet(submit(write10(2, 0, 100, data))).srbStatus, SRB_STATUS_SUCCESS);
    board().faults().abortArrivesLate = true;
    auto read = submit(read10(2, 0, 100, 64));
    auto aborter = abortWhileOutstanding(read, 2);
    port->runFor(100 * sim::kMillisecond);
    ASSERT_TRUE(port->completed(read));
    ASSERT_TRUE(port->completed(aborter));
    const auto entries = handledEntries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries, (std::vector<int>{0, 1, 2, 3, 0}));
    EXPECT_EQ(port->completion(read).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(read).data, data);
    // The abort found nothing to stop, so it fails while the read keeps its success and its data.
    // Taken in the reverse order, MBI_NOT_FOUND would meet a read that is still active, the case
    // in which the read is returned as timed out.
    EXPECT_EQ(port->completion(aborter).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_LT(port->completion(read).order, port->completion(aborter).order);
    EXPECT_TRUE(port->errorLog().empty());

    // The next request in the same SRB extension gets its own data, not a stale SUCCESS.
    const auto& next = runAndGet(submit(read10(2, 0, 100, 64)));
    EXPECT_EQ(next.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(next.data, data);
    expectNoViolations();
}

TEST_F(Interrupt, AnEntryWithoutACcbAddressIsFreedAndTheNextOneIsHandled)
{
    board().faults().zeroCcbAddress = 1;
    auto lost = submit(testUnitReady(0));
    port->runFor(10 * sim::kMillisecond);
    EXPECT_EQ(printed(1, "V640XInterrupt: Physical CCB address is 0\n"), 1u);
    EXPECT_FALSE(port->completed(lost));
    auto next = submit(testUnitReady(1));
    port->runFor(10 * sim::kMillisecond);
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

TEST_F(Interrupt, ASecondCompletionOfTheSameCcbIsRejectedNotCompletedTwice)
{
    // The copy carries mailbox code 1, so its rejection is logged as 0x600 | 1 = 0x601; the
    // request itself has completed by then and keeps its success.
    board().faults().duplicateCompletion = 1;
    auto id = submit(testUnitReady(0));
    port->run();
    port->runFor(sim::kMillisecond);  // the copy comes after the first was acknowledged
    EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_SUCCESS);
    // The extension still translates (the port driver's pool stays mapped), but its unit no
    // longer has a request: the copy is rejected as a completion for an idle unit.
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
    board().faults().duplicateCompletion = 1;   // ... and that answer posted twice
    auto read = submit(read10(2, 0, 0, 64));
    auto aborter = abortWhileOutstanding(read, 2);
    port->run();
    // The first answer completes both requests: the read is gone from the adapter and returns as
    // timed out, the abort as failed. The copy then finds no abort in progress and leaves only the
    // entry 0x600 | 3 = 0x603.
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
    EXPECT_EQ(printed(1, "V640XInterrupt: No CCB in mailboxes\n"), 1u);
    // Code 7 is neither handled nor cleared, so the entry stays occupied; the time-out of the lost
    // request leads to the bus reset that initialises the mailboxes again.
    EXPECT_EQ(extension().MailboxArea->Mbi[0].Code, 7);
    EXPECT_FALSE(port->completed(lost));
    // Only the next mailbox initialisation clears it.
    port->run();
    EXPECT_EQ(extension().MailboxArea->Mbi[0].Code, 0);
    EXPECT_EQ(port->completion(lost).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(port->errorLog().empty());
}

TEST_F(Interrupt, ACheckConditionComesBackAsAnErrorWithItsStatus)
{
    disks[1]->faults().checkCommands = 1;
    const auto& c = runAndGet(submit(testUnitReady(1)));
    EXPECT_EQ(c.srbStatus, SRB_STATUS_ERROR);
    // 2 is CHECK CONDITION. The target's status goes to the class driver in the SRB; the adapter
    // did its own work, so nothing is logged.
    EXPECT_EQ(c.scsiStatus, 2);
    EXPECT_TRUE(port->errorLog().empty());
    EXPECT_EQ(printed(2, "V640XInterrupt: Error occurred\n"), 1u);
    EXPECT_EQ(printed(2, "V640XInterrupt: SrbStatus = 4\n"), 1u);
    // The status the SRB carried before, the adapter's, then the target's copied in.
    EXPECT_EQ(printed(2, "V640XInterrupt: SCSI Status 0\n"), 1u);
    EXPECT_EQ(printed(2, "V640XInterrupt: Adapter Status 0\n"), 1u);
    EXPECT_EQ(printed(2, "V640XInterrupt: Target Status 2\n"), 1u);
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
    // Loading has already reported a reset, so the test counts from here.
    const auto resets = port->resetsDetected(0);
    board().scsiResetAt(machine.clock().now() + sim::kMicrosecond);
    port->run();
    EXPECT_EQ(printed(1, "V640XInterrupt: SCSI Reset detected\n"), 1u);
    EXPECT_EQ(port->resetsDetected(0), resets + 1);
    // The adapter returns the lost read with host status 0x13, which becomes this SRB status and
    // the log id 0x200 | 0x13 = 0x213.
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
    EXPECT_EQ(printed(2, "V640XInterrupt: Error occurred\n"), 1u);
    if (c.errorCode == 0) {
        EXPECT_TRUE(port->errorLog().empty());
    } else {
        ASSERT_EQ(port->errorLog().size(), 1u);
        const auto& entry = port->errorLog()[0];
        EXPECT_EQ(entry.errorCode, c.errorCode);
        // Host status 0x14, for instance, is logged as 0x214. Unlike a rejected mailbox entry,
        // this one has its SRB, so the target is the request's and not the adapter's id 7.
        EXPECT_EQ(entry.uniqueId, 0x200u | c.hostStatus);
        EXPECT_TRUE(entry.hasSrb);
        EXPECT_EQ(entry.targetId, 1);
        EXPECT_EQ(entry.lun, 0);
        EXPECT_EQ(entry.pathId, 0);
    }
    // The next command to the target runs normally.
    EXPECT_EQ(runAndGet(submit(testUnitReady(1))).srbStatus, SRB_STATUS_SUCCESS);
}

// Only 0x11 and 0x12 leave the log empty. Neighbouring values need not map alike: 0x18 is a phase
// failure like 0x14, although 0x17 and 0x19 are invalid requests.
INSTANTIATE_TEST_SUITE_P(
    Table, HostStatusMapping,
    ::testing::Values(HostStatusCase{0x01, SRB_STATUS_ERROR, SP_INTERNAL_ADAPTER_ERROR},
                      HostStatusCase{0x10, SRB_STATUS_ERROR, SP_INTERNAL_ADAPTER_ERROR},
                      HostStatusCase{0x11, SRB_STATUS_SELECTION_TIMEOUT, 0},
                      HostStatusCase{0x12, SRB_STATUS_DATA_OVERRUN, 0},
                      HostStatusCase{0x13, SRB_STATUS_UNEXPECTED_BUS_FREE, SP_UNEXPECTED_DISCONNECT},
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
        // Test names must be unique, and the hex value makes them so; host_0x1A takes 9 characters
        // plus the terminator, within the 16.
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
                         [](const ::testing::TestParamInfo<NoStatusCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace v640x_test
