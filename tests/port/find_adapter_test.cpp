// The find-adapter loop: fresh records per call, the call-again flag, supplied
// configuration, failed calls and their mappings, the registration checks.
#include "port_fixture.h"

#include <algorithm>

namespace porttest {
namespace {

using sim::port::SuppliedConfiguration;

// The script decides what each find call returns, while miniport.seen records what each call was
// given on entry. The first half of the test checks those inputs, the second half the adapters and
// records the port driver kept.
TEST_F(PortFixture, EveryFindCallGetsAFreshZeroedExtensionAndDefaultConfiguration)
{
    settings.busesPerInterface = 2;
    // Bus 0: found (again), then not found, which ends the bus; bus 1: found, no again.
    miniport.findScript = {{SP_RETURN_FOUND, TRUE}, {SP_RETURN_NOT_FOUND, TRUE, false}, {SP_RETURN_FOUND, FALSE}};
    ASSERT_EQ(load(), static_cast<ULONG>(STATUS_SUCCESS));

    ASSERT_EQ(miniport.seen.size(), 3u);
    // The first two calls are for bus 0. The second returns not found, which ends that bus
    // although it also sets the call-again flag, so the third call is for bus 1.
    const ULONG expectedBus[] = {0, 0, 1};
    for (std::size_t call = 0; call < miniport.seen.size(); ++call) {
        SCOPED_TRACE("find call " + std::to_string(call));
        const FindObservation& seen = miniport.seen[call];
        EXPECT_TRUE(
            std::all_of(seen.extensionAtEntry.begin(), seen.extensionAtEntry.end(), [](UCHAR b) { return b == 0; }));
        EXPECT_EQ(seen.context, &miniport);
        EXPECT_EQ(seen.busInformation, nullptr);
        EXPECT_EQ(seen.argumentString, nullptr);
        // Holds after a call that set the flag to TRUE as well: the port driver clears it before
        // every call, so a miniport that leaves it alone is not called again by accident.
        EXPECT_EQ(seen.againAtEntry, FALSE);
        const PORT_CONFIGURATION_INFORMATION& c = seen.config;
        EXPECT_EQ(c.Length, sizeof(PORT_CONFIGURATION_INFORMATION));
        EXPECT_EQ(c.SystemIoBusNumber, expectedBus[call]);
        EXPECT_EQ(c.AdapterInterfaceType, Isa);
        EXPECT_EQ(c.BusInterruptLevel, 0u);
        EXPECT_EQ(c.InterruptMode, Latched);
        // All ones marks a value as not set. Zero would not do, since 0 is a valid DMA channel.
        EXPECT_EQ(c.DmaChannel, 0xFFFFFFFFu);
        EXPECT_EQ(c.DmaPort, 0xFFFFFFFFu);
        EXPECT_EQ(c.NumberOfBuses, 0);
        EXPECT_EQ(c.MaximumNumberOfTargets, 8);
        EXPECT_EQ(c.NeedPhysicalAddresses, TRUE);
        EXPECT_EQ(c.AutoRequestSense, TRUE);
        EXPECT_EQ(c.NumberOfAccessRanges, 2u);
        // CCHAR is signed on common compilers, so without the cast the unset id would read as -1
        // and not equal 0xFF.
        for (CCHAR id : c.InitiatorBusId) EXPECT_EQ(static_cast<UCHAR>(id), 0xFF);
        // Stops the test here if the count is wrong, because a later check indexes the recorded
        // ranges.
        ASSERT_EQ(seen.ranges.size(), 2u);
        for (const ACCESS_RANGE& range : seen.ranges) {
            EXPECT_EQ(range.RangeStart.QuadPart, 0);
            EXPECT_EQ(range.RangeLength, 0u);
        }
    }

    // Three calls but two adapters: the call that found nothing leaves no adapter behind and gets
    // no HwInitialize.
    ASSERT_EQ(port->adapterCount(), 2u);
    EXPECT_NE(port->deviceExtension(0), port->deviceExtension(1));
    EXPECT_EQ(port->configuration(1).SystemIoBusNumber, 1u);
    // The find call was given level 0, so the 5 is what the miniport wrote, and the adapter keeps
    // the configuration as the miniport left it.
    EXPECT_EQ(port->configuration(0).BusInterruptLevel, 5u);
    EXPECT_TRUE(port->initialized(0));
    EXPECT_EQ(miniport.count("HwInitialize"), 2u);

    const auto& calls = port->findAdapterCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].result, static_cast<ULONG>(SP_RETURN_FOUND));
    // The number is the adapter's index, not the call's. Call 2 therefore belongs to adapter 1,
    // because call 1 produced none.
    EXPECT_EQ(calls[0].adapter, std::optional<std::size_t>(0));
    EXPECT_EQ(calls[1].result, static_cast<ULONG>(SP_RETURN_NOT_FOUND));
    EXPECT_FALSE(calls[1].adapter.has_value());
    EXPECT_EQ(calls[2].adapter, std::optional<std::size_t>(1));
    // The record keeps what the miniport left in the configuration and extension.
    EXPECT_EQ(calls[0].accessRanges[0].RangeLength, kTestBoardLength);
    EXPECT_EQ(calls[0].configuration.InitiatorBusId[1], 3);
    // A failed call keeps its copy of the extension too, so what the miniport did before giving up
    // can still be looked at.
    EXPECT_EQ(calls[1].deviceExtension.size(), sizeof(TestExtension));
    EXPECT_TRUE(port->violations().empty());
}

