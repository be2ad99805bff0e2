// Port-driver behaviours where real port drivers differ: whether complete-all returns the SRB
// in hand, logical units and mappings the port driver refuses. A miniport must be right
// under each, so the stand-in must show each one faithfully.
#include "port_fixture.h"

#include <functional>

namespace porttest {
namespace {

using sim::kSecond;

// How a miniport answers a reset-bus request in HwStartIo.
enum class ResetAnswer {
    NotifyAfterCompleteAll,  // complete-all, then RequestComplete of the reset SRB
    CompleteAllOnly,  // complete-all is the only completion of the reset SRB
    NotifyIfStillPending,  // PENDING before complete-all; RequestComplete only if it stayed so
};

void AnswerReset(TestExtension& extension, PSCSI_REQUEST_BLOCK srb, ResetAnswer answer)
{
    // PENDING serves as a probe: if complete-all includes this SRB it overwrites the status with
    // BUS_RESET, and if it leaves the SRB out the value survives and the SRB still needs its own
    // RequestComplete.
    if (answer == ResetAnswer::NotifyIfStillPending) srb->SrbStatus = SRB_STATUS_PENDING;
    ScsiPortCompleteRequest(&extension, srb->PathId, 0xFF, 0xFF, SRB_STATUS_BUS_RESET);
    switch (answer) {
    case ResetAnswer::NotifyAfterCompleteAll:
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, &extension, srb);
        break;
    case ResetAnswer::CompleteAllOnly: break;
    case ResetAnswer::NotifyIfStillPending:
        if (srb->SrbStatus == SRB_STATUS_PENDING) {
            srb->SrbStatus = SRB_STATUS_SUCCESS;
            ScsiPortNotification(RequestComplete, &extension, srb);
        }
        break;
    }
    // Sent for each answer, even when the reset SRB itself stays outstanding, so the adapter can
    // take further requests.
    ScsiPortNotification(NextRequest, &extension);
}

struct InHandCase {
    const char* name;
    // Whether complete-all also returns the SRB whose HwStartIo is running.
    bool countsSrbInHand;
    ResetAnswer answer;
    // The names of the violations the port driver must report; empty for a correct pairing of
    // answer and behaviour.
    std::set<std::string> expected;
    bool resetCompleted;  // the reset SRB came back within its HwStartIo
    UCHAR resetStatus;  // and with this status
};

class CompleteAllInHand : public PortFixture, public ::testing::WithParamInterface<InHandCase> {};

// Each answer is paired with both behaviours. Only NotifyIfStillPending passes without a violation
// under both. In CountsThenNotify the status is SUCCESS although complete-all returned the SRB,
// because AnswerReset overwrites it before the second completion. The status 0 in
// LeavesCompleteAllOnly is not compared, since that SRB does not come back from HwStartIo.
const InHandCase kInHandCases[] = {
    {"CountsThenNotify", true, ResetAnswer::NotifyAfterCompleteAll, {"completed-twice"}, true, SRB_STATUS_SUCCESS},
    {"LeavesThenNotify", false, ResetAnswer::NotifyAfterCompleteAll, {}, true, SRB_STATUS_SUCCESS},
    {"CountsCompleteAllOnly", true, ResetAnswer::CompleteAllOnly, {}, true, SRB_STATUS_BUS_RESET},
    {"LeavesCompleteAllOnly", false, ResetAnswer::CompleteAllOnly, {"never-completed"}, false, 0},
    {"CountsNotifyIfPending", true, ResetAnswer::NotifyIfStillPending, {}, true, SRB_STATUS_BUS_RESET},
    {"LeavesNotifyIfPending", false, ResetAnswer::NotifyIfStillPending, {}, true, SRB_STATUS_SUCCESS},
};

TEST_P(CompleteAllInHand, TheResetSrbComesBackAsThePortDriverDecides)
{
    const InHandCase& c = GetParam();
    settings.completeAllCountsSrbInHand = c.countsSrbInHand;
    settings.resetsPerTimeout = 0;  // a reset SRB left outstanding is given up at its first expiry
    miniport.onStartIo = [&c](TestExtension& extension, PSCSI_REQUEST_BLOCK srb) {
        if (srb->Function != SRB_FUNCTION_RESET_BUS) return DefaultStartIo(extension, srb);
        AnswerReset(extension, srb, c.answer);
    };
    // Completes nothing, unlike DefaultResetBus, whose complete-all would return a reset SRB left
    // outstanding and hide that it was never completed.
    miniport.onResetBus = [](TestExtension& extension, ULONG) { ScsiPortNotification(NextRequest, &extension); };
    load();
    // kOpHold sends NextRequest at once, so this request is still outstanding when the reset
    // starts and complete-all has something to return in every case.
    std::size_t held = port->submit(0, request(kOpHold, 1));
    auto reset = request(kOpImmediate);
    reset.function = SRB_FUNCTION_RESET_BUS;
    reset.timeOutValue = 2;
    std::size_t resetId = port->submit(0, reset);
    port->run(60 * kSecond);

    EXPECT_EQ(checks(), c.expected);
    ASSERT_TRUE(port->completed(held));
    EXPECT_EQ(port->completion(held).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(port->completion(held).byCompleteAll);
    ASSERT_TRUE(port->completed(resetId));
    const auto& done = port->completion(resetId);
    if (c.resetCompleted) {
        // The reset SRB's time-out is 2 seconds, so a completion within the first second cannot
        // have come from its expiry.
        EXPECT_LT(done.time, 1 * kSecond);
        EXPECT_EQ(done.srbStatus, c.resetStatus);
        EXPECT_EQ(done.byCompleteAll, c.countsSrbInHand);
    } else {
        EXPECT_EQ(done.srbStatus, SRB_STATUS_TIMEOUT);  // given up by the port driver
    }
    // One completion for each request, even in CountsThenNotify, where the second completion of
    // the reset SRB shows up as a violation and not as a third entry.
    EXPECT_EQ(port->completions().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Behaviours, CompleteAllInHand, ::testing::ValuesIn(kInHandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortFixture, CompleteAllOutsideHwStartIoHasNoSrbInHandToLeave)
{
    // Under either behaviour a reset from the port driver's time-out returns every request.
    settings.completeAllCountsSrbInHand = false;
    load();
    auto held = request(kOpHold, 2);
    // No hook is set, so when this expires the request comes back through the complete-all in
    // DefaultResetBus. No HwStartIo is running then, and the setting has no SRB to leave out.
    held.timeOutValue = 2;
    std::size_t id = port->submit(0, held);
    port->run();

    ASSERT_TRUE(port->completed(id));
    EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_TRUE(port->violations().empty());
}

struct UnitCase {
    const char* name;
    // Changes the settings before the load; an empty one keeps the port driver's defaults.
    std::function<void(sim::port::PortSettings&)> arrange;
    UCHAR path, target, lun;
    bool refused;
};

class LogicalUnitRefusal : public PortFixture, public ::testing::WithParamInterface<UnitCase> {};

// The test declares paths 0 and 1 with targets 0 to 4. With refuseLogicalUnitsOutsideBus, path 1
// target 4 is therefore given, while target 5, path 2, LUN 8 and the initiator's own address (path
// 1, target 3) are refused. Under the defaults even target 5 is given.
const UnitCase kUnitCases[] = {
    {"DefaultGivesADeclaredUnit", [](auto&) {}, 0, 3, 0, false},
    {"DefaultGivesATargetBeyondTheDeclaredCount", [](auto&) {}, 0, 5, 0, false},
    {"OutsideBusTargetBeyondTheDeclaredCount", [](auto& s) { s.refuseLogicalUnitsOutsideBus = true; }, 0, 5, 0, true},
    {"OutsideBusLastDeclaredTarget", [](auto& s) { s.refuseLogicalUnitsOutsideBus = true; }, 1, 4, 0, false},
    {"OutsideBusPathBeyondTheDeclaredBuses", [](auto& s) { s.refuseLogicalUnitsOutsideBus = true; }, 2, 0, 0, true},
    {"OutsideBusTheInitiatorItself", [](auto& s) { s.refuseLogicalUnitsOutsideBus = true; }, 1, 3, 0, true},
    {"OutsideBusLunBeyondTheBus", [](auto& s) { s.refuseLogicalUnitsOutsideBus = true; }, 0, 1, 8, true},
    {"ChosenAddress",
     [](auto& s) {
         s.refusedLogicalUnits = {{0, 2, 1}};
     },
     0, 2, 1, true},
    {"NeighbourOfAChosenAddress",
     [](auto& s) {
         // The same list as the row above, but LUN 0 is asked for: a refusal applies to the whole
         // address and not to the target.
         s.refusedLogicalUnits = {{0, 2, 1}};
     },
     0, 2, 0, false},
    {"Every", [](auto& s) { s.refuseEveryLogicalUnit = true; }, 0, 0, 0, true},
};

TEST_P(LogicalUnitRefusal, GetLogicalUnitAnswersNullWhereRefused)
{
    const UnitCase& c = GetParam();
    c.arrange(settings);
    // Two buses of five targets; the miniport's initiator is 3 on path 1 (set by every find call).
    miniport.onFound = [](TestExtension&, PPORT_CONFIGURATION_INFORMATION config) {
        config->NumberOfBuses = 2;
        config->MaximumNumberOfTargets = 5;
    };
    // Starts as a non-null value, so a null below must have come from the call and not from a
    // HwInitialize that did not run.
    PVOID unit = reinterpret_cast<PVOID>(1);
    miniport.onInitialize = [&](TestExtension& e) { unit = ScsiPortGetLogicalUnit(&e, c.path, c.target, c.lun); };
    load();

    EXPECT_EQ(unit == nullptr, c.refused);
    EXPECT_TRUE(port->violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Addresses, LogicalUnitRefusal, ::testing::ValuesIn(kUnitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortFixture, ChosenDeviceBaseCallsAreRefusedAndMakeNoMapping)
{
    // Device-base calls count from 0. TestFindAdapter maps the board before it runs onFound, so
    // the hook's three calls are 1, 2 and 3: 0xE0000 and 0xE2000 are refused and 0xE1000 is
    // mapped.
    settings.refusedDeviceBaseCalls = {1, 3};
    std::vector<PVOID> bases;
    miniport.onFound = [&](TestExtension& e, PPORT_CONFIGURATION_INFORMATION) {
        for (ULONG address : {0xE0000u, 0xE1000u, 0xE2000u}) {
            bases.push_back(
                ScsiPortGetDeviceBase(&e, Isa, 0, ScsiPortConvertUlongToPhysicalAddress(address), 16, FALSE));
        }
    };
    load();

    // Call 0 is the board's own mapping.
    ASSERT_NE(extension().base, nullptr);
    ASSERT_EQ(bases.size(), 3u);
    EXPECT_EQ(bases[0], nullptr);
    EXPECT_NE(bases[1], nullptr);
    EXPECT_EQ(bases[2], nullptr);
    // The board's window and 0xE1000; the refused calls add no entry.
    ASSERT_EQ(port->mappings().size(), 2u);
    EXPECT_EQ(port->mappings()[1].physicalBase, 0xE1000u);
    EXPECT_TRUE(port->violations().empty());
}

class PhysicalRun : public PortFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(PhysicalRun, OfADataBufferReachesTheEndOfItsPageOrOfTheTransfer)
{
    settings.physicalRunsPastTransfer = GetParam();
    ULONG length = 0;
    // The hook asks for the run that starts 10 bytes into the buffer, then lets the default work
    // complete the request.
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        ScsiPortGetPhysicalAddress(&e, srb, static_cast<UCHAR*>(srb->DataBuffer) + 10, &length);
        DefaultStartIo(e, srb);
    };
    load();
    runOneMidPageBuffer();

    // Both lengths count from the address asked about, hence the 10 taken off. With the setting
    // on, the run goes to the end of the page, past the transfer; with it off, it stops at the
    // transfer's last byte.
    EXPECT_EQ(length, GetParam() ? sim::kPageSize - kMidPageBufferOffset - 10 : kMidPageBufferLength - 10);
    EXPECT_TRUE(port->violations().empty());
}

INSTANTIATE_TEST_SUITE_P(PastTransfer, PhysicalRun, ::testing::Bool());

TEST_F(PortFixture, AdapterStateIsSavedRightAfterTheAdapterIsFound)
{
    std::vector<BOOLEAN> flags;
    miniport.onAdapterState = [&](TestExtension& e, BOOLEAN save) {
        EXPECT_EQ(e.marker, 0xA5A5A5A5u) << "the extension the find-adapter call filled";
        flags.push_back(save);
        return TRUE;
    };
    // Found, error, found: the failed call in the middle must neither make an adapter nor save any
    // state, which leaves two adapters and two saves. Its TRUE for again keeps the search going to
    // the third step.
    miniport.findScript = {FindStep{SP_RETURN_FOUND, TRUE}, FindStep{SP_RETURN_ERROR, TRUE}, FindStep{}};
    load();

    ASSERT_EQ(port->adapterCount(), 2u);
    EXPECT_EQ(flags, (std::vector<BOOLEAN>{TRUE, TRUE}));
    // Both saves come before the first HwInitialize.
    ASSERT_EQ(miniport.events.size(), 4u);
    // TestFindAdapter records no event, so the four events are two saves followed by two
    // initializations.
    EXPECT_EQ(miniport.events[0].callback, "HwAdapterState");
    EXPECT_EQ(miniport.events[1].callback, "HwAdapterState");
    EXPECT_EQ(miniport.events[2].callback, "HwInitialize");
}

TEST_F(PortFixture, AdapterStateCanBeLeftUncalled)
{
    settings.callAdapterState = false;
    // Setting the hook is what makes TestDriverEntry register HwAdapterState. Without it the count
    // below would be 0 whatever the setting did.
    miniport.onAdapterState = [](TestExtension&, BOOLEAN) -> BOOLEAN { return TRUE; };
    load();
    EXPECT_EQ(miniport.count("HwAdapterState"), 0u);
    // Shows that the load went through to initialization, so the missing call is not the result of
    // a failed load.
    EXPECT_EQ(miniport.count("HwInitialize"), 1u);
}

}  // namespace
}  // namespace porttest
