// Finding boards in the slots, the jumper decodings and what a found adapter claims.
#include "rig.h"

#include "vok7160/vok7160.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vok7160::test {
namespace {

using sim::boards::Rel402xConfig;

// Picks out the mappings made during one find call, counted from zero, in the order they were
// made. The pointers lead into the port driver's own list, so they are good only while the rig
// lives and its list stays unchanged.
std::vector<const sim::port::MappingRecord*> mappingsOfCall(const sim::port::PortDriver& port, std::size_t call)
{
    std::vector<const sim::port::MappingRecord*> made;
    for (const auto& mapping : port.mappings()) {
        if (mapping.findCall == call) made.push_back(&mapping);
    }
    return made;
}

// Two find calls are needed here because the first answers with its again flag set. The driver
// keeps its place in the slots between calls, so the second call resumes behind the found board
// instead of finding it twice.
TEST(Discovery, SingleBoardInThirdSlotIsFoundAfterProbingTheFirstTwo)
{
    Rig rig({Rig::board(0x3000)});
    EXPECT_EQ(rig.load(), static_cast<ULONG>(STATUS_SUCCESS));
    ASSERT_EQ(rig.port.adapterCount(), 1u);
    EXPECT_TRUE(rig.port.initialized(0));

    const auto& calls = rig.port.findAdapterCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, static_cast<ULONG>(SP_RETURN_FOUND));
    EXPECT_EQ(calls[0].again, TRUE);

    // The empty slots are mapped and released; the board's slot and the port space stay.
    auto first = mappingsOfCall(rig.port, 0);
    // Four mappings are three slots plus the port space. The count is asserted, not just expected,
    // because the lines below index into the vector.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0]->physicalBase, 0x1000u);
    EXPECT_FALSE(first[0]->alive);
    EXPECT_EQ(first[1]->physicalBase, 0x2000u);
    EXPECT_FALSE(first[1]->alive);
    EXPECT_EQ(first[2]->physicalBase, 0x3000u);
    EXPECT_EQ(first[2]->length, 0x1000u);
    EXPECT_TRUE(first[2]->alive);
    EXPECT_EQ(first[3]->physicalBase, 0x0u);
    // A mapping of 0x400 bytes from 0 reaches port 0x3FF, so it covers the highest command port
    // used in these tests, 0x334, with its four bytes.
    EXPECT_EQ(first[3]->length, 0x400u);
    EXPECT_TRUE(first[3]->alive);
    for (const auto* mapping : first) EXPECT_EQ(mapping->space, sim::Space::Io);

