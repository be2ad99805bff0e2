// Address translation for bus masters, the extensions the port driver owns, logical units.
#include "port_fixture.h"

namespace porttest {
namespace {

using sim::kPageSize;
using sim::Placement;

// Records what the miniport sees when it asks for physical addresses, virtual addresses and
// extensions, and checks those answers once the callbacks are over. The parameterised test
// collects one PhysicalRun per translation and compares the list with its PlacementCase. The other
// tests capture pointers and lengths in onFound, onInitialize or onStartIo. Hooks and settings are
// put in place before load(), which creates the port from the settings and loads the miniport,
// while request hooks fire once run() starts a submitted request.
struct PhysicalRun {
    ULONG physical;
    ULONG length;
};

// The lengths in expectedRuns add up to length, and there is one entry for each physically
// contiguous piece.
struct PlacementCase {
    const char* name;
    Placement placement;
    std::uint32_t offsetInPage;
    ULONG length;
    std::vector<ULONG> expectedRuns;
};

class PhysicalRuns : public PortFixture, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PhysicalRuns, GetPhysicalAddressWalksTheBufferInContiguousRuns)
{
    const PlacementCase& c = GetParam();
    settings.physicalRunsPastTransfer = false;  // the last run ends with the transfer
    std::vector<PhysicalRun> runs;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        auto* at = static_cast<UCHAR*>(srb->DataBuffer);
        ULONG left = srb->DataTransferLength;
        while (left > 0) {
            ULONG length = 0;
            SCSI_PHYSICAL_ADDRESS pa = ScsiPortGetPhysicalAddress(&e, srb, at, &length);
            // A refused address comes back with length 0, which would otherwise keep this loop
            // running forever. Leaving early makes the run count below fail instead.
            if (length == 0) break;
            runs.push_back({pa.u.LowPart, length});
            at += length;
            // left is unsigned, so a run longer than what remains must not be subtracted whole, or
            // left would wrap to a huge value.
            left -= std::min(left, length);
        }
        DefaultStartIo(e, srb);
    };
    load();
    auto r = request(kOpImmediate);
    r.dataLength = c.length;
    r.bufferPlacement = c.placement;
    r.bufferOffsetInPage = c.offsetInPage;
    port->submit(0, r);
    port->run();

    ASSERT_EQ(runs.size(), c.expectedRuns.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].length, c.expectedRuns[i]) << "run " << i;
        // Only the first run can begin inside a page; a later one begins where a page does,
        // because runs break at page boundaries.
        if (i == 0) {
            EXPECT_EQ(runs[i].physical % kPageSize, c.offsetInPage);
        } else {
            EXPECT_EQ(runs[i].physical % kPageSize, 0u);
            // A run ends where the next page is not the physically next one.
            EXPECT_NE(runs[i].physical, runs[i - 1].physical + runs[i - 1].length);
        }
    }
    EXPECT_TRUE(port->violations().empty());
}

// The scattered case covers 12388 bytes from offset 0x100. The first page has room for 4096 - 256
// = 3840, two full pages take 8192, and 356 (0x100 + 100) are left for the fourth. The last case
// ends at 0x280, inside its first page, so scattering cannot split it.
INSTANTIATE_TEST_SUITE_P(
    Placements, PhysicalRuns,
    ::testing::Values(
        PlacementCase{"Contiguous", Placement::Contiguous, 0x100, 3 * kPageSize + 100, {3 * kPageSize + 100}},
        PlacementCase{"Scattered",
                      Placement::Scattered,
                      0x100,
                      3 * kPageSize + 100,
                      {kPageSize - 0x100, kPageSize, kPageSize, 0x100 + 100}},
        PlacementCase{"ScatteredWithinOnePage", Placement::Scattered, 0x80, 0x200, {0x200}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortFixture, VirtualAddressesRoundTripTheExtensionsAndRefuseDataBuffers)
{
    PVOID uncached = nullptr;
    SCSI_PHYSICAL_ADDRESS uncachedPhysical{};
    ULONG uncachedRun = 0;
    miniport.onFound = [&](TestExtension& e, PPORT_CONFIGURATION_INFORMATION config) {
        uncached = ScsiPortGetUncachedExtension(&e, config, 44);
        // Asking 4 bytes into a 44-byte extension leaves a run of 40, which is checked after
        // load(). The null SRB is used for memory that is not a request's data buffer.
        uncachedPhysical = ScsiPortGetPhysicalAddress(&e, nullptr, static_cast<UCHAR*>(uncached) + 4, &uncachedRun);
    };
    std::vector<PVOID> back;
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        ULONG run = 0;
        SCSI_PHYSICAL_ADDRESS ext =
            ScsiPortGetPhysicalAddress(&e, nullptr, static_cast<UCHAR*>(srb->SrbExtension) + 8, &run);
        EXPECT_EQ(run, miniport.srbExtensionSize - 8);
        back.push_back(ScsiPortGetVirtualAddress(&e, ext));
        SCSI_PHYSICAL_ADDRESS data = ScsiPortGetPhysicalAddress(&e, srb, srb->DataBuffer, nullptr);
        back.push_back(ScsiPortGetVirtualAddress(&e, data));
        // This address was obtained in the earlier onFound callback and must still translate back
        // during a request.
        back.push_back(ScsiPortGetVirtualAddress(&e, uncachedPhysical));
        // The expected pointer is saved here as the fourth entry, because the SRB and its
        // extension are at hand inside this callback.
        back.push_back(static_cast<UCHAR*>(srb->SrbExtension) + 8);
        DefaultStartIo(e, srb);
    };
    load();
    ASSERT_NE(uncached, nullptr);
    EXPECT_EQ(uncachedRun, 40u);
    auto r = request(kOpImmediate);
    r.dataLength = 512;
    port->submit(0, r);
    port->run();

    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0], back[3]);  // SRB extension round-trips
    EXPECT_EQ(back[1], nullptr);  // a data buffer does not
    EXPECT_EQ(back[2], static_cast<UCHAR*>(uncached) + 4);  // nor is the uncached one lost
    EXPECT_TRUE(port->violations().empty());
}

