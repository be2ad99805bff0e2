// The watchdog: a callback that never returns is stopped inside the stand-in, reported with
// its name, and the run ends; the adapter it hung is taken out of service while the rest of
// the stand-in goes on.
#include "port_fixture.h"

#include <functional>

namespace porttest {
namespace {

using sim::kMicrosecond;
using sim::kSecond;

void SpinOnStatusRegister(TestExtension& extension)
{
    while (ReadBoard(extension, TB_STATUS) != 0x77) {}
}

void SpinOnStall()
{
    // The loop has no exit, so control can leave it only from inside the stall call. Each turn
    // adds 1 ms of simulated time.
    for (;;) ScsiPortStallExecution(1000);
}

void SpinOnPlainRead(TestExtension& extension)
{
    while (PlainReadUchar(extension.base + TB_STATUS) != 0x77) {}
}

struct SpinCase {
    const char* name;
    std::function<void(TestMiniport&)> arrange;
    const char* callback;  // the name the violation must carry
};

// Each case hangs one callback by installing hooks before the driver loads.
class Watchdog : public PortFixture, public ::testing::WithParamInterface<SpinCase> {};

const SpinCase kSpins[] = {
    {"StartIoOnARegister",
     [](TestMiniport& m) { m.onStartIo = [](TestExtension& e, PSCSI_REQUEST_BLOCK) { SpinOnStatusRegister(e); }; },
     "HwStartIo"},
    {"StartIoOnStalls",
     [](TestMiniport& m) { m.onStartIo = [](TestExtension&, PSCSI_REQUEST_BLOCK) { SpinOnStall(); }; }, "HwStartIo"},
    {"InterruptOnAPlainRead",
     [](TestMiniport& m) {
         m.onInterrupt = [](TestExtension& e) -> BOOLEAN {
             SpinOnPlainRead(e);
             return TRUE;
         };
     },
     "HwInterrupt"},
    {"ResetBusOnStalls",
     [](TestMiniport& m) {
         m.onStartIo = [](TestExtension& e, PSCSI_REQUEST_BLOCK) { ScsiPortNotification(NextRequest, &e); };
         m.onResetBus = [](TestExtension&, ULONG) { SpinOnStall(); };
     },
     "HwResetBus"},
    {"InitializeOnARegister",
     [](TestMiniport& m) { m.onInitialize = [](TestExtension& e) { SpinOnStatusRegister(e); }; }, "HwInitialize"},
};

TEST_P(Watchdog, ASpinningCallbackIsStoppedAndNamed)
{
    const SpinCase& c = GetParam();
    // Either budget can end a spin. A loop of 1 ms stalls uses up 2 seconds after about 2000
    // calls, far below the access limit; a register loop can reach the access count instead.
    settings.watchdogSimulatedTime = 2 * kSecond;
    settings.watchdogAccesses = 100'000;
    c.arrange(miniport);
    load();
    // A board command makes the default HwStartIo lead to an interrupt, as the interrupt case
    // needs; the 1-second time-out serves the reset case.
    auto r = request(kOpBoard);
    r.timeOutValue = 1;
    port->submit(0, r);
    port->run(600 * kSecond);

    ASSERT_EQ(checks(), std::set<std::string>{"callback-watchdog"});
    ASSERT_EQ(port->violations().size(), 1u);
    EXPECT_NE(port->violations()[0].message.find(std::string(c.callback) + " of adapter 0"), std::string::npos)
        << port->violations()[0].message;
    // Within the budget (plus the time-out that led there), far from the run's limit.
    EXPECT_LT(machine.clock().now(), 10 * kSecond);

    // The adapter takes no more callbacks; a later request comes back at once.
    std::size_t callbacks = miniport.events.size();
    std::size_t later = port->submit(0, request(kOpImmediate));
    port->run(600 * kSecond);
    ASSERT_TRUE(port->completed(later));
    EXPECT_EQ(port->completion(later).srbStatus, SRB_STATUS_NO_HBA);
    EXPECT_EQ(miniport.events.size(), callbacks);
    EXPECT_EQ(port->violations().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Spins, Watchdog, ::testing::ValuesIn(kSpins),
                         [](const auto& info) { return std::string(info.param.name); });

// A callback that makes exactly `calls` port-routine calls and returns.
void MakeCalls(TestExtension& extension, PSCSI_REQUEST_BLOCK srb, unsigned calls)
{
    // The completion and NextRequest are two of them.
    for (unsigned i = 2; i < calls; ++i) ReadBoard(extension, TB_SCRATCH);
    // With calls at 500 the loop has made 498 reads, for i from 2 to 499, and the two
    // notifications bring the total to 500. The count is exact only from 2 upwards.
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, &extension, srb);
    ScsiPortNotification(NextRequest, &extension);
}

// The stand-in counts a budget down in stretches of 65,536 calls: budgets of one stretch or
// less, exactly several, and several and a part must all stop at the same call.
class AccessBudget : public PortFixture, public ::testing::WithParamInterface<unsigned> {};

TEST_P(AccessBudget, AllowsExactlyItsCount)
{
    const unsigned budget = GetParam();
    settings.watchdogAccesses = budget;
    unsigned calls = budget;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) { MakeCalls(e, srb, calls); };
    load();
    std::size_t within = port->submit(0, request(kOpImmediate));
    port->run();
    ASSERT_TRUE(port->completed(within));
    EXPECT_TRUE(port->violations().empty());