    const auto& ranges = calls[0].accessRanges;
    ASSERT_EQ(ranges.size(), 3u);
    // The order of the ranges matters, since other tests read index 0 as the board and index 1 as
    // the command port. For slot 0x3000 the first range starts at 0x3000 + 0xCD0 and its 13 bytes
    // end at 0x3CDC, the last mailbox register; the command port's 4 bytes are 0x330 to 0x333.
    const std::uint32_t starts[3] = {0x3CD0, 0x330, 0x3C80};
    const ULONG lengths[3] = {13, 4, 15};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ranges[i].RangeStart.QuadPart, starts[i]) << "range " << i;
        EXPECT_EQ(ranges[i].RangeLength, lengths[i]) << "range " << i;
        EXPECT_EQ(ranges[i].RangeInMemory, FALSE) << "range " << i;
    }

    // The second call goes on at the fourth slot only and ends the scan.
    EXPECT_EQ(calls[1].result, static_cast<ULONG>(SP_RETURN_NOT_FOUND));
    EXPECT_EQ(calls[1].again, FALSE);
    auto second = mappingsOfCall(rig.port, 1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->physicalBase, 0x4000u);
    EXPECT_FALSE(second[0]->alive);
    // The printed count is 3 although only one adapter was found: it follows the slots gone
    // through, not the boards in them.
    EXPECT_EQ(rig.printed("DetermineInstalled: adapter count = 0x03\n", 0), 1u);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Discovery, FoundAdapterReportsItsConfiguration)
{
    Rig rig({Rig::board(0x1000)});
    rig.load();
    const PORT_CONFIGURATION_INFORMATION& config = rig.port.findAdapterCalls()[0].configuration;
    EXPECT_EQ(config.AdapterInterfaceType, Isa);
    EXPECT_EQ(config.BusInterruptLevel, 15u);
    EXPECT_EQ(static_cast<UCHAR>(config.InitiatorBusId[0]), 7);
    // The two limits belong together: 64 KB starting at 0x200 into a 4 KB page touches 17 pages,
    // which makes 17 pieces with 16 breaks between them.
    EXPECT_EQ(config.MaximumTransferLength, 0x10000u);
    EXPECT_EQ(config.NumberOfPhysicalBreaks, 16u);
    EXPECT_EQ(config.NumberOfBuses, 1);
    EXPECT_EQ(config.ScatterGather, TRUE);
    EXPECT_EQ(config.Master, TRUE);
    EXPECT_EQ(config.NumberOfAccessRanges, 3u);
    // The driver gives the adapter physical addresses for its scatter/gather list and does not
    // touch the data itself, so it asks for physical addresses but not for mapped buffers.
    EXPECT_EQ(config.NeedPhysicalAddresses, TRUE);
    EXPECT_EQ(config.MapBuffers, FALSE);
    // The logical unit extension has one Srb pointer for the request in flight, so a second
    // request to the same unit would have no place to be recorded.
    EXPECT_EQ(config.MultipleRequestPerLu, FALSE);
    EXPECT_EQ(config.AutoRequestSense, FALSE);

    // The ID read from the jumpers must also reach the driver's own state, not just the
    // configuration handed to the port driver.
    const auto* extension = static_cast<const Rel402xDeviceExtension*>(rig.port.deviceExtension(0));
    EXPECT_EQ(extension->AdapterScsiId, 7);
    EXPECT_EQ(extension->StartPending, FALSE);
}

TEST(Discovery, BoardsInAllFourSlotsAndAFifthCallThatProbesNothing)
{
    std::vector<Rel402xConfig> configs;
    for (std::uint8_t i = 0; i < 4; ++i) {
        Rel402xConfig config = Rig::board(0x1000u * (i + 1));
        config.jumper1 = i;  // 0x130, 0x230, 0x334, 0x330
        config.jumper2 = static_cast<std::uint8_t>((i << 6) | 7);  // levels 10, 11, 12, 15
        configs.push_back(config);
    }
    Rig rig(configs);
    rig.load();
    ASSERT_EQ(rig.port.adapterCount(), 4u);
    const auto& calls = rig.port.findAdapterCalls();
    ASSERT_EQ(calls.size(), 5u);
    const std::uint32_t ports[4] = {0x130, 0x230, 0x334, 0x330};
    const ULONG levels[4] = {10, 11, 12, 15};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].result, static_cast<ULONG>(SP_RETURN_FOUND));
        EXPECT_EQ(calls[i].accessRanges[0].RangeStart.QuadPart, 0x1000 * (i + 1) + 0xCD0);
        EXPECT_EQ(calls[i].accessRanges[1].RangeStart.QuadPart, ports[i]);
        EXPECT_EQ(calls[i].configuration.BusInterruptLevel, levels[i]);
        EXPECT_TRUE(rig.port.initialized(i));
    }
    EXPECT_EQ(calls[4].result, static_cast<ULONG>(SP_RETURN_NOT_FOUND));
    EXPECT_EQ(calls[4].again, FALSE);
    EXPECT_EQ(calls[4].mappingsMade, 0u);
    EXPECT_EQ(rig.printed("DetermineInstalled: adapter count = 0x04\n", 0), 1u);
    EXPECT_EQ(rig.printedAnyLevel("CheckRel402x: Entry Point\n"), 4u);
}

