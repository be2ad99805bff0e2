// Request start: the outgoing mailbox search, the start command, the functions answered at
// once, flush and abort.
#include "v640x_fixture.h"

#include "VOK640X/v640x_registers.h"

#include <cstdio>
#include <optional>

namespace v640x_test {
namespace {

class StartIo : public V640xSystem {
protected:
    void SetUp() override
    {
        V640xAdapter& board = addBoard();
        for (std::uint8_t t = 0; t < 6; ++t) addDisk(board, t);
        ASSERT_EQ(load(), 0u);
        port->runFor(sim::kMillisecond);
    }

    // The loop counts printed when outgoing entries were taken, in order.
    std::vector<int> loopCounts() const
    {
        std::vector<int> counts;
        for (const auto& text : debugTexts(3)) {
            unsigned long address = 0;
            int count = 0;
            if (std::sscanf(text.c_str(), "V640XStartIo: MBO address %lx, Loop count = %d\n", &address, &count) == 2) {
                counts.push_back(count);
            }
        }
        return counts;
    }

    std::uint32_t physicalOf(const void* host) { return *machine.physical().physicalOf(host); }

    std::uint32_t mailboxAddress(int entry) const
    {
        std::uint32_t a = 0;
        for (int i = 0; i < 4; ++i) a |= std::uint32_t{extension().MailboxArea->Mbo[entry].CcbAddress[i]} << (8 * i);
        return a;
    }

