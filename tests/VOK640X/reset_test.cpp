// Resets and mailbox initialisation: the soft reset at HwInitialize, its fall-back on the hard
// reset, the mailbox command with its pause, and the reset-bus paths.
#include "v640x_fixture.h"

#include <optional>
#include <tuple>

namespace v640x_test {
namespace {

using Reset = V640xSystem;

// The bytes the driver sent through the command register, in order, from its level-3 prints.
std::vector<std::pair<sim::SimTime, unsigned>> commandBytes(const PortDriver& port)
{
    std::vector<std::pair<sim::SimTime, unsigned>> bytes;
    for (const auto& entry : port.debugLog()) {
        unsigned value = 0;
        if (entry.level == 3 && std::sscanf(entry.text.c_str(), "AdapterCommand = %x \n", &value) == 1) {
            bytes.push_back({entry.time, value});
        }
    }
    return bytes;
}

TEST_F(Reset, HwInitializeHandsTheAdapterMbo0AfterAQuarterSecond)
{
    addBoard();
    ASSERT_EQ(load(), 0u);
    ASSERT_TRUE(port->initialized(0));
    EXPECT_EQ(port->resetsDetected(0), 1u);
    EXPECT_EQ(printed("V640XHwInitialize: Reset VOK640X and SCSI bus\n", 2), 1u);
    EXPECT_EQ(printed("ResetBus: Initialize mailbox\n", 3), 1u);
    EXPECT_EQ(printed("ResetBus: Initialize mailbox done\n", 3), 1u);

    const std::uint32_t mbo0 = extension().MailboxArea->MailboxAddress;
    const auto bytes = commandBytes(*port);
    ASSERT_EQ(bytes.size(), 7u);  // GET CONFIGURATION, then the mailbox command
    const std::vector<unsigned> expected = {0x42, 4, mbo0 & 0xFF, (mbo0 >> 8) & 0xFF, (mbo0 >> 16) & 0xFF, mbo0 >> 24};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(bytes[i + 1].second, expected[i]) << i;
    // The pause lies between the command byte and the count, and nowhere else.
    EXPECT_GE(bytes[2].first - bytes[1].first, 250 * sim::kMillisecond);
    EXPECT_LT(bytes[2].first - bytes[1].first, 251 * sim::kMillisecond);
    EXPECT_LT(bytes[6].first - bytes[2].first, 100 * sim::kMicrosecond);

    port->runFor(sim::kMillisecond);
    EXPECT_TRUE(boards[0]->mailboxesInitialized());
    EXPECT_EQ(boards[0]->mailboxAddress(), mbo0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(extension().MailboxArea->Mbo[i].Code, 0);
        EXPECT_EQ(extension().MailboxArea->Mbi[i].Code, 0);
    }
    expectNoViolations();
}

struct SoftResetCase {
    const char* name;
    bool noResetOk;
    bool neverReadySoft;
    bool neverReadyHard;
    bool initialized;
    const char* lastMessage;
};

class SoftResetFailure : public V640xSystem, public ::testing::WithParamInterface<SoftResetCase> {};

TEST_P(SoftResetFailure, FallsBackOnTheHardReset)
{
    const SoftResetCase& c = GetParam();
    V640xConfig config;
    config.faults.noResetOkAfterSoftReset = c.noResetOk;
    config.faults.neverReadyAfterSoftReset = c.neverReadySoft;
    config.faults.neverReadyAfterHardReset = c.neverReadyHard;
    addBoard(config);
    load();
    EXPECT_EQ(port->initialized(0), c.initialized);
    EXPECT_EQ(printed("V640XHwInitialize:  Soft reset failed.\n", 1), 1u);
    EXPECT_EQ(printed("ResetBus: Reset VOK640X and SCSI bus\n", 2), 1u);
    EXPECT_EQ(printed("ResetBus: Wait done\n", 2), 1u);
    EXPECT_EQ(printed(c.lastMessage, 1), 1u);
    // Reported before the status was judged, and only by HwInitialize.
    EXPECT_EQ(port->resetsDetected(0), 1u);
    EXPECT_TRUE(port->errorLog().empty());
    if (c.initialized) {
        EXPECT_EQ(printed("ResetBus: Hardreset OK\n", 2), 1u);
        EXPECT_EQ(printed("V640XResetBus: Initialize mailbox\n", 3), 1u);
        EXPECT_EQ(printed("V640XResetBus: Initialize mailbox ok\n", 3), 1u);
        addDisk(*boards[0], 2);
        EXPECT_EQ(runAndGet(submit(inquiry(2))).srbStatus, SRB_STATUS_SUCCESS);
    } else {
        EXPECT_EQ(printed("ResetBus: Hardreset OK\n", 2), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SoftResetFailure,
    ::testing::Values(
        SoftResetCase{"ready_without_reset_ok", true, false, false, true, "V640XHwInitialize: Reset completed\n"},
        SoftResetCase{"never_ready", false, true, false, true, "V640XHwInitialize: Reset completed\n"},
        SoftResetCase{"hard_reset_fails_too", false, true, true, false, "V640XHwInitialize: Reset SCSI bus failed\n"}),
    [](const ::testing::TestParamInfo<SoftResetCase>& info) { return std::string(info.param.name); });

TEST_F(Reset, AMailboxCommandThatIsNotTakenFailsInitialisation)
{
    addBoard();
    // Busy from the soft reset of HwInitialize on: GET CONFIGURATION got through.
    load();
    ASSERT_TRUE(port->initialized(0));
    boards[0]->faults().commandPortStuckBusy = true;
    auto reset = submit(function(SRB_FUNCTION_RESET_BUS));
    const auto& c = runAndGet(reset);
    EXPECT_EQ(c.srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(printed("V640XResetBus: Couldn't initialize mailboxes\n", 1), 1u);
    EXPECT_EQ(printed("V640XStartIo: Reset bus failed\n", 1), 1u);
    EXPECT_EQ(uniqueIds(), std::vector<ULONG>{0x400});
    EXPECT_EQ(port->errorLog()[0].targetId, 7) << "the adapter's own id";
}

// The command port stops taking bytes partway through the mailbox command: after the 0x42
// byte (the count is not taken), after the count, or before the last address byte.
class MailboxParameterTimeOut : public Reset, public ::testing::WithParamInterface<unsigned> {};

TEST_P(MailboxParameterTimeOut, FailsTheResetWithThePrimitivesEntryOnly)
{
    V640xAdapter& board = addBoard();
    addDisk(board, 0);
    load();
    ASSERT_TRUE(port->initialized(0));
    board.faults().ignoreStart = true;
    auto read = submit(read10(0, 0, 0, 4));
    port->runFor(10 * sim::kMillisecond);
    board.faults().commandBytesBeforeStuck = GetParam();  // counted from the hard reset
    const std::size_t levelOne = debugTexts(1).size();
    auto reset = submit(function(SRB_FUNCTION_RESET_BUS));
    port->runFor(2 * sim::kSecond);
    ASSERT_TRUE(port->completed(reset));
    EXPECT_EQ(port->completion(reset).srbStatus, SRB_STATUS_ERROR);
    EXPECT_FALSE(port->completed(read)) << "nothing is completed when the mailboxes were not accepted";
    EXPECT_EQ(uniqueIds(), std::vector<ULONG>{0x400});
    EXPECT_EQ(printed("V640XResetBus: Initialize mailbox ok\n", 3), 0u);
    const auto texts = debugTexts(1);
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(levelOne), texts.end()),
              (std::vector<std::string>{"V640XStartIo: Reset bus request received\n",
                                        "VOK640X:WriteCommandRegister:  Write command timed out\n",
                                        "V640XStartIo: Reset bus failed\n"}))
        << "the primitive reports the time-out; no message of the mailbox initialisation follows";
}

INSTANTIATE_TEST_SUITE_P(BytesTaken, MailboxParameterTimeOut, ::testing::Values(1u, 2u, 5u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return info.param == 1 ? std::string("count")
                                                    : "address_byte_" + std::to_string(info.param - 2);
                         });

TEST_F(Reset, AResetBusRequestCompletesEverythingOutstandingOnThePath)
{
    V640xAdapter& board = addBoard();
    addDisk(board, 0);
    load();
    board.faults().ignoreStart = true;  // the read stays with the adapter
    auto read = submit(read10(0, 0, 0, 4));
    port->runFor(10 * sim::kMillisecond);
    ASSERT_FALSE(port->completed(read));
    board.faults().ignoreStart = false;

    auto reset = submit(function(SRB_FUNCTION_RESET_BUS));
    port->run();
    EXPECT_EQ(port->completion(read).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(port->completion(read).byCompleteAll);
    EXPECT_EQ(port->completion(reset).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(printed("V640XStartIo: Reset bus request received\n", 1), 1u);
    EXPECT_EQ(printed("V640XResetBus: Initialize mailbox ok\n", 3), 1u);

    // The units saw the reset: the first command after it reports the unit attention, the
    // next one succeeds. The mailboxes started over: each took Mbo[0].
    const auto& attention = runAndGet(submit(read10(0, 0, 0, 4)));
    EXPECT_EQ(attention.srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(attention.scsiStatus, 2);
    EXPECT_EQ(runAndGet(submit(read10(0, 0, 0, 4))).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(printed(
                  "V640XStartIo: MBO address " +
                      [&] {
                          char text[16];
                          std::snprintf(text, sizeof text, "%lx",
                                        static_cast<unsigned long>(
                                            reinterpret_cast<std::uintptr_t>(&extension().MailboxArea->Mbo[0])));
                          return std::string(text);
                      }() +
                      ", Loop count = 1\n",
                  3),
              3u);
    expectNoViolations();
}

TEST_F(Reset, AHardResetThatNeverGetsReadyCompletesNothing)
{
    V640xAdapter& board = addBoard();
    addDisk(board, 0);
    load();
    board.faults().ignoreStart = true;
    auto read = submit(read10(0, 0, 0, 4));
    port->runFor(10 * sim::kMillisecond);
    board.faults().neverReadyAfterHardReset = true;
    auto reset = submit(function(SRB_FUNCTION_RESET_BUS));
    port->runFor(2 * sim::kSecond);
    EXPECT_EQ(port->completion(reset).srbStatus, SRB_STATUS_ERROR);
    EXPECT_FALSE(port->completed(read));
    EXPECT_EQ(printed("ResetBus: Hardreset OK\n", 2), 0u);
    EXPECT_TRUE(port->errorLog().empty());

    // Once the board recovers, the read's time-out resets the bus and returns it.
    board.faults().neverReadyAfterHardReset = false;
    board.faults().ignoreStart = false;
    port->run();
    EXPECT_EQ(port->completion(read).srbStatus, SRB_STATUS_BUS_RESET);
    ASSERT_FALSE(port->timeouts().empty());
    EXPECT_EQ(port->timeouts()[0].requestId, read);
}

// The wait for STATUS_READY after the hard reset: half a second, then 5000 polls, each one
// after a 1 us stall.
TEST_F(Reset, TheReadyWaitPollsFiveThousandTimesEachAfterAStall)
{
    struct Recorder : sim::TraceSink {
        std::vector<std::pair<sim::TraceKind, sim::SimTime>> accesses;  // at the base port
        void event(const sim::TraceEvent& e) override
        {
            if ((e.kind == sim::TraceKind::RegisterRead || e.kind == sim::TraceKind::RegisterWrite) &&
                e.address == 0x330) {
                accesses.push_back({e.kind, e.time});
            }
        }
    } recorder;
    V640xAdapter& board = addBoard();
    load();
    board.faults().neverReadyAfterHardReset = true;
    machine.trace().addSink(recorder);
    runAndGet(submit(function(SRB_FUNCTION_RESET_BUS)));
    machine.trace().removeSink(recorder);
    ASSERT_EQ(recorder.accesses.size(), 1u + 5000u);
    EXPECT_EQ(recorder.accesses[0].first, sim::TraceKind::RegisterWrite) << "the hard reset";
    const sim::SimTime firstGap = recorder.accesses[1].second - recorder.accesses[0].second;
    EXPECT_GE(firstGap, 500 * sim::kMillisecond + sim::kMicrosecond) << "the stall comes before the first read";
    EXPECT_LT(firstGap, 500 * sim::kMillisecond + 3 * sim::kMicrosecond);
    for (std::size_t i = 2; i < recorder.accesses.size(); ++i) {
        ASSERT_GE(recorder.accesses[i].second - recorder.accesses[i - 1].second, sim::kMicrosecond) << "poll " << i;
    }
}

// A bus reset returns every request through complete-all; no unit may keep pointing at
// its finished request, or a later abort of that request would go to the adapter and come
// back as a second completion.
// Under both complete-all behaviours: with or without the SRB in hand.
class ResetForgetsActiveRequests : public Reset, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(ResetForgetsActiveRequests, AnAbortOfAReturnedRequestIsAlreadyCompleted)
{
    const auto [requested, countsSrbInHand] = GetParam();
    V640xAdapter& board = addBoard();
    addDisk(board, 0);
    addDisk(board, 1, 2);
    PortSettings settings;
    settings.completeAllCountsSrbInHand = countsSrbInHand;
    settings.refuseLogicalUnitsOutsideBus = true;  // and no unit at the adapter's own id
    load(settings);
    board.faults().ignoreStart = true;  // the requests stay with the adapter
    auto first = submit(read10(0, 0, 0, 4));
    auto second = submit(read10(1, 2, 0, 4));
    port->runFor(10 * sim::kMillisecond);
    ASSERT_EQ(luExtension(0)->Srb, &port->srb(first));
    ASSERT_EQ(luExtension(1, 2)->Srb, &port->srb(second));
    std::optional<std::size_t> reset;
    if (requested) reset = submit(function(SRB_FUNCTION_RESET_BUS));
    port->run();  // otherwise the port driver's time-out resets the bus
    if (reset) {
        EXPECT_EQ(port->completion(*reset).srbStatus, SRB_STATUS_SUCCESS);
    }
    ASSERT_EQ(port->completion(first).srbStatus, SRB_STATUS_BUS_RESET);
    ASSERT_EQ(port->completion(second).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_EQ(luExtension(0)->Srb, nullptr);
    EXPECT_EQ(luExtension(1, 2)->Srb, nullptr);

    const std::size_t startsBefore = printed("AdapterCommand = 2 \n", 3);
    ClientRequest abort = function(SRB_FUNCTION_ABORT_COMMAND, 0);
    abort.abortTarget = first;
    EXPECT_EQ(runAndGet(submit(abort)).srbStatus, SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(printed("V640XStartIo: SRB to abort already completed\n", 1), 1u);
    EXPECT_EQ(printed("AdapterCommand = 2 \n", 3), startsBefore) << "nothing went to the adapter";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(extension().MailboxArea->Mbo[i].Code, 0);
    expectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(Paths, ResetForgetsActiveRequests, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "ResetBusRequest" : "PortDriverTimeOut") +
                                    (std::get<1>(info.param) ? "_CountsSrbInHand" : "_LeavesSrbInHand");
                         });

}  // namespace
}  // namespace v640x_test