// A scan that finds nothing leaves AdapterCount at 0, so the search of the next bus, with
// the same context, starts again at the first slot.
TEST(Discovery, AScanThatFindsNothingStartsTheNextBusAtTheFirstSlot)
{
    sim::port::PortSettings settings;
    settings.busesPerInterface = 2;
    Rig rig({}, settings);
    rig.load();
    EXPECT_EQ(rig.port.adapterCount(), 0u);
    const auto& calls = rig.port.findAdapterCalls();
    ASSERT_EQ(calls.size(), 2u);
    for (std::size_t call = 0; call < calls.size(); ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(calls[call].result, static_cast<ULONG>(SP_RETURN_NOT_FOUND));
        const auto probes = mappingsOfCall(rig.port, call);
        ASSERT_EQ(probes.size(), 4u);
        for (std::size_t slot = 0; slot < probes.size(); ++slot)
            EXPECT_EQ(probes[slot]->physicalBase, 0x1000u * (slot + 1));
    }
}

// The boards sit on bus 0: the second bus's search probes the same slots, which read as
// empty there, so the board gets one driver instance, not one per bus.
TEST(Discovery, ABoardOnTheFirstBusIsNotFoundAgainOnTheSecond)
{
    sim::port::PortSettings settings;
    settings.busesPerInterface = 2;
    Rig rig({Rig::board(0x2000)}, settings);
    EXPECT_EQ(rig.load(), static_cast<ULONG>(STATUS_SUCCESS));
    ASSERT_EQ(rig.port.adapterCount(), 1u);
    EXPECT_EQ(rig.port.configuration(0).SystemIoBusNumber, 0u);
    const auto& calls = rig.port.findAdapterCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].result, static_cast<ULONG>(SP_RETURN_FOUND));
    EXPECT_EQ(calls[1].result, static_cast<ULONG>(SP_RETURN_NOT_FOUND));
    EXPECT_EQ(calls[2].result, static_cast<ULONG>(SP_RETURN_NOT_FOUND));
    EXPECT_EQ(calls[2].systemIoBusNumber, 1u);
    EXPECT_EQ(mappingsOfCall(rig.port, 2).size(), 4u) << "bus 1 is searched slot by slot all the same";
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(Discovery, OtherIdBytesAreNoBoard)
{
    Rel402xConfig config = Rig::board(0x1000);
    // Only the second ID byte is changed. The first still reads 0x55, so a match on that byte
    // alone must not be enough to claim the slot.
    config.hid1 = 0x97;
    Rig rig({config});
    EXPECT_EQ(rig.load(), static_cast<ULONG>(STATUS_NO_SUCH_DEVICE));
    EXPECT_EQ(rig.port.adapterCount(), 0u);
    EXPECT_EQ(rig.printed("CheckRel402x: HID0 = 0x55\n", 0), 1u);
    EXPECT_EQ(rig.printed("CheckRel402x: HID1 = 0x97\n", 0), 1u);
    EXPECT_EQ(rig.printedAnyLevel("CheckRel402x: Ulvo Rel-402x SCSI Adapter detected\n"), 0u);
    for (const auto& mapping : rig.port.mappings()) EXPECT_FALSE(mapping.alive);
    EXPECT_TRUE(rig.port.violations().empty());
}

// One pair of jumper bytes and what the driver must make of it. The low three bits of jumper1
// choose the command port; jumper2 holds the level in bits 7 and 6 and the SCSI ID in bits 2 to 0.
// For example 0x46 is binary 01 000 110: level 11, ID 6.
struct JumperCase {
    std::uint8_t jumper1;
    std::uint8_t jumper2;
    std::uint32_t commandPort;
    ULONG level;
    std::uint8_t scsiId;
    // Kept as a whole text because the driver prints this register after masking it: 0xFB shows as
    // 0x03.
    const char* jumper1Text;
};