    std::size_t startCommands() const { return printed("AdapterCommand = 2 \n", 3); }
};

TEST_F(StartIo, EveryRequestTakesMbo0WhileTheAdapterKeepsUp)
{
    for (std::uint8_t t = 0; t < 3; ++t) {
        EXPECT_EQ(runAndGet(submit(testUnitReady(t))).srbStatus, SRB_STATUS_SUCCESS);
    }
    EXPECT_EQ(loopCounts(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(startCommands(), 3u);
    EXPECT_EQ(printed("V640XStartIo: Enter routine\n", 3), 3u);
}

TEST_F(StartIo, BusyEntriesArePassedOverFromMbo0OnAndAFifthRequestIsTurnedAway)
{
    boards[0]->faults().ignoreStart = true;
    std::vector<std::size_t> ids;
    for (std::uint8_t t = 0; t < 5; ++t) ids.push_back(submit(testUnitReady(t)));
    port->runFor(20 * sim::kMillisecond);
    EXPECT_EQ(loopCounts(), (std::vector<int>{1, 2, 3, 4}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(extension().MailboxArea->Mbo[i].Code, VOK640X::MBO_START);
        EXPECT_EQ(mailboxAddress(i), physicalOf(port->srb(ids[i]).SrbExtension)) << "entry " << i;
        EXPECT_EQ(luExtension(static_cast<std::uint8_t>(i))->Srb, &port->srb(ids[i]));
    }
    // The fifth found no entry: it comes back busy at once, for the class driver to retry,
    // after one more start command in case the adapter missed one.
    ASSERT_TRUE(port->completed(ids[4]));
    EXPECT_EQ(port->completion(ids[4]).srbStatus, SRB_STATUS_BUSY);
    EXPECT_EQ(luExtension(4)->Srb, nullptr);
    EXPECT_EQ(uniqueIds(), std::vector<ULONG>{0x700});
    EXPECT_FALSE(port->errorLog()[0].hasSrb);
    EXPECT_EQ(port->errorLog()[0].pathId, 0);
    EXPECT_EQ(port->errorLog()[0].targetId, 7);
    EXPECT_EQ(port->errorLog()[0].lun, 0);
    EXPECT_EQ(printed("V640XStartIo: No free outgoing mailbox\n", 1), 1u);
    EXPECT_EQ(startCommands(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(port->completed(ids[i]));
    expectNoViolations();
}

TEST_F(StartIo, AStartCommandLostToABusyPortIsRecoveredByTheNextSearch)
{
    // Four requests whose start commands all time out: their entries stay MBO_START.
    boards[0]->faults().commandPortStuckBusy = true;
    std::vector<std::size_t> ids;
    for (std::uint8_t t = 0; t < 4; ++t) ids.push_back(submit(testUnitReady(t)));
    port->runFor(50 * sim::kMillisecond);
    EXPECT_EQ(printed("V640XStartIo: Can't write command to adapter\n", 1), 4u);
    EXPECT_EQ(uniqueIds(), (std::vector<ULONG>{0x400, 0x400, 0x400, 0x400}));
    for (std::size_t id : ids) EXPECT_FALSE(port->completed(id));

    // The fifth finds every entry busy, sends the start command again, and the adapter
    // takes all four: an entry frees and every request completes.
    boards[0]->faults().commandPortStuckBusy = false;
    ids.push_back(submit(testUnitReady(4)));
    port->run();
    for (std::size_t id : ids) EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_SUCCESS) << id;
    ASSERT_EQ(loopCounts().size(), 5u);
    EXPECT_GT(loopCounts()[4], 4);
    expectNoViolations();
}

TEST_F(StartIo, AStartCommandTimeOutStillReleasesThePortDriver)
{
    boards[0]->faults().commandPortStuckBusy = true;
    auto first = submit(testUnitReady(0));
    auto second = submit(testUnitReady(1));
    port->runFor(20 * sim::kMillisecond);
    // Both reached HwStartIo: NextRequest came after the time-out.
    EXPECT_EQ(loopCounts(), (std::vector<int>{1, 2}));
    EXPECT_EQ(printed("VOK640X:WriteCommandRegister:  Write command timed out\n", 1), 2u);
    // Nothing is lost: the port driver's time-out resets the bus and returns them.
    boards[0]->faults().commandPortStuckBusy = false;
    port->run();
    EXPECT_EQ(port->completion(first).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_EQ(port->completion(second).srbStatus, SRB_STATUS_BUS_RESET);
}

TEST_F(StartIo, AFlushGoesOutWithTheSixByteFlushCommand)
{
    boards[0]->faults().ignoreStart = true;
    for (UCHAR fn : {UCHAR{SRB_FUNCTION_FLUSH}, UCHAR{SRB_FUNCTION_SHUTDOWN}}) {
        ClientRequest flush = function(fn, static_cast<std::uint8_t>(fn == SRB_FUNCTION_FLUSH ? 1 : 2));
        flush.cdb = {0x35, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x66, 0x77, 0x88, 0x99};  // SYNCHRONIZE CACHE(10)
        auto id = submit(flush);
        port->runFor(sim::kMillisecond);
        const auto& ccb = this->ccb(id);
        EXPECT_EQ(ccb.CdbLength, 6);
        const std::vector<UCHAR> sent(ccb.Cdb, ccb.Cdb + 10);
        EXPECT_EQ(sent, (std::vector<UCHAR>{0x01, 0, 0, 0, 0, 0, 0x66, 0x77, 0x88, 0x99}));
        EXPECT_EQ(ccb.OperationCode, 0);
    }
    EXPECT_EQ(printed("V640XStartIo: Flush cache sent\n", 1), 2u);
}

TEST_F(StartIo, FunctionsThatAreNotServedAreRefusedAtOnce)
{
    const std::size_t levelOneBefore = debugTexts(1).size();
    for (int fn : {SRB_FUNCTION_RESET_DEVICE, SRB_FUNCTION_RELEASE_RECOVERY, SRB_FUNCTION_TERMINATE_IO,
                   SRB_FUNCTION_CLAIM_DEVICE, 0x20}) {
        EXPECT_EQ(runAndGet(submit(function(static_cast<UCHAR>(fn)))).srbStatus, SRB_STATUS_INVALID_REQUEST) << fn;
    }
    EXPECT_EQ(printed("V640XStartIo: Reset device not supported\n", 1), 1u);
    EXPECT_EQ(debugTexts(1).size(), levelOneBefore + 1) << "only reset-device has a message";
    EXPECT_EQ(startCommands(), 0u);
}

TEST_F(StartIo, ARequestTheCcbCannotCarryIsRefusedBeforeTheAdapterSeesIt)
{
    ClientRequest longCdb = read10(0, 0, 0, 1);
    longCdb.cdb.resize(16, 0);  // a 16-byte CDB: the CCB holds twelve
    auto refusedCdb = submit(longCdb);
    ClientRequest pieces = read10(1, 0, 0, 160);  // 80 KB over scattered pages: 21 pieces
    pieces.bufferPlacement = sim::Placement::Scattered;
    pieces.bufferOffsetInPage = 0x800;
    auto refusedSdl = submit(pieces);
    port->run();
    EXPECT_EQ(port->completion(refusedCdb).srbStatus, SRB_STATUS_INVALID_REQUEST);
    EXPECT_EQ(port->completion(refusedSdl).srbStatus, SRB_STATUS_INVALID_REQUEST);
    EXPECT_EQ(printed("V640XStartIo: CDB too long for the CCB\n", 1), 1u);
    EXPECT_EQ(printed("BuildSdl: Data buffer does not fit the scatter/gather list\n", 1), 1u);
    EXPECT_EQ(startCommands(), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(extension().MailboxArea->Mbo[i].Code, 0);
    EXPECT_EQ(luExtension(1)->Srb, nullptr);
    // The adapter is still usable.
    EXPECT_EQ(runAndGet(submit(testUnitReady(1))).srbStatus, SRB_STATUS_SUCCESS);
    expectNoViolations();
}

// A port driver that cannot give a unit's extension: the request could never be matched
// at its completion, so it is refused before the adapter sees it, and an abort aimed at the
// unit has nothing to abort.
TEST(StartIoWithoutUnit, ARequestForAUnitThePortDriverRefusesFailsAtOnce)
{
    V640xRig rig;
    V640xAdapter& board = rig.addBoard();
    rig.addDisk(board, 0);
    rig.addDisk(board, 1);
    PortSettings settings;
    settings.refusedLogicalUnits = {{0, 1, 0}};
    ASSERT_EQ(rig.load(settings), 0u);
    auto refused = rig.submit(testUnitReady(1));
    ClientRequest abort = function(SRB_FUNCTION_ABORT_COMMAND, 1);
    abort.abortTarget = refused;
    auto aborter = rig.submit(abort);
    auto served = rig.submit(testUnitReady(0));
    rig.port->run();
    EXPECT_EQ(rig.port->completion(refused).srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(rig.port->completion(aborter).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(rig.port->completion(served).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.printed("AdapterCommand = 2 \n", 3), 1u) << "only the served request reached the adapter";
    rig.expectNoViolations();
    EXPECT_EQ(rig.machine.trace().guestErrors(), 0u);
}

TEST_F(StartIo, AnAbortWithNothingActiveFailsWithoutAMailbox)
{
    auto done = submit(testUnitReady(3));
    port->run();
    ClientRequest abort = function(SRB_FUNCTION_ABORT_COMMAND, 3);
    abort.abortTarget = done;
    const auto& c = runAndGet(submit(abort));
    EXPECT_EQ(c.srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(printed("V640XStartIo: SRB to abort already completed\n", 1), 1u);
    EXPECT_EQ(startCommands(), 1u);
    EXPECT_EQ(loopCounts().size(), 1u);
}

TEST_F(StartIo, AnAbortOfAnEarlierRequestLeavesTheUnitsCurrentOneAlone)
{
    auto earlier = submit(testUnitReady(3));
    port->run();
    boards[0]->faults().ignoreStart = true;
    auto current = submit(read10(3, 0, 0, 4));
    port->runFor(sim::kMillisecond);
    ClientRequest abort = function(SRB_FUNCTION_ABORT_COMMAND, 3);
    abort.abortTarget = earlier;
    auto aborter = submit(abort);
    port->runFor(sim::kMillisecond);
    ASSERT_TRUE(port->completed(aborter));
    EXPECT_EQ(port->completion(aborter).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(printed("V640XStartIo: SRB to abort already completed\n", 1), 1u);
    EXPECT_EQ(PSCSI_REQUEST_BLOCK{ccb(current).AbortSrb}, nullptr);
    EXPECT_EQ(luExtension(3)->Srb, &port->srb(current));
    EXPECT_EQ(loopCounts().size(), 2u) << "no mailbox for the abort";
    port->run();
}

TEST_F(StartIo, AnAbortedRequestAndItsAbortCompleteInThatOrder)
{
    auto read = submit(read10(2, 0, 0, 64));
    auto aborter = abortWhileOutstanding(read, 2);
    port->run();
    const auto& r = port->completion(read);
    const auto& a = port->completion(aborter);
    EXPECT_EQ(r.srbStatus, SRB_STATUS_ABORTED);
    EXPECT_EQ(a.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(a.order, r.order + 1);
    EXPECT_EQ(printed("V640XStartIo: Abort request received\n", 1), 1u);
    EXPECT_EQ(printed("V640XInterrupt: CCB aborted\n", 1), 1u);
    EXPECT_EQ(luExtension(2)->Srb, nullptr);
    EXPECT_EQ(boards[0]->commandsInFlight(), 0u);
    expectNoViolations();
}

TEST_F(StartIo, AnAbortWithNoFreeEntryFailsAndLeavesTheRequestAbortable)
{
    // Four reads fill the outgoing entries of an adapter that ignores the start command.
    boards[0]->faults().ignoreStart = true;
    std::vector<std::size_t> reads;
    for (std::uint8_t t = 0; t < 4; ++t) reads.push_back(submit(read10(t, 0, 0, 64)));
    port->runFor(sim::kMillisecond);
    ClientRequest abort = function(SRB_FUNCTION_ABORT_COMMAND, 1);
    abort.abortTarget = reads[1];
    auto refused = submit(abort);
    port->runFor(10 * sim::kMillisecond);
    ASSERT_TRUE(port->completed(refused));
    EXPECT_EQ(port->completion(refused).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(uniqueIds(), std::vector<ULONG>{0x700});
    EXPECT_EQ(printed("V640XStartIo: Abort request received\n", 1), 0u);
    EXPECT_EQ(PSCSI_REQUEST_BLOCK{ccb(reads[1]).AbortSrb}, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(extension().MailboxArea->Mbo[i].Code, VOK640X::MBO_START) << "entry " << i;

    // Once the adapter takes its entries, the same request can be aborted.
    boards[0]->faults().ignoreStart = false;
    auto again = port->submitWhileOutstanding(0, abort, reads[1]);
    port->run();
    EXPECT_EQ(port->completion(again).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(reads[1]).srbStatus, SRB_STATUS_ABORTED);
    expectNoViolations();
}

TEST_F(StartIo, ASecondAbortOfTheSameRequestFailsWhileTheFirstIsPending)
{
    auto read = submit(read10(2, 0, 0, 64));
    auto first = abortWhileOutstanding(read, 2);
    auto second = abortWhileOutstanding(read, 2);
    port->run();
    EXPECT_EQ(port->completion(read).srbStatus, SRB_STATUS_ABORTED);
    EXPECT_EQ(port->completion(first).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(second).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(printed("V640XStartIo: Abort already pending\n", 1), 1u);
    EXPECT_EQ(printed("V640XStartIo: Abort request received\n", 1), 1u);
    expectNoViolations();
}

TEST_F(StartIo, AnAbortCarriesTheCcbAddressOfTheRequestItNames)
{
    auto read = submit(read10(2, 0, 0, 64));
    auto aborter = abortWhileOutstanding(read, 2);
    // Stop once the abort has been handed out, before the adapter answers it.
    while (!port->completed(aborter) && printed("V640XStartIo: Abort request received\n", 1) == 0) {
        port->runFor(sim::kMicrosecond);
    }
    const auto& readCcb = ccb(read);
    EXPECT_EQ(PSCSI_REQUEST_BLOCK{readCcb.AbortSrb}, &port->srb(aborter));
    ASSERT_EQ(loopCounts().size(), 2u);
    const int entry = loopCounts()[1] - 1;
    EXPECT_EQ(extension().MailboxArea->Mbo[entry].Code, VOK640X::MBO_ABORT);
    EXPECT_EQ(mailboxAddress(entry), physicalOf(port->srb(read).SrbExtension));
    EXPECT_NE(mailboxAddress(entry), physicalOf(port->srb(aborter).SrbExtension));
    port->run();
}

TEST_F(StartIo, AnAbortTheAdapterCannotMatchGivesTheRequestUpAsTimedOut)
{
    boards[0]->faults().abortLosesCommand = true;  // answers MBI_NOT_FOUND and drops the read
    auto read = submit(read10(2, 0, 0, 64));
    auto aborter = abortWhileOutstanding(read, 2);
    port->run();
    EXPECT_EQ(port->completion(read).srbStatus, SRB_STATUS_TIMEOUT);
    EXPECT_EQ(port->completion(aborter).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_LT(port->completion(read).order, port->completion(aborter).order);
    char text[64];
    std::snprintf(text, sizeof text, "V640XInterrupt: CCB abort failed %lx\n",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(port->srb(read).SrbExtension)));
    EXPECT_EQ(printed(text, 1), 1u);
    EXPECT_TRUE(port->errorLog().empty());
    EXPECT_EQ(luExtension(2)->Srb, nullptr);
    expectNoViolations();
}

TEST_F(StartIo, AnAbortThatArrivesAfterTheRequestFinishedLosesNothing)
{
    // The answer and the read's completion are full together: the answer is taken first
    // and ends only the abort; the read then ends with its own completion, and nothing is
    // written into its CCB after that (the stand-in's check of writes after completion is on).
    ASSERT_EQ(load(), 0u);
    boards[0]->faults().abortArrivesLate = true;  // the read ends first, then MBI_NOT_FOUND
    auto read = submit(read10(2, 0, 0, 64));
    auto aborter = abortWhileOutstanding(read, 2);
    port->run();
    EXPECT_EQ(port->completion(read).srbStatus, SRB_STATUS_SUCCESS);
    ASSERT_TRUE(port->completed(aborter));
    EXPECT_EQ(port->completion(aborter).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_TRUE(port->errorLog().empty());
    EXPECT_LT(port->completion(aborter).order, port->completion(read).order);
    EXPECT_EQ(luExtension(2)->Srb, nullptr);
    expectNoViolations();
}

// What the adapter could see at every step of V640XStartIo, up to the start command: the
// outgoing entries, and while an entry's code is set, the CCB its address names.
class HandOverRecorder : public sim::TraceSink {
public:
    static constexpr std::uint32_t kCommandPort = 0x330 + VOK640X::COMMAND_REGISTER;

    HandOverRecorder(sim::Machine& machine, const volatile VOK640X::V640XMailboxArea* area, int entry)
        : machine_(machine), area_(area), entry_(entry)
    {
        machine_.trace().addSink(*this);
    }
    ~HandOverRecorder() override { machine_.trace().removeSink(*this); }

    struct Step {
        std::vector<std::uint8_t> outgoing;  // the four entries, 20 bytes
        std::vector<std::uint8_t> ccb;  // empty while the entry's code is 0
        bool startCommand = false;
    };
    const std::vector<Step>& steps() const { return steps_; }

    std::uint8_t code(const Step& step) const { return step.outgoing[5 * entry_]; }
    std::uint32_t address(const Step& step) const
    {
        std::uint32_t a = 0;
        for (int b = 0; b < 4; ++b) a |= std::uint32_t{step.outgoing[5 * entry_ + 1 + b]} << (8 * b);
        return a;
    }

    void event(const sim::TraceEvent& event) override
    {
        if (done_) return;
        Step step;
        const auto* mbo = reinterpret_cast<const volatile std::uint8_t*>(&area_->Mbo[0]);
        for (int i = 0; i < 20; ++i) step.outgoing.push_back(static_cast<std::uint8_t>(mbo[i]));
        if (code(step) != 0) {
            const std::uint8_t* ccb = machine_.physical().hostOf(address(step));
            if (ccb != nullptr) step.ccb.assign(ccb, ccb + sizeof(VOK640X::V640XCcb));
        }
        step.startCommand = event.kind == sim::TraceKind::RegisterWrite && event.address == kCommandPort &&
                            event.value == VOK640X::COMMAND_START;
        done_ = step.startCommand;
        steps_.push_back(std::move(step));
    }

private:
    sim::Machine& machine_;
    const volatile VOK640X::V640XMailboxArea* area_;
    int entry_;
    bool done_ = false;
    std::vector<Step> steps_;
};

struct HandOverCase {
    const char* name;
    UCHAR function;
    bool scattered;
    UCHAR code;  // the outgoing code the adapter is given
};

class HandOverOrder : public StartIo, public ::testing::WithParamInterface<HandOverCase> {};

// The adapter may take an entry as soon as its code is nonzero: the CCB, and the address in
// the entry, are complete before the code is set, and the start command follows the code.
TEST_P(HandOverOrder, TheCcbIsCompleteBeforeTheCodeAndTheCodeBeforeTheStartCommand)
{
    const HandOverCase& c = GetParam();
    boards[0]->faults().ignoreStart = true;  // the CCB stays as the driver built it
    ClientRequest request = read10(1, 0, 0, 16);
    if (c.scattered) {
        request.bufferPlacement = sim::Placement::Scattered;
        request.bufferOffsetInPage = 0x800;
    }
    if (c.function == SRB_FUNCTION_FLUSH) request.function = c.function;
    const bool abort = c.function == SRB_FUNCTION_ABORT_COMMAND;
    std::optional<HandOverRecorder> recorder;
    if (!abort) recorder.emplace(machine, extension().MailboxArea, 0);
    auto target = submit(request);
    if (abort) {
        port->runFor(sim::kMillisecond);
        recorder.emplace(machine, extension().MailboxArea, 1);
        ClientRequest aborter = function(SRB_FUNCTION_ABORT_COMMAND, 1);
        aborter.abortTarget = target;
        submit(aborter);
    }
    port->runFor(10 * sim::kMillisecond);

    const auto& steps = recorder->steps();
    ASSERT_FALSE(steps.empty());
    ASSERT_TRUE(steps.back().startCommand) << "the start command was sent";
    const auto& final = steps.back();
    ASSERT_EQ(recorder->code(final), c.code);
    EXPECT_EQ(recorder->address(final), physicalOf(port->srb(target).SrbExtension));
    ASSERT_EQ(final.ccb.size(), sizeof(VOK640X::V640XCcb));

    std::size_t withCode = 0;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        if (recorder->code(steps[i]) == 0) continue;
        ++withCode;
        EXPECT_EQ(steps[i].ccb, final.ccb) << "step " << i << ": the code is set before the CCB is complete";
        EXPECT_EQ(steps[i].outgoing, final.outgoing) << "step " << i << ": the entry changes after its code";
    }
    // Between the code and the start command lie only the command port's own steps (and the
    // flush message).
    EXPECT_LE(withCode, c.function == SRB_FUNCTION_FLUSH ? 4u : 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HandOverOrder,
    ::testing::Values(HandOverCase{"contiguous", SRB_FUNCTION_EXECUTE_SCSI, false, VOK640X::MBO_START},
                      HandOverCase{"scattered", SRB_FUNCTION_EXECUTE_SCSI, true, VOK640X::MBO_START},
                      HandOverCase{"flush", SRB_FUNCTION_FLUSH, false, VOK640X::MBO_START},
                      HandOverCase{"abort", SRB_FUNCTION_ABORT_COMMAND, true, VOK640X::MBO_ABORT}),
    [](const ::testing::TestParamInfo<HandOverCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace v640x_test
