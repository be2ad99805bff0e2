// Each contract check fires when a miniport breaks that part of the contract on purpose,
// and only that check: the stand-in keeps running and reports the break.
#include "port_fixture.h"

#include <functional>

namespace porttest {
namespace {

// One deliberate break. `arrange` installs the miniport's hooks, and `expected` is the complete
// set of check names the run may report, so an extra report fails the case just as a missing one
// does.
struct BreakCase {
    const char* name;
    std::function<void(PortFixture&, TestMiniport&)> arrange;
    std::set<std::string> expected;
    unsigned requests = 1;  // a second request keeps the run going past the first's interrupt
};

class ContractTable : public PortFixture, public ::testing::WithParamInterface<BreakCase> {};

// Carries the SRB from the start hook to the interrupt hook of the first case. It outlives a
// single test, so the test body clears it each time.
PSCSI_REQUEST_BLOCK savedSrb = nullptr;

const BreakCase kBreaks[] = {
    {"CompletedTwiceAcrossCallbacks",
     [](PortFixture&, TestMiniport& m) {
         m.onStartIo = [](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
             savedSrb = srb;
             srb->SrbStatus = SRB_STATUS_SUCCESS;
             ScsiPortNotification(RequestComplete, &e, srb);
             e.active = nullptr;
             // Sets the board going so that an interrupt follows. The SRB is already complete by
             // then, and the interrupt hook completes it a second time.
             WriteBoard(e, TB_COMMAND, 1);
         };
         m.onInterrupt = [](TestExtension& e) -> BOOLEAN {
             WriteBoard(e, TB_ACK, 0);
             ScsiPortNotification(RequestComplete, &e, savedSrb);
             // The next request is asked for only here, so the second one starts after the double
             // completion has been seen.
             ScsiPortNotification(NextRequest, &e);
             return TRUE;
         };
     },
     {"completed-twice"},
     2},
    {"CompletedTwiceInOneCallback",
     [](PortFixture&, TestMiniport& m) {
         m.onStartIo = [](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
             srb->SrbStatus = SRB_STATUS_SUCCESS;
             ScsiPortNotification(RequestComplete, &e, srb);
             // Same SRB, same callback: the repeat has to be noticed although control has not yet
             // returned to the port driver.
             ScsiPortNotification(RequestComplete, &e, srb);
             ScsiPortNotification(NextRequest, &e);
         };
     },
     {"completed-twice"}},
    {"CompletedUnknownSrb",
     [](PortFixture&, TestMiniport& m) {
         m.onStartIo = [](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
             // The copy has the same contents but another address, so it is not an SRB the port
             // driver handed out. The real one is then processed as usual, which keeps
             // never-completed from firing too.
             SCSI_REQUEST_BLOCK forged = *srb;
             ScsiPortNotification(RequestComplete, &e, &forged);
             DefaultStartIo(e, srb);
         };
     },
     {"completed-unknown"}},
    {"CompletedBeforeItWasGiven",
     [](PortFixture& f, TestMiniport& m) {
         // The SRB of the second request, still in the port driver's queue.
         m.onStartIo = [&f](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
             // Ids count from 0, so 1 is the second request. The cast is needed because srb()
             // gives a const record while the notification takes a mutable one.
             ScsiPortNotification(RequestComplete, &e, const_cast<PSCSI_REQUEST_BLOCK>(&f.port->srb(1)));
             DefaultStartIo(e, srb);
         };
     },
     {"completed-not-outstanding"},
     2},
    {"NeverCompleted",
     [](PortFixture&, TestMiniport& m) {
         m.onStartIo = [](TestExtension& e, PSCSI_REQUEST_BLOCK) { ScsiPortNotification(NextRequest, &e); };
         // The reset after the time-out must not complete the request either, so this hook
         // replaces the default one and only asks for the next request.
         m.onResetBus = [](TestExtension& e, ULONG) { ScsiPortNotification(NextRequest, &e); };
     },
     {"never-completed"}},
    {"NextRequestOutOfTurn",
     [](PortFixture&, TestMiniport& m) {
         m.onInitialize = [](TestExtension& e) { ScsiPortNotification(NextRequest, &e); };
     },
     {"next-request-out-of-turn"}},
    {"AccessUnmapped",
     [](PortFixture&, TestMiniport& m) {
         m.onStartIo = [](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
             // Just past the end of the window.
             srb->ScsiStatus = ScsiPortReadRegisterUchar(e.base + kTestBoardLength);
             DefaultStartIo(e, srb);
         };
     },
     {"access-unmapped"}},
    {"AccessReleased",
     [](PortFixture&, TestMiniport& m) {
         m.onFound = [](TestExtension& e, PPORT_CONFIGURATION_INFORMATION) {
             ScsiPortFreeDeviceBase(&e, e.base);
             ScsiPortWriteRegisterUchar(e.base + TB_SCRATCH, 1);
             // Maps the board again because later callbacks go through e.base; with the released
             // address left there, they would break the contract again.
             e.base = static_cast<PUCHAR>(ScsiPortGetDeviceBase(
                 &e, Isa, 0, ScsiPortConvertUlongToPhysicalAddress(0xD0000), kTestBoardLength, FALSE));
         };
     },
     {"access-released"}},
    {"PortRoutineOnAMemoryMapping",
     [](PortFixture&, TestMiniport& m) {
         m.onFound = [](TestExtension& e, PPORT_CONFIGURATION_INFORMATION) {
             // The address itself is mapped, but as memory. Only the kind of routine is wrong, so
             // this is reported apart from an unmapped access.
             ScsiPortReadPortUchar(e.base + TB_STATUS);
         };
     },
     {"access-wrong-space"}},
    {"ReleasedTwice",
     [](PortFixture&, TestMiniport& m) {
         m.onFound = [](TestExtension& e, PPORT_CONFIGURATION_INFORMATION) {
             PUCHAR spare = static_cast<PUCHAR>(
                 ScsiPortGetDeviceBase(&e, Isa, 0, ScsiPortConvertUlongToPhysicalAddress(0xE0000), 16, FALSE));
             // Uses a spare mapping so that the board's own stays usable for the rest of the run.
             ScsiPortFreeDeviceBase(&e, spare);
             ScsiPortFreeDeviceBase(&e, spare);
         };
     },
     {"free-twice"}},
    {"SecondUncachedExtension",
     [](PortFixture&, TestMiniport& m) {
         m.onFound = [](TestExtension& e, PPORT_CONFIGURATION_INFORMATION config) {
             // The first call is allowed; only the repeat for the same adapter is the break.
             ScsiPortGetUncachedExtension(&e, config, 64);
             ScsiPortGetUncachedExtension(&e, config, 64);
         };
     },
     {"uncached-extension-twice"}},
    {"UncachedExtensionOutsideFindAdapter",
     [](PortFixture&, TestMiniport& m) {
         m.onInitialize = [](TestExtension& e) { ScsiPortGetUncachedExtension(&e, nullptr, 64); };
     },
     {"uncached-extension-out-of-turn"}},
    {"CallbackReentered",
     [](PortFixture& f, TestMiniport& m) {
         // The miniport makes the port driver run while its own HwStartIo is still running,
         // with the board's interrupt pending: the interrupt must not be delivered inside.
         m.onStartIo = [&f](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
             DefaultStartIo(e, srb);
             // Lets simulated time pass while HwStartIo is still on the stack, so the interrupt
             // caused by DefaultStartIo falls due inside it.
             f.port->runFor(100 * sim::kMicrosecond);
         };
     },
     {"callback-reentered"}},
};

TEST_P(ContractTable, OnlyTheBrokenCheckFires)
{
    const BreakCase& c = GetParam();
    savedSrb = nullptr;
    settings.resetsPerTimeout = 1;
    // Comes before load() because several cases break the contract in the find or initialize
    // callbacks, which load() runs.
    c.arrange(*this, miniport);
    load();
    auto r = request(kOpBoard);
    r.timeOutValue = 2;
    for (unsigned i = 0; i < c.requests; ++i) port->submit(0, r);
    // The limit of 60 simulated seconds leaves ample room for the time-out of 2 seconds and its
    // single reset, and ends the run even if a broken miniport never becomes idle.
    port->run(60 * sim::kSecond);
    // A set, so a case with two requests that reports the same check twice still matches a single
    // name.
    EXPECT_EQ(checks(), c.expected);
    for (const auto& v : port->violations()) EXPECT_FALSE(v.message.empty());
}

INSTANTIATE_TEST_SUITE_P(Breaks, ContractTable, ::testing::ValuesIn(kBreaks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortFixture, AnAccessThatBreaksTheContractFloats)
{
    std::vector<UCHAR> values;
    miniport.onFound = [&](TestExtension& e, PPORT_CONFIGURATION_INFORMATION) {
        ScsiPortWriteRegisterUchar(e.base + TB_SCRATCH, 0x5A);
        // Reading 0x5A back shows that the board answers at this offset, so the 0xFF values that
        // follow come from the broken accesses and not from the board.
        values.push_back(ScsiPortReadRegisterUchar(e.base + TB_SCRATCH));
        values.push_back(ScsiPortReadPortUchar(e.base + TB_SCRATCH));  // wrong space
        values.push_back(ScsiPortReadRegisterUchar(e.base + 0x1000));  // unmapped
        ScsiPortFreeDeviceBase(&e, e.base);
        values.push_back(ScsiPortReadRegisterUchar(e.base + TB_SCRATCH));  // released
        // The mapping is gone, so the extension must not keep an address that later code could
        // use.
        e.base = nullptr;
    };
    load();
    EXPECT_EQ(values, (std::vector<UCHAR>{0x5A, 0xFF, 0xFF, 0xFF}));
    // Only the one good read and the write reached the board.
    EXPECT_EQ(board.log.size(), 2u);
}

}  // namespace
}  // namespace porttest