TEST(Discovery, JumperDecodings)
{
    const JumperCase cases[] = {
        {0x00, 0x07, 0x130, 10, 7, "CheckRel402x: Jumper 1 register = 0x00\n"},
        {0x01, 0x46, 0x230, 11, 6, "CheckRel402x: Jumper 1 register = 0x01\n"},
        {0x02, 0x80, 0x334, 12, 0, "CheckRel402x: Jumper 1 register = 0x02\n"},
        {0xFB, 0xC5, 0x330, 15, 5, "CheckRel402x: Jumper 1 register = 0x03\n"},  // unused bits ignored
        {0x04, 0x3F, 0x134, 10, 7, "CheckRel402x: Jumper 1 register = 0x04\n"},  // bits 5..3 change nothing
        {0x05, 0xF9, 0x234, 15, 1, "CheckRel402x: Jumper 1 register = 0x05\n"},
    };
    for (const JumperCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "JUMPER_1 " << int(c.jumper1) << " JUMPER_2 " << int(c.jumper2));
        Rel402xConfig config = Rig::board(0x2000);
        config.jumper1 = c.jumper1;
        config.jumper2 = c.jumper2;
        Rig rig({config});
        rig.load();
        ASSERT_EQ(rig.port.adapterCount(), 1u);
        const auto& call = rig.port.findAdapterCalls()[0];
        EXPECT_EQ(call.accessRanges[1].RangeStart.QuadPart, c.commandPort);
        EXPECT_EQ(call.configuration.BusInterruptLevel, c.level);
        EXPECT_EQ(static_cast<UCHAR>(call.configuration.InitiatorBusId[0]), c.scsiId);
        EXPECT_EQ(rig.printed(c.jumper1Text, 0), 1u);
        char text[64];
        std::snprintf(text, sizeof text, "CheckRel402x: Rel-402x IO base = 0x%X\n", c.commandPort);
        EXPECT_EQ(rig.printed(text, 0), 1u);
        // Unlike the first jumper register, this one is printed unmasked, so 0x3F appears as 0x3F
        // although bits 5 to 3 have no effect.
        std::snprintf(text, sizeof text, "GetRel402xConfig: Jumper 2 Register = 0x%02X\n", c.jumper2);
        EXPECT_EQ(rig.printed(text, 0), 1u);
        // The adapter came up through its command port at that base.
        EXPECT_TRUE(rig.port.initialized(0));
        EXPECT_GT(rig.accesses(c.commandPort), 0u);
    }
}

TEST(Discovery, BoardJumperedToNoCommandPortIsPassedOver)
{
    // Six and seven are the two values of the three-bit field left over from the decodings above,
    // and neither selects a port.
    for (std::uint8_t jumper1 : {std::uint8_t{6}, std::uint8_t{7}}) {
        SCOPED_TRACE(testing::Message() << "JUMPER_1 " << int(jumper1));
        Rel402xConfig unreachable = Rig::board(0x1000);
        unreachable.jumper1 = jumper1;
        Rel402xConfig good = Rig::board(0x3000);
        Rig rig({unreachable, good});
        rig.load();

        // The board after it is still found, as the only adapter.
        ASSERT_EQ(rig.port.adapterCount(), 1u);
        const auto& calls = rig.port.findAdapterCalls();
        // The very first find call already reports the board at 0x3000: passing over the
        // unreachable one happens inside the scan and does not cost a call of its own.
        EXPECT_EQ(calls[0].accessRanges[0].RangeStart.QuadPart, 0x3CD0);
        EXPECT_EQ(rig.printed("DetermineInstalled: Jumper 1 selects no IO base, adapter passed over\n", 0), 1u);
        for (const auto& mapping : rig.port.mappings()) {
            // The slot was mapped to read its registers, so passing over the board must also
            // release that mapping.
            if (mapping.physicalBase == 0x1000) {
                EXPECT_FALSE(mapping.alive);
            }
        }
        EXPECT_TRUE(rig.port.violations().empty());
    }
}