TEST_F(PortFixture, PhysicalAddressOutsideTheSrbBufferIsAViolation)
{
    // Starting from 99 shows that the refused call itself writes 0 to the length.
    ULONG length = 99;
    SCSI_PHYSICAL_ADDRESS pa{};
    miniport.onStartIo = [&](TestExtension& e, PSCSI_REQUEST_BLOCK srb) {
        // The first byte past the end is already outside: with 64 bytes, the valid offsets are 0
        // to 63.
        pa = ScsiPortGetPhysicalAddress(&e, srb, static_cast<UCHAR*>(srb->DataBuffer) + srb->DataTransferLength,
                                        &length);
        DefaultStartIo(e, srb);
    };
    load();
    auto r = request(kOpImmediate);
    r.dataLength = 64;
    port->submit(0, r);
    port->run();
    EXPECT_EQ(pa.QuadPart, 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(checks(), std::set<std::string>{"physical-address-invalid"});
}

TEST_F(PortFixture, UncachedExtensionCanBeMadeToFail)
{
    settings.uncachedExtensionFails = true;
    // A non-null start value proves that the hook ran and that the call returned null.
    PVOID uncached = reinterpret_cast<PVOID>(1);
    miniport.onFound = [&](TestExtension& e, PPORT_CONFIGURATION_INFORMATION config) {
        uncached = ScsiPortGetUncachedExtension(&e, config, 44);
    };
    load();
    EXPECT_EQ(uncached, nullptr);
    EXPECT_TRUE(port->violations().empty());
}

TEST_F(PortFixture, LogicalUnitsAreCreatedZeroedForValidAddressesOnly)
{
    std::vector<PVOID> units;
    // Target 7 and lun 7 are the highest accepted values, and 8 is refused for either. The
    // repeated first call must return the same extension, not a second one.
    miniport.onInitialize = [&](TestExtension& e) {
        units.push_back(ScsiPortGetLogicalUnit(&e, 0, 7, 7));
        units.push_back(ScsiPortGetLogicalUnit(&e, 0, 7, 7));
        units.push_back(ScsiPortGetLogicalUnit(&e, 1, 0, 0));  // the miniport reported one bus
        units.push_back(ScsiPortGetLogicalUnit(&e, 0, 8, 0));
        units.push_back(ScsiPortGetLogicalUnit(&e, 0, 0, 8));
    };
    load();
    ASSERT_EQ(units.size(), 5u);
    ASSERT_NE(units[0], nullptr);
    EXPECT_EQ(units[0], units[1]);
    EXPECT_EQ(units[2], nullptr);
    EXPECT_EQ(units[3], nullptr);
    EXPECT_EQ(units[4], nullptr);
    const auto* lu = static_cast<const TestLuExtension*>(units[0]);
    EXPECT_EQ(lu->srb, nullptr);
    EXPECT_EQ(lu->starts, 0u);

    // The port driver knows a unit as soon as it queues a request for it.
    EXPECT_EQ(port->logicalUnitExtension(0, 0, 3, 1), nullptr);
    std::size_t id = port->submit(0, request(kOpImmediate, 3, 1));
    // Checked before run(), so it is submit() alone that creates the extension.
    EXPECT_NE(port->logicalUnitExtension(0, 0, 3, 1), nullptr);
    port->run();
    // The srb field set during the run shows that the miniport worked on this same extension.
    EXPECT_EQ(static_cast<const TestLuExtension*>(port->logicalUnitExtension(0, 0, 3, 1))->srb, &port->srb(id));
}

}  // namespace
}  // namespace porttest
