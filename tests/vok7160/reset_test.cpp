// The soft resets of initialisation and bus reset, the command-port handshake and the start
// the adapter does not take.
#include "rig.h"

#include "vok7160/vok7160.h"

#include <gtest/gtest.h>

#include <memory>

namespace vok7160::test {
namespace {

using sim::boards::Rel402xConfig;
using sim::boards::Rel402xStuckCommandPort;

constexpr std::uint32_t kCommandPort = 0x330;

const Rel402xDeviceExtension& extensionOf(const Rig& rig)
{
    return *static_cast<const Rel402xDeviceExtension*>(rig.port.deviceExtension(0));
}

constexpr sim::SimTime kSoftResetSettle = SOFT_RESET_SETTLE_US * sim::kMicrosecond;

TEST(Reset, InitializeFailsOnABoardReadyWithoutResetOk)
{
    Rel402xConfig failing = Rig::board(0x1000);
    failing.faults.resetOkMissing = true;
    Rig rig({failing});
    rig.load();
    EXPECT_FALSE(rig.port.initialized(0));
    EXPECT_EQ(rig.printed("Rel402x_HwInitialize: Soft Resetting Rel-402x\n", 0), 1u);
    EXPECT_EQ(rig.printed("Rel402x_Initialize: Soft Reset failed\n", 0), 1u);
    EXPECT_EQ(rig.port.resetsDetected(0), 1u);  // told before the wait, failure or not
    EXPECT_GE(rig.machine.clock().now(), kSoftResetSettle);
}

TEST(Reset, ResetBusAsksOnlyForReady)
{
    Rig rig({Rig::board(0x1000)});
    rig.load();
    ASSERT_TRUE(rig.port.initialized(0));
    rig.boards[0]->faults().resetOkMissing = true;
    const auto& done = rig.runOne(resetBusRequest());
    EXPECT_EQ(done.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.boards[0]->registers().status, STATUS_READY);
    EXPECT_EQ(rig.printed("ResetBus: Reset Rel402x and SCSI bus\n", 0), 1u);
    EXPECT_EQ(rig.printedAnyLevel("Rel402x_Initialize: Soft Reset failed\n"), 0u);
    EXPECT_EQ(rig.port.resetsDetected(0), 1u);  // ResetBus does not notify ResetDetected
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Reset, InitializeOnABoardThatNeverBecomesReadyEndsAfterTheBoundedWait)
{
    Rel402xConfig dead = Rig::board(0x1000);
    dead.faults.neverReady = true;
    Rig rig({dead});
    rig.load();
    EXPECT_FALSE(rig.port.initialized(0));
    EXPECT_EQ(rig.printed("Rel402x_Initialize: Soft Reset failed\n", 0), 1u);
    // The control write, then the status read of every poll.
    EXPECT_EQ(rig.accesses(kCommandPort), 1u + RESET_READY_POLLS);
    // The settle time, then every poll a 1 us stall and one status read: no more.
    EXPECT_GE(rig.machine.clock().now(), kSoftResetSettle + RESET_READY_POLLS * sim::kMicrosecond);
    EXPECT_LT(rig.machine.clock().now(), kSoftResetSettle + RESET_READY_POLLS * 1500 * sim::kNanosecond);
}

TEST(Reset, ResetBusOnABoardThatNeverBecomesReadyFailsTheRequestItself)
{
    Rig rig({Rig::board(0x1000)});
    rig.load();
    rig.boards[0]->faults().neverReady = true;
    const std::size_t notificationsBefore = rig.notifications().size();
    const auto& done = rig.runOne(resetBusRequest());
    EXPECT_EQ(done.srbStatus, SRB_STATUS_ERROR);
    EXPECT_FALSE(done.byCompleteAll);
    EXPECT_EQ(rig.printed("SetRel402xMbo: Reset bus failed\n", 0), 1u);
    const std::vector<std::string> all = rig.notifications();
    const std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(notificationsBefore), all.end());
    EXPECT_EQ(after, (std::vector<std::string>{"RequestComplete", "NextRequest"}));
}

TEST(Reset, CommandPortStuckBusyLeavesTheStartPendingUntilABusReset)
{
    Rel402xConfig config = Rig::board(0x3000);
    config.faults.stuckCommandPort = Rel402xStuckCommandPort{1, sim::kNever};
    Rig rig({config});
    rig.addDisk(0, 1, 0);
    rig.addDisk(0, 2, 0);
    rig.load();
    rig.clearUnitAttention(1);  // the one start the port takes

    sim::port::ClientRequest stuck = read10(2, 0, 0, 1);
    stuck.timeOutValue = 2;
    const std::size_t a = rig.port.submit(0, stuck);
    const std::size_t c = rig.port.submit(0, inquiry(1));
    rig.port.runFor(100 * sim::kMillisecond);

    // STATUS_READY with STATUS_COMMAND_BUSY: 0x18 in the unique id, no SRB, the adapter's id.
    const auto entries = rig.logged(0x418);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].hasSrb);
    EXPECT_EQ(entries[0].pathId, 0);
    EXPECT_EQ(entries[0].targetId, 7);
    EXPECT_EQ(entries[0].lun, 0);
    EXPECT_EQ(entries[0].errorCode, static_cast<ULONG>(SP_INTERNAL_ADAPTER_ERROR));
    EXPECT_EQ(rig.printed("Rel402x:WriteCommandRegister:  Write command timed out\n", 0), 1u);
    EXPECT_EQ(extensionOf(rig).StartPending, TRUE);
    // Without NextRequest the port driver holds the next request back.
    EXPECT_FALSE(rig.port.completed(a));
    EXPECT_FALSE(rig.port.completed(c));

    rig.port.run();
    // The time-out's bus reset gives the start up: NextRequest first, then complete-all.
    std::vector<std::string> afterReset;
    bool inReset = false;
    for (const sim::TraceEvent& event : rig.trace.events) {
        if (event.kind == sim::TraceKind::Call) inReset = event.name == "HwResetBus";
        if (inReset && event.kind == sim::TraceKind::Notification) afterReset.push_back(event.name);
    }
    EXPECT_EQ(afterReset, (std::vector<std::string>{"NextRequest", "CompleteRequest"}));
    EXPECT_EQ(rig.port.completion(a).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(rig.port.completion(a).byCompleteAll);
    EXPECT_EQ(extensionOf(rig).StartPending, FALSE);
    // The reset also ended the stuck port: the held-back request runs.
    EXPECT_EQ(rig.port.completion(c).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_GT(rig.port.completion(c).order, rig.port.completion(a).order);
    EXPECT_TRUE(rig.port.violations().empty());
}

// One board whose command port sticks from its second command on, with a slow disk at
// target 1 (its unit attention cleared) and a plain one at target 2, loaded.
std::unique_ptr<Rig> stuckPortRig()
{
    Rel402xConfig config = Rig::board(0x3000);
    config.faults.stuckCommandPort = Rel402xStuckCommandPort{2, sim::kNever};
    auto rig = std::make_unique<Rig>(std::vector<Rel402xConfig>{config});
    rig->addDisk(0, 1, 0, 2048, slowDisk());
    rig->addDisk(0, 2, 0);
    rig->load();
    rig->clearUnitAttention(1);
    return rig;
}

// The abort's start is the one the stuck port refuses, and its request then completes: the
// abort stays outstanding, so that the port driver still has something to time out, and its
// bus reset lets the request held back behind the owed start through.
TEST(Reset, AnAbortWhoseStartIsOwedOutlivesItsRequestUntilTheBusReset)
{
    const std::unique_ptr<Rig> stuck = stuckPortRig();
    Rig& rig = *stuck;

    const std::size_t victim = rig.port.submit(0, read10(1, 0, 0, 4));
    sim::port::ClientRequest abort = abortOf(victim, 1);
    abort.timeOutValue = 2;
    const std::size_t owed = rig.port.submitWhileOutstanding(0, abort, victim);
    const std::size_t behind = rig.port.submitWhileOutstanding(0, inquiry(2), owed);
    rig.port.run();

    // The abort's start, and its retry after the victim's completion.
    EXPECT_EQ(rig.printed("Rel402x:WriteCommandRegister:  Write command timed out\n", 0), 2u);
    ASSERT_TRUE(rig.port.completed(victim));
    EXPECT_EQ(rig.port.completion(victim).srbStatus, SRB_STATUS_SUCCESS);  // the adapter never saw the abort
    ASSERT_TRUE(rig.port.completed(owed));
    EXPECT_EQ(rig.port.completion(owed).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(rig.port.completion(owed).byCompleteAll);
    ASSERT_TRUE(rig.port.completed(behind));
    EXPECT_GT(rig.port.completion(behind).order, rig.port.completion(owed).order);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Reset, PendingStartIsRetriedAfterTheNextIncomingMailboxInterrupt)
{
    Rel402xConfig config = Rig::board(0x3000);
    // Busy from the second start on, for less than the first request takes.
    config.faults.stuckCommandPort = Rel402xStuckCommandPort{2, 15 * sim::kMillisecond};
    Rig rig({config});
    rig.addDisk(0, 1, 0, 2048, slowDisk());
    rig.addDisk(0, 2, 0);
    rig.load();
    rig.clearUnitAttention(1);

    const std::size_t a = rig.port.submit(0, read10(1, 0, 0, 4));
    const std::size_t b = rig.port.submit(0, inquiry(2));
    // Held back until the retried start is written and NextRequest follows it.
    const std::size_t c = rig.port.submit(0, testUnitReady(2));
    rig.port.run();

    ASSERT_TRUE(rig.port.completed(a));
    ASSERT_TRUE(rig.port.completed(b));
    ASSERT_TRUE(rig.port.completed(c));
    EXPECT_EQ(rig.port.completion(c).srbStatus, SRB_STATUS_ERROR);  // target 2's unit attention
    EXPECT_FALSE(rig.port.completion(c).byCompleteAll);
    EXPECT_TRUE(rig.port.timeouts().empty());
    EXPECT_EQ(rig.port.completion(a).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.port.completion(b).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_LT(rig.port.completion(a).order, rig.port.completion(b).order);
    EXPECT_EQ(rig.logged(0x418).size(), 1u);
    EXPECT_EQ(rig.printedAnyLevel("Rel402x_Interrupt: Can't write command to adapter\n"), 0u);
    EXPECT_EQ(extensionOf(rig).StartPending, FALSE);
    EXPECT_EQ(rig.boards[0]->counters().startsTaken, 4u);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Reset, CommandPortBusyForAFewMillisecondsIsWaitedOut)
{
    // 5000 polls with a 1 us stall after each miss outlast a port busy for 3 ms.
    Rel402xConfig config = Rig::board(0x3000);
    config.faults.stuckCommandPort = Rel402xStuckCommandPort{2, 3 * sim::kMillisecond};
    Rig rig({config});
    rig.addDisk(0, 1, 0);
    rig.addDisk(0, 2, 0);
    rig.load();
    rig.clearUnitAttention(1);

    const std::size_t a = rig.port.submit(0, testUnitReady(1));
    const std::size_t b = rig.port.submit(0, inquiry(2));
    rig.port.run();
    EXPECT_EQ(rig.port.completion(a).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.port.completion(b).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(rig.logged(0x418).empty());
    EXPECT_EQ(extensionOf(rig).StartPending, FALSE);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Reset, FailedRetryKeepsTheStartPending)
{
    const std::unique_ptr<Rig> stuck = stuckPortRig();
    Rig& rig = *stuck;

    const std::size_t a = rig.port.submit(0, read10(1, 0, 0, 4));
    rig.port.submit(0, inquiry(2));
    rig.port.runFor(100 * sim::kMillisecond);

    EXPECT_EQ(rig.port.completion(a).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.printed("Rel402x_Interrupt: Can't write command to adapter\n", 0), 1u);
    EXPECT_EQ(rig.logged(0x418).size(), 2u);  // the start and its retry
    EXPECT_EQ(extensionOf(rig).StartPending, TRUE);
}

}  // namespace
}  // namespace vok7160::test