TEST_F(PortFixture, SuppliedConfigurationReachesTheCallOfItsIndex)
{
    ACCESS_RANGE range{};
    range.RangeStart.QuadPart = 0xDC000;
    range.RangeLength = 0x4000;
    range.RangeInMemory = TRUE;
    // Entries are matched by position. The empty first one leaves call 0 with the usual defaults;
    // the second gives call 1 interrupt level 11, initiator id 6, the memory range and the
    // interrupt mode.
    settings.supplied = {SuppliedConfiguration{}, SuppliedConfiguration{11, 6, range, LevelSensitive}};
    miniport.findScript = {{SP_RETURN_FOUND, TRUE}, {SP_RETURN_FOUND, FALSE}};
    load();

    ASSERT_EQ(miniport.seen.size(), 2u);
    const PORT_CONFIGURATION_INFORMATION& first = miniport.seen[0].config;
    // These are the same values a call gets with nothing supplied, so the second entry has not
    // leaked into the first call.
    EXPECT_EQ(first.BusInterruptLevel, 0u);
    EXPECT_EQ(static_cast<UCHAR>(first.InitiatorBusId[0]), 0xFF);
    EXPECT_EQ(miniport.seen[0].ranges[0].RangeLength, 0u);

    const PORT_CONFIGURATION_INFORMATION& second = miniport.seen[1].config;
    EXPECT_EQ(second.BusInterruptLevel, 11u);
    EXPECT_EQ(second.InitiatorBusId[0], 6);
    // The default on this bus type is Latched, so LevelSensitive can only have come from the
    // supplied entry.
    EXPECT_EQ(second.InterruptMode, LevelSensitive);
    EXPECT_EQ(miniport.seen[1].ranges[0].RangeStart.QuadPart, 0xDC000);
    EXPECT_EQ(miniport.seen[1].ranges[0].RangeLength, 0x4000u);
    EXPECT_EQ(miniport.seen[1].ranges[0].RangeInMemory, TRUE);
}

TEST_F(PortFixture, EisaConfigurationDefaultsToLevelSensitiveInterrupts)
{
    // Set before load(), which registers the miniport with this type. Nothing else is supplied, so
    // the interrupt mode seen below follows from the interface type alone.
    miniport.interfaceType = Eisa;
    load();
    ASSERT_EQ(miniport.seen.size(), 1u);
    EXPECT_EQ(miniport.seen[0].config.InterruptMode, LevelSensitive);
    EXPECT_EQ(miniport.seen[0].config.AdapterInterfaceType, Eisa);
}

// One script of find results with the number of calls and adapters it must lead to. Steps placed
// after the expected stop would produce an adapter if the loop went too far.
struct LoopCase {
    const char* name;
    std::vector<FindStep> script;
    bool notFoundEndsBus;
    std::size_t expectedCalls;
    std::size_t expectedAdapters;
    ULONG expectedStatus;
    bool endless;
};

class FindLoopTable : public PortFixture, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(FindLoopTable, CallsAgainAsTheResultAndFlagSay)
{
    const LoopCase& c = GetParam();
    settings.notFoundEndsBus = c.notFoundEndsBus;
    miniport.findScript = c.script;
    // The script is longer than the 64 calls after which the loop is stopped. A shorter one would
    // run out and end the loop by itself, as a call past the end of the script counts as not
    // found.
    if (c.endless) miniport.findScript.assign(100, FindStep{SP_RETURN_ERROR, TRUE, false});
    // The status depends on the adapters, not on the last result: one adapter is enough for
    // success even when other calls failed, and none gives STATUS_NO_SUCH_DEVICE.
    EXPECT_EQ(load(), c.expectedStatus);
    EXPECT_EQ(port->findAdapterCalls().size(), c.expectedCalls);
    EXPECT_EQ(port->adapterCount(), c.expectedAdapters);
    EXPECT_EQ(checks().count("find-adapter-endless"), c.endless ? 1u : 0u);
}