    // A second callback gets the whole budget again, whatever the first left of it.
    std::size_t again = port->submit(0, request(kOpImmediate));
    port->run();
    ASSERT_TRUE(port->completed(again));
    EXPECT_TRUE(port->violations().empty());

    calls = budget + 1;  // stopped at its last call, NextRequest
    port->submit(0, request(kOpImmediate));
    port->run();
    ASSERT_EQ(checks(), std::set<std::string>{"callback-watchdog"});
    EXPECT_NE(port->violations()[0].message.find("made " + std::to_string(budget) + " port-routine calls"),
              std::string::npos)
        << port->violations()[0].message;
}

INSTANTIATE_TEST_SUITE_P(Budgets, AccessBudget, ::testing::Values(500u, 65'535u, 65'536u, 131'071u, 200'003u));

TEST_F(PortFixture, TheTimeBudgetAllowsAWaitUpToIt)
{
    settings.watchdogSimulatedTime = 1 * kSecond;
    sim::SimTime wait = 999 * sim::kMillisecond;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        // The stall takes microseconds, so 999 ms becomes 999,000, just under the budget.
        // DefaultStartIo follows only if the stall returns.
        ScsiPortStallExecution(static_cast<ULONG>(wait / kMicrosecond));
        DefaultStartIo(e, srb);
    };
    load();
    std::size_t within = port->submit(0, request(kOpImmediate));
    port->run();
    ASSERT_TRUE(port->completed(within));
    EXPECT_TRUE(port->violations().empty());

    wait = 1 * kSecond;
    // This stall alone uses the whole budget, so the callback is stopped inside it and never gets
    // to complete the request.
    std::size_t beyond = port->submit(0, request(kOpImmediate));
    port->run();
    EXPECT_FALSE(port->completed(beyond));
    EXPECT_EQ(checks(), std::set<std::string>{"callback-watchdog"});
}

TEST_F(PortFixture, ACallbackStillRunningAtTheRunLimitIsStoppedThere)
{
    settings.watchdogSimulatedTime = 0;  // no budget of its own
    settings.watchdogAccesses = 0;
    miniport.onStartIo = [](TestExtension&, PSCSI_REQUEST_BLOCK) { SpinOnStall(); };
    load();
    port->submit(0, request(kOpImmediate));
    port->run(5 * kSecond);

    EXPECT_GE(machine.clock().now(), 5 * kSecond);
    EXPECT_LT(machine.clock().now(), 5 * kSecond + 2 * sim::kMillisecond);
    ASSERT_EQ(checks(), std::set<std::string>{"callback-watchdog"});
    EXPECT_NE(port->violations()[0].message.find("time limit"), std::string::npos);
}

TEST_F(PortFixture, AStoppedAdapterLeavesTheOthersRunning)
{
    // Two adapters on the one board; only the first one's HwStartIo hangs.
    miniport.findScript = {FindStep{SP_RETURN_FOUND, TRUE}, FindStep{}};
    settings.watchdogAccesses = 1000;
    // Null while the driver loads, since the extension's address is known only afterwards; the
    // hook captures it by reference and sees the value set below.
    PVOID hanging = nullptr;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        // For the hanging adapter this does not return, so DefaultStartIo is reached only by the
        // other one.
        if (&e == hanging) SpinOnStatusRegister(e);
        DefaultStartIo(e, srb);
    };
    load();
    ASSERT_EQ(port->adapterCount(), 2u);
    hanging = port->deviceExtension(0);
    std::size_t stuck = port->submit(0, request(kOpImmediate));
    std::size_t other = port->submit(1, request(kOpBoard));
    // The second board request can start only after the first one's interrupt sends NextRequest,
    // so its success shows that adapter 1 still gets both interrupts and new requests.
    std::size_t next = port->submit(1, request(kOpBoard, 1));
    port->run();

    EXPECT_FALSE(port->completed(stuck));
    ASSERT_TRUE(port->completed(other));
    ASSERT_TRUE(port->completed(next));
    EXPECT_EQ(port->completion(next).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(checks(), std::set<std::string>{"callback-watchdog"});
}

TEST_F(PortFixture, AHungFindAdapterCallEndsTheSearchOfItsBus)
{
    settings.watchdogAccesses = 1000;
    // The first step asks for another call, and TestFindAdapter stores that answer before the hook
    // hangs. A single recorded call therefore shows that the request to go on was ignored.
    miniport.findScript = {FindStep{SP_RETURN_FOUND, TRUE}, FindStep{}};
    miniport.onFound = [](TestExtension& e, PPORT_CONFIGURATION_INFORMATION) { SpinOnStatusRegister(e); };
    EXPECT_EQ(load(), static_cast<ULONG>(STATUS_NO_SUCH_DEVICE));

    ASSERT_EQ(port->findAdapterCalls().size(), 1u);
    // The script says "found", but the callback never returned that value, so the port driver
    // records the call as an error.
    EXPECT_EQ(port->findAdapterCalls()[0].result, static_cast<ULONG>(SP_RETURN_ERROR));
    EXPECT_EQ(port->adapterCount(), 0u);
    EXPECT_EQ(checks(), std::set<std::string>{"callback-watchdog"});
}

}  // namespace
}  // namespace porttest