TEST(Discovery, RefusedMappingIsNeverUsed)
{
    struct Case {
        const char* what;
        std::size_t refusedCall;  // 0-based ScsiPortGetDeviceBase call the port driver refuses
        const char* text;  // nullptr: none beyond the probe texts
    };
    // Boards in slots 0x1000 and 0x3000: the calls are slot 0x1000, then its port space.
    const Case cases[] = {
        {"slot mapping", 0, nullptr},
        {"port-space mapping", 1, "DetermineInstalled: Command port not mapped, adapter passed over\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::port::PortSettings settings;
        settings.refusedDeviceBaseCalls = {c.refusedCall};
        Rel402xConfig second = Rig::board(0x3000);
        second.jumper1 = 0x00;  // its own command port, at 0x130
        Rig rig({Rig::board(0x1000), second}, settings);
        rig.load();

        // The board behind the refused mapping is passed over; the one after it is found.
        ASSERT_EQ(rig.port.adapterCount(), 1u);
        EXPECT_EQ(rig.port.findAdapterCalls()[0].accessRanges[0].RangeStart.QuadPart, 0x3CD0);
        EXPECT_TRUE(rig.port.initialized(0));
        if (c.text != nullptr) {
            EXPECT_EQ(rig.printed(c.text, 0), 1u);
        }
        // Only the found board's slot and its port space stay mapped.
        std::size_t alive = 0;
        for (const auto& mapping : rig.port.mappings()) alive += mapping.alive ? 1 : 0;
        EXPECT_EQ(alive, 2u);
        EXPECT_TRUE(rig.port.violations().empty());
    }
}

TEST(Discovery, MailboxRegistersAreClearedInOrderDuringTheFind)
{
    Rel402xConfig config = Rig::board(0x3000);
    config.powerOnMailbox = {0x12345678, 0x02, 0x9ABCDEF0, 0x04};
    Rig rig({config});
    rig.load();

    std::vector<std::pair<std::uint64_t, unsigned>> writes;
    for (const sim::TraceEvent& event : rig.trace.events) {
        if (event.kind == sim::TraceKind::Call && event.name == "HwInitialize") break;
        if (event.kind == sim::TraceKind::RegisterWrite && event.address >= 0x3CD0 && event.address < 0x3CE0) {
            EXPECT_EQ(event.value, 0u);
            writes.emplace_back(event.address, event.width);
        }
    }
    const std::vector<std::pair<std::uint64_t, unsigned>> expected = {
        {0x3CD4, 1}, {0x3CD0, 4}, {0x3CDC, 1}, {0x3CD8, 4}};
    EXPECT_EQ(writes, expected);

    const sim::boards::Rel402xRegisters registers = rig.boards[0]->registers();
    EXPECT_EQ(registers.mboAddress, 0u);
    EXPECT_EQ(registers.mboStatus, 0u);
    EXPECT_EQ(registers.mbiAddress, 0u);
    EXPECT_EQ(registers.mbiStatus, 0u);
}

TEST(Discovery, AdapterStateHasNothingToSaveOrRestore)
{
    // No port driver here calls HwAdapterState, so the host build's routine is called as one
    // would; the image exports nothing to call it by.
    if (Rig::usingImage()) GTEST_SKIP() << "the image's HwAdapterState is reached only through the port driver";
    Rig rig({Rig::board(0x3000)});
    rig.load();
    // The count is taken after loading, so comparing it again at the end shows that neither call
    // below went back to the port driver.
    const auto callsBefore = rig.port.counters().calls;
    void* extension = rig.port.deviceExtension(0);
    // TRUE asks for the state to be saved and FALSE for it to be restored. Both must report
    // success even with a null context, as there is nothing to store in it.
    EXPECT_EQ(Rel402x_AdapterState(extension, nullptr, TRUE), TRUE);
    EXPECT_EQ(Rel402x_AdapterState(extension, nullptr, FALSE), TRUE);
    EXPECT_EQ(rig.port.counters().calls, callsBefore);
}

}  // namespace
}  // namespace vok7160::test