// In FoundWithAgainThenNotFound two steps lead to three calls: both find an adapter and ask to go
// on, and the third call, past the end of the script, finds nothing and ends the loop.
INSTANTIATE_TEST_SUITE_P(
    Results, FindLoopTable,
    ::testing::Values(LoopCase{"ErrorWithAgainGoesOn",
                               {{SP_RETURN_ERROR, TRUE, false}, {SP_RETURN_FOUND, FALSE}},
                               true,
                               2,
                               1,
                               static_cast<ULONG>(STATUS_SUCCESS),
                               false},
                      LoopCase{"BadConfigWithoutAgainStops",
                               {{SP_RETURN_BAD_CONFIG, FALSE, false}, {SP_RETURN_FOUND, FALSE}},
                               true,
                               1,
                               0,
                               static_cast<ULONG>(STATUS_NO_SUCH_DEVICE),
                               false},
                      LoopCase{"NotFoundEndsTheBus",
                               {{SP_RETURN_NOT_FOUND, TRUE, false}, {SP_RETURN_FOUND, FALSE}},
                               true,
                               1,
                               0,
                               static_cast<ULONG>(STATUS_NO_SUCH_DEVICE),
                               false},
                      LoopCase{"NotFoundWithAgainGoesOnWhenAsked",
                               {{SP_RETURN_NOT_FOUND, TRUE, false}, {SP_RETURN_FOUND, FALSE}},
                               false,
                               2,
                               1,
                               static_cast<ULONG>(STATUS_SUCCESS),
                               false},
                      LoopCase{"FoundWithAgainThenNotFound",
                               {{SP_RETURN_FOUND, TRUE}, {SP_RETURN_FOUND, TRUE}},
                               true,
                               3,
                               2,
                               static_cast<ULONG>(STATUS_SUCCESS),
                               false},
                      LoopCase{
                          "EndlessAgainIsStopped", {}, true, 64, 0, static_cast<ULONG>(STATUS_NO_SUCH_DEVICE), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortFixture, AFailedCallReportsTheMappingsItLeftBehind)
{
    // This step and the next fail alike and differ only in the last value: the first leaves its
    // mapping in place, the second releases it before returning.
    miniport.findScript = {{SP_RETURN_NOT_FOUND, TRUE, true, false}};
    // Without this the first not-found result would end the bus and the other two steps would
    // never run.
    settings.notFoundEndsBus = false;
    miniport.findScript.push_back({SP_RETURN_NOT_FOUND, TRUE, true, true});
    miniport.findScript.push_back({SP_RETURN_FOUND, FALSE});
    load();
    const auto& calls = port->findAdapterCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].mappingsMade, 1u);
    EXPECT_EQ(calls[0].leakedMappings, 1u);
    EXPECT_EQ(calls[1].mappingsMade, 1u);
    EXPECT_EQ(calls[1].leakedMappings, 0u);
    // A successful call also keeps its mapping, but an adapter now owns it, so it does not count
    // as left behind.
    EXPECT_EQ(calls[2].leakedMappings, 0u);
    ASSERT_EQ(port->mappings().size(), 3u);
    // Released mappings stay in the list marked as not alive, so the indexes follow the order in
    // which mappings were made: 0 left behind, 1 released, 2 owned by the adapter.
    EXPECT_FALSE(port->mappings()[1].alive);
    // The third call made this mapping, yet its owner is adapter 0, the first one found.
    EXPECT_EQ(port->mappings()[2].adapter, std::optional<std::size_t>(0));
    EXPECT_FALSE(port->mappings()[0].adapter.has_value());
    // Each mapping is a fresh address, even for the same board.
    EXPECT_NE(port->mappings()[0].virtualBase, port->mappings()[2].virtualBase);
}

TEST_F(PortFixture, RegistrationWithAWrongRecordSizeIsRefused)
{
    // Four bytes short of the real record. The size is checked before any find call, which is why
    // nothing was seen by the miniport.
    miniport.initDataSize = sizeof(HW_INITIALIZATION_DATA) - 4;
    EXPECT_EQ(load(), static_cast<ULONG>(STATUS_REVISION_MISMATCH));
    EXPECT_TRUE(miniport.seen.empty());
    EXPECT_EQ(checks(), std::set<std::string>{"init-data-invalid"});
}

}  // namespace
}  // namespace porttest
