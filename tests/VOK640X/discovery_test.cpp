// Registration and discovery: the probe list, the slot match, the configuration reply and
// what the find-adapter calls leave behind.
#include "v640x_fixture.h"

#include <array>

namespace v640x_test {
namespace {

using Discovery = V640xSystem;

// Looks up how often the port driver recorded an access under a key such as "io:0x330". A register
// that was not touched has no entry, and the lookup turns that into 0, so a test can also assert
// that a register was left alone.
std::uint64_t accesses(const PortDriver& port, const std::string& key)
{
    const auto& counts = port.counters().registerAccesses;
    auto it = counts.find(key);
    return it != counts.end() ? it->second : 0;
}

TEST_F(Discovery, WithNoBoardEachBusReadsTheSixStatusPortsAndFindsNothing)
{
    // A second bus is searched from a first call again: the probe index must be back at 0.
    PortSettings settings;
    // With two buses on the interface the port driver makes two find-adapter calls even though
    // nothing is found, which is what gives the second call a chance to show a stale probe index.
    settings.busesPerInterface = 2;
    ASSERT_EQ(load(settings), static_cast<ULONG>(STATUS_NO_SUCH_DEVICE));
    const auto& calls = port->findAdapterCalls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.result, static_cast<ULONG>(SP_RETURN_NOT_FOUND));
        EXPECT_EQ(call.again, FALSE);
        EXPECT_EQ(call.mappingsMade, 1u) << "only the 1 KB window: no slot was mapped";
        EXPECT_EQ(call.leakedMappings, 0u);
    }
    // The count of 2 is one read per bus. A probe index left at the end of the list by the first
    // bus would leave these counts at 1.
    for (const char* key : {"io:0x330", "io:0x334", "io:0x234", "io:0x134", "io:0x130", "io:0x230"}) {
        EXPECT_EQ(accesses(*port, key), 2u) << key;
    }
    // Exactly six keys means that no other register was accessed: with no board answering at a
    // probed port, the search does not go on to the slot registers.
    EXPECT_EQ(port->counters().registerAccesses.size(), 6u);
}

// Checks the configuration the driver hands back for a default board, field by field, together
// with what it stores in its own extension and what it prints while loading.
TEST_F(Discovery, RegistrationAsksForPhysicalAddressesAndNoMappedBuffers)
{
    addBoard();
    ASSERT_EQ(load(), 0u);
    const PORT_CONFIGURATION_INFORMATION& config = port->configuration(0);
    EXPECT_EQ(config.NeedPhysicalAddresses, TRUE);
    EXPECT_EQ(config.MapBuffers, FALSE);
    EXPECT_EQ(config.AutoRequestSense, FALSE);
    EXPECT_EQ(config.MultipleRequestPerLu, FALSE);
    EXPECT_EQ(config.TaggedQueuing, FALSE);
    EXPECT_EQ(config.AdapterInterfaceType, Eisa);
    EXPECT_EQ(config.NumberOfBuses, 1);
    EXPECT_EQ(config.InitiatorBusId[0], 7);
    EXPECT_EQ(config.MaximumTransferLength, 0x10000u);
    // A 64 KB transfer that starts inside a 4 KB page touches 17 pages, which makes 16 breaks
    // between them. This limit and the maximum transfer length therefore belong together, and
    // changing one calls for a look at the other.
    EXPECT_EQ(config.NumberOfPhysicalBreaks, 16u);
    EXPECT_EQ(config.ScatterGather, TRUE);
    EXPECT_EQ(config.Master, TRUE);
    EXPECT_EQ(config.NumberOfAccessRanges, 1u);
    EXPECT_EQ(extension().AdapterScsiId, 7);
    EXPECT_EQ(printed("\n\nSCSI VOK 640X MiniPort Driver\n", 1), 1u);
    // The mapped address differs between runs, so the expected line is built from the extension's
    // own IoBase. The buffer has room for it: 26 characters of text, up to 16 hex digits, the
    // newline and the terminator come to 44 of 48.
    char base[48];
    std::snprintf(base, sizeof base, "V640X: Base IO address is %lx\n",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(extension().IoBase)));
    EXPECT_EQ(printed(base, 1), 1u) << "the mapped address of the port taken";
    expectNoViolations();
}

// The boards are added in the reverse of the order in which the driver claims them: boards[0] at
// 0x234 becomes adapter 1, and boards[1] at 0x330 becomes adapter 0. The checks below that pair a
// board with an extension cross the indexes for this reason.
TEST_F(Discovery, TwoBoardsAreFoundInListOrderWithTheirOwnMailboxAreas)
{
    // Slot order and list order differ: the list decides.
    V640xConfig plain;
    plain.basePort = 0x234;
    plain.slot = 2;
    plain.product = 0x39;
    plain.interruptLevel = 10;
    addBoard(plain);
    V640xConfig caching;
    caching.basePort = 0x330;
    caching.slot = 9;
    caching.product = 0x31;
    caching.interruptLevel = 15;
    addBoard(caching);
    ASSERT_EQ(load(), 0u);
    ASSERT_EQ(port->adapterCount(), 2u);

    const auto& calls = port->findAdapterCalls();
    // Two calls claim a board and ask to be called again. The third call walks the rest of the
    // list, finds nothing and ends the search by clearing the again flag.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].result, static_cast<ULONG>(SP_RETURN_FOUND));
    EXPECT_EQ(calls[1].result, static_cast<ULONG>(SP_RETURN_FOUND));
    EXPECT_EQ(calls[2].result, static_cast<ULONG>(SP_RETURN_NOT_FOUND));
    EXPECT_EQ(calls[0].again, TRUE);
    EXPECT_EQ(calls[2].again, FALSE);

    struct Expected {
        ULONG port;
        BOOLEAN caches;
        ULONG level;
    };
    // Rows are in adapter order, which follows the probe list, and not in the order in which the
    // boards were added.
    const Expected expected[2] = {{0x330, TRUE, 15}, {0x234, FALSE, 10}};
    for (std::size_t a = 0; a < 2; ++a) {
        const auto& config = port->configuration(a);
        const ACCESS_RANGE& range = (*config.AccessRanges)[0];
        EXPECT_EQ(range.RangeStart.QuadPart, expected[a].port);
        EXPECT_EQ(range.RangeLength, 4u);
        EXPECT_EQ(range.RangeInMemory, FALSE);
        EXPECT_EQ(config.CachesData, expected[a].caches);
        EXPECT_EQ(extension(a).CachingAdapter, expected[a].caches);
        EXPECT_EQ(config.BusInterruptLevel, expected[a].level);
        EXPECT_TRUE(port->initialized(a));
    }
    // The second call resumed behind 0x330 and the third behind 0x234: 0x334 was probed once.
    EXPECT_EQ(accesses(*port, "io:0x334"), 1u);
    // Only the third call gets as far as 0x134, since the first stops at 0x330 and the second at
    // 0x234. A search that started over on a later call would probe 0x334 again.
    EXPECT_EQ(accesses(*port, "io:0x134"), 1u);
    ASSERT_NE(extension(0).MailboxArea, extension(1).MailboxArea);
    for (std::size_t a = 0; a < 2; ++a) {
        const auto* area = const_cast<const VOK640X::V640XMailboxArea*>(extension(a).MailboxArea);
        const auto physical = machine.physical().physicalOf(area);
        ASSERT_TRUE(physical);
        // The address handed to the board is the physical one of the byte 4 bytes into the area,
        // not of the area's start.
        EXPECT_EQ(area->MailboxAddress, *physical + 4);
    }
    port->runFor(sim::kMillisecond);  // the boards digest the last address byte
    // Compares what the board model received with what the driver stored, so a lost or swapped
    // address byte shows up here even when the driver's own copy is right.
    EXPECT_EQ(boards[1]->mailboxAddress(), extension(0).MailboxArea->MailboxAddress);
    EXPECT_EQ(boards[0]->mailboxAddress(), extension(1).MailboxArea->MailboxAddress);

    // Both disks answer as target 0 on their own adapter, and the two requests are outstanding
    // together. They can complete properly only if each adapter works through its own mailbox
    // area.
    addDisk(*boards[0], 0);
    addDisk(*boards[1], 0);
    auto first = submit(inquiry(0), 0);
    auto second = submit(inquiry(0), 1);
    port->run();
    EXPECT_EQ(port->completion(first).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(port->completion(second).srbStatus, SRB_STATUS_SUCCESS);
    expectNoViolations();
}

// A board of `product` in EISA slot `slot`, its configuration byte as given and its port at
// `basePort`.
V640xConfig slotBoard(std::uint8_t product, std::uint8_t configurationByte, std::uint32_t basePort, unsigned slot)
{
    // The port the board answers at and the byte its slot shows are set independently. That lets a
    // case build a board whose slot names a different port from the one it decodes, or no port at
    // all.
    V640xConfig config;
    config.product = product;
    config.basePort = basePort;
    config.configurationByte = configurationByte;
    config.slot = slot;
    return config;
}

// One row of the slot match. When found is false the board still answers at basePort, but its
// configuration byte does not name that port, so the driver has to leave it unclaimed.
struct SlotCase {
    const char* name;
    std::uint8_t product;
    std::uint8_t configurationByte;
    std::uint32_t basePort;
    bool found;
};

class SlotDecoding : public V640xSystem, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotDecoding, TheSlotConfigurationByteDecidesThePort)
{
    const SlotCase& c = GetParam();
    addBoard(slotBoard(c.product, c.configurationByte, c.basePort, 4));
    // The result of the load is not asserted because it depends on the row: the rows without a
    // match leave no adapter. The adapter count carries the check, and being an ASSERT it also
    // keeps configuration(0) from being read when there is none.
    load();
    ASSERT_EQ(port->adapterCount(), c.found ? 1u : 0u);
    if (c.found) {
        EXPECT_EQ((*port->configuration(0).AccessRanges)[0].RangeStart.QuadPart, c.basePort);
    } else {
        // Every window the search opened was closed again.
        for (const auto& mapping : port->mappings()) EXPECT_FALSE(mapping.alive);
    }
    expectNoViolations();
}

// A plain board (0x39) is decoded by the low three bits: 0xF7 gives 7 and so 0x334, while 0x09
// gives 1, which names no port. A caching board (0x31) is decoded by the low four bits: 0xAC gives
// 12 and so 0x230. Byte 6 shows the difference, being 0x330 for a plain board and nothing for a
// caching one.
INSTANTIATE_TEST_SUITE_P(Boards, SlotDecoding,
                         ::testing::Values(SlotCase{"plain_low_bits_2_is_0x130", 0x39, 0x02, 0x130, true},
                                           SlotCase{"plain_high_bits_ignored", 0x39, 0xF7, 0x334, true},
                                           SlotCase{"plain_low_bits_0_never", 0x39, 0x00, 0x330, false},
                                           SlotCase{"plain_low_bits_1_never", 0x39, 0x09, 0x334, false},
                                           SlotCase{"plain_configured_elsewhere", 0x39, 0x06, 0x334, false},
                                           SlotCase{"caching_nibble_1_is_0x334", 0x31, 0x01, 0x334, true},
                                           SlotCase{"caching_nibble_12_is_0x230", 0x31, 0xAC, 0x230, true},
                                           SlotCase{"caching_nibble_6_never", 0x31, 0x06, 0x330, false},
                                           SlotCase{"caching_nibble_9_never", 0x31, 0x09, 0x134, false}),
                         [](const ::testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

// Every entry of both tables, each board in the last slot: the port a configuration byte
// names is the one the driver claims.
struct TableCase {
    std::uint8_t product;
    std::uint8_t configurationByte;
    std::uint32_t basePort;
};

class SlotTable : public V640xSystem, public ::testing::WithParamInterface<TableCase> {};

TEST_P(SlotTable, EachConfigurationByteNamesItsPort)
{
    const TableCase& c = GetParam();
    // Slot 15 makes the search pass fourteen empty slots before it reaches the board, so these
    // rows also cover the upper end of the slot loop.
    addBoard(slotBoard(c.product, c.configurationByte, c.basePort, 15));
    load();
    ASSERT_EQ(port->adapterCount(), 1u);
    EXPECT_EQ((*port->configuration(0).AccessRanges)[0].RangeStart.QuadPart, c.basePort);
    // The product byte alone decides whether the adapter is reported as caching; the configuration
    // byte has no part in it.
    EXPECT_EQ(port->configuration(0).CachesData, c.product == 0x31);
}

// The caching table has ports for 0 to 5 and for 10 to 15, with a gap from 6 to 9. The plain table
// for 2 to 7 equals the upper caching rows with bit 3 dropped: 10 and 2 both name 0x130, 15 and 7
// both name 0x334.
INSTANTIATE_TEST_SUITE_P(
    Entries, SlotTable,
    ::testing::Values(TableCase{0x31, 0, 0x330}, TableCase{0x31, 1, 0x334}, TableCase{0x31, 2, 0x230},
                      TableCase{0x31, 3, 0x234}, TableCase{0x31, 4, 0x130}, TableCase{0x31, 5, 0x134},
                      TableCase{0x31, 10, 0x130}, TableCase{0x31, 11, 0x134}, TableCase{0x31, 12, 0x230},
                      TableCase{0x31, 13, 0x234}, TableCase{0x31, 14, 0x330}, TableCase{0x31, 15, 0x334},
                      TableCase{0x39, 2, 0x130}, TableCase{0x39, 3, 0x134}, TableCase{0x39, 4, 0x230},
                      TableCase{0x39, 5, 0x234}, TableCase{0x39, 6, 0x330}, TableCase{0x39, 7, 0x334}),
    [](const ::testing::TestParamInfo<TableCase>& info) {
        // Test names must be unique and made of letters, digits and underscores, so the two
        // distinguishing values are spelled out. The longest result is 8 + 2 + 6 + 3 characters
        // and the terminator, 20 of the 24 bytes.
        char name[24];
        std::snprintf(name, sizeof name, "product_%02X_byte_%u", info.param.product, info.param.configurationByte);
        return std::string(name);
    });

// A port driver may refuse a mapping: without the 1 KB port window there is nothing to probe;
// a slot window refused is a slot passed over.
struct RefusedMappingCase {
    const char* name;
    std::size_t refusedCall;  // ScsiPortGetDeviceBase calls: the port window first, then slot 1, 2, ...
    unsigned slot;
    // Adapters expected once the search is over, with the one mapping refused.
    std::size_t adapters;
};

class RefusedMapping : public V640xSystem, public ::testing::WithParamInterface<RefusedMappingCase> {};

TEST_P(RefusedMapping, IsPassedOverWithoutTouchingIt)
{
    const RefusedMappingCase& c = GetParam();
    V640xConfig config;
    config.slot = c.slot;
    addBoard(config);
    PortSettings settings;
    settings.refusedDeviceBaseCalls = {c.refusedCall};
    load(settings);
    EXPECT_EQ(port->adapterCount(), c.adapters);
    const auto& calls = port->findAdapterCalls();
    ASSERT_FALSE(calls.empty());
    // The last call is checked rather than the first, because the row that still finds its board
    // has a successful call before it. In every row the search has to end with nothing found and
    // no wish to be called again.
    EXPECT_EQ(calls.back().result, static_cast<ULONG>(SP_RETURN_NOT_FOUND));
    EXPECT_EQ(calls.back().again, FALSE);
    expectNoViolations();
}

// Call 1 is the window of slot 1. Refusing it loses a board that sits there, but a board in slot 2
// is still reached through call 2, so a refusal must not end the slot loop. Refusing call 0 takes
// away the port window, and no board can be found.
INSTANTIATE_TEST_SUITE_P(Calls, RefusedMapping,
                         ::testing::Values(RefusedMappingCase{"port_window", 0, 1, 0},
                                           RefusedMappingCase{"the_boards_slot", 1, 1, 0},
                                           RefusedMappingCase{"another_slot", 1, 2, 1}),
                         [](const ::testing::TestParamInfo<RefusedMappingCase>& info) {
                             return std::string(info.param.name);
                         });

// Boards that are not ours sit in slots 1 and 2; ours is in slot 3 and answers at 0x330.
struct ForeignCase {
    const char* name;
    std::array<std::uint8_t, 3> id;  // manufacturer code and product byte
};

class ForeignBoard : public V640xSystem, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignBoard, IsSkippedAndItsSlotReleased)
{
    V640xConfig config;
    config.slot = 3;
    addBoard(config);
    // A minimal slot device: the first three offsets return the id bytes, the others read as 0xFF,
    // and writes are dropped.
    struct Foreign : sim::BusDevice {
        explicit Foreign(std::array<std::uint8_t, 3> id) : id(id) {}
        std::uint32_t read(std::uint32_t offset, unsigned) override { return offset < 3 ? id[offset] : 0xFF; }
        void write(std::uint32_t, unsigned, std::uint32_t) override {}
        std::array<std::uint8_t, 3> id;
    } foreign(GetParam().id), second(GetParam().id);
    // A slot's registers start at the slot number times 0x1000 plus 0xC80, so these two devices
    // occupy slots 1 and 2, ahead of the real board.
    machine.io().attach(0x1C80, 0x20, foreign, sim::eisaIoCycles(), "foreign");
    machine.io().attach(0x2C80, 0x20, second, sim::eisaIoCycles(), "foreign2");
    ASSERT_EQ(load(), 0u);
    EXPECT_EQ(port->adapterCount(), 1u);
    std::size_t slotMappings = 0;
    for (const auto& mapping : port->mappings()) {
        // The 1 KB port window lies below 0x1000, so this test picks out the slot windows. Of
        // those, the two foreign slots must have been unmapped again, while the window at 0x3000
        // stays mapped for the claimed board.
        if (mapping.physicalBase >= 0x1000) {
            ++slotMappings;
            EXPECT_EQ(mapping.alive, mapping.physicalBase == 0x3000) << std::hex << mapping.physicalBase;
        }
    }
    // Three windows and no more: the slot loop stops at the match and leaves slots 4 to 15
    // unmapped.
    EXPECT_EQ(slotMappings, 3u);
    // The devices are locals of this test while the machine belongs to the fixture, so they are
    // taken off the bus before they go out of scope.
    machine.io().detach(foreign);
    machine.io().detach(second);
}

// Each row breaks the match in a different place: both code bytes with a fitting product byte, the
// second code byte alone, and the product byte alone. A comparison that left out one of the three
// bytes would let a row through.
INSTANTIATE_TEST_SUITE_P(Boards, ForeignBoard,
                         ::testing::Values(ForeignCase{"another_maker", {0x12, 0x34, 0x39}},
                                           ForeignCase{"second_code_byte_differs", {0x59, 0x00, 0x39}},
                                           ForeignCase{"another_product_of_the_maker", {0x59, 0xEB, 0x42}}),
                         [](const ::testing::TestParamInfo<ForeignCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Discovery, TheCachingBoardHandshakeRunsBeforeItsByteIsRead)
{
    V640xConfig config;
    config.product = 0x31;
    config.basePort = 0x334;
    config.slot = 1;
    addBoard(config);
    // Records the order of accesses to the registers of slot 1. Repeated reads of 0x1C90 directly
    // after one another are folded into a single entry and counted in polls, so the expected
    // sequence does not depend on how long the board takes.
    struct Recorder : sim::TraceSink {
        std::vector<std::pair<bool, std::uint64_t>> slotAccesses;  // (write, address)
        void event(const sim::TraceEvent& e) override
        {
            if ((e.kind == sim::TraceKind::RegisterRead || e.kind == sim::TraceKind::RegisterWrite) &&
                e.address >= 0x1C80 && e.address < 0x1CA0) {
                // The first read of a run is stored as an entry, and only its repeats are counted.
                // A write to 0x1C90 in between ends the run, because the last entry is then no
                // longer a read.
                if (!slotAccesses.empty() && slotAccesses.back().second == e.address && e.address == 0x1C90 &&
                    e.kind == sim::TraceKind::RegisterRead && !slotAccesses.back().first) {
                    ++polls;
                    return;
                }
                slotAccesses.push_back({e.kind == sim::TraceKind::RegisterWrite, e.address});
            }
        }
        unsigned polls = 0;
    } recorder;
    machine.trace().addSink(recorder);
    ASSERT_EQ(load(), 0u);
    machine.trace().removeSink(recorder);
    ASSERT_EQ(port->adapterCount(), 1u);
    EXPECT_TRUE(port->configuration(0).CachesData);
    // 0x330 floats and fails the status test, so the handshake runs once, for 0x334.
    const std::vector<std::pair<bool, std::uint64_t>> handshake = {
        {false, 0x1C80}, {false, 0x1C81}, {false, 0x1C82}, {false, 0x1C90}, {true, 0x1C90},
        {true, 0x1C8D},  {false, 0x1C90}, {false, 0x1C91}, {true, 0x1C8F},  {true, 0x1C90}};
    // The sequence is the three id bytes, a read and a write back of 0x1C90, a write to 0x1C8D,
    // the wait on 0x1C90, the configuration byte from 0x1C91, and two closing writes. Reading
    // 0x1C91 before the wait has ended would give a byte the board has not latched yet.
    EXPECT_EQ(recorder.slotAccesses, handshake);
    EXPECT_GT(recorder.polls, 10u);  // the board takes its time before bit 0x80 shows
    EXPECT_LT(recorder.polls, 1000u);
}

// Covers the end of the polling loop: when the ready bit does not appear the driver gives up
// waiting, reads the byte anyway and decodes it like any other.
TEST_F(Discovery, ACachingBoardThatNeverSignalsIsJudgedByTheByteItShows)
{
    V640xConfig config;
    config.product = 0x31;
    config.basePort = 0x330;
    config.faults.slotConfigNeverReady = true;
    addBoard(config);
    const sim::SimTime begin = machine.clock().now();
    load();
    // The unlatched byte reads 0xFF: nibble 15 names 0x334, so 0x330 is not taken.
    EXPECT_EQ(port->adapterCount(), 0u);
    // The loop is bounded at 2,000,000 polls. The other three accesses to 0x1C90 are the read and
    // write before the wait and the closing write after it.
    EXPECT_EQ(accesses(*port, "io:0x1C90"), 2'000'000u + 3u);
    // Six seconds over 2,000,000 polls is at least 3 microseconds for each poll. This is time on
    // the simulated clock, not time the test takes to run.
    EXPECT_GE(machine.clock().now() - begin, 6 * sim::kSecond);
}

struct MaskCase {
    std::uint8_t dmaMask;
    std::uint8_t interruptMask;
    ULONG dmaChannel;
    ULONG interruptLevel;
};

class ConfigurationReply : public V640xSystem, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(ConfigurationReply, TheHighestSetBitOfEachMaskIsTaken)
{
    const MaskCase& c = GetParam();
    V640xConfig config;
    config.dmaChannelMask = c.dmaMask;
    config.interruptMask = c.interruptMask;
    addBoard(config);
    load();
    ASSERT_FALSE(port->findAdapterCalls().empty());
    // The reply is taken from the record of the call itself, so the check does not depend on what
    // the port driver makes of the values afterwards.
    const auto& call = port->findAdapterCalls()[0];
    ASSERT_EQ(call.result, static_cast<ULONG>(SP_RETURN_FOUND));
    EXPECT_EQ(call.configuration.DmaChannel, c.dmaChannel);
    EXPECT_EQ(call.configuration.BusInterruptLevel, c.interruptLevel);
    char text[64];
    // The channel is printed in hexadecimal, so the row that expects channel 32 looks for "20" in
    // the text.
    std::snprintf(text, sizeof text, "V640XFindAdapter: DMA channel is %lx\n", c.dmaChannel);
    EXPECT_EQ(printed(text, 2), 1u);
}

// The DMA channel is the number of the highest set bit: 0x61 has bits 6, 5 and 0 and gives 6. The
// interrupt level is that number plus 9: 0x21 has bits 5 and 0 and gives 14. An empty mask leaves
// the bit number at 32, hence channel 32 and level 41, and the call still reports the adapter as
// found.
INSTANTIATE_TEST_SUITE_P(Masks, ConfigurationReply,
                         ::testing::Values(MaskCase{0x20, 0x04, 5, 11}, MaskCase{0x00, 0x00, 32, 41},
                                           MaskCase{0x61, 0x21, 6, 14}, MaskCase{0x01, 0x01, 0, 9},
                                           MaskCase{0x80, 0x40, 7, 15}, MaskCase{0x40, 0x08, 6, 12}));

// One way for the find-adapter call to fail after a board has answered. The fault function changes
// the board, the port driver's settings or both; uniqueIds lists the expected error log entries in
// order, and a null message skips the check of the debug output.
struct FindFailure {
    const char* name;
    void (*fault)(V640xConfig&, PortSettings&);
    std::vector<ULONG> uniqueIds;
    const char* message;  // level 1, after the primitive's own
};

class FindAdapterFailure : public V640xSystem, public ::testing::WithParamInterface<FindFailure> {};

TEST_P(FindAdapterFailure, TheCallFailsAndTheSearchGoesOnBehindThePort)
{
    const FindFailure& c = GetParam();
    V640xConfig config;
    PortSettings settings;
    // The fault has to be set before the board is added and the driver loaded, since the failure
    // happens during the load.
    c.fault(config, settings);
    addBoard(config);
    load(settings);
    const auto& calls = port->findAdapterCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, static_cast<ULONG>(SP_RETURN_ERROR));
    // An error on one port does not end the search: the again flag stays set, so that a further
    // board behind this port could still be found.
    EXPECT_EQ(calls[0].again, TRUE);
    EXPECT_EQ(calls[1].result, static_cast<ULONG>(SP_RETURN_NOT_FOUND));
    EXPECT_EQ(accesses(*port, "io:0x334"), 1u) << "the second call starts behind 0x330";
    EXPECT_EQ(uniqueIds(), c.uniqueIds);
    // About the adapter, not a request: no SRB, path 0, and target 0, since the adapter's own
    // id is not yet known (or, without uncached memory, the entry names none).
    for (const auto& entry : port->errorLog()) {
        EXPECT_FALSE(entry.hasSrb);
        EXPECT_EQ(entry.pathId, 0);
        EXPECT_EQ(entry.targetId, 0);
        EXPECT_EQ(entry.lun, 0);
        EXPECT_EQ(entry.errorCode, static_cast<ULONG>(SP_INTERNAL_ADAPTER_ERROR));
    }
    if (c.message != nullptr) {
        EXPECT_EQ(printed(c.message, 1), 1u);
    }
    EXPECT_EQ(port->adapterCount(), 0u);
}

// The reply bytes arrive as DMA channel, interrupt, SCSI id. Giving one byte therefore fails at
// the interrupt, and giving two fails at the id. These failures share the id 0x300, so the debug
// message is what tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Faults, FindAdapterFailure,
    ::testing::Values(FindFailure{"command_port_stuck",
                                  [](V640xConfig& c, PortSettings&) { c.faults.commandPortStuckBusy = true; },
                                  {0x400},
                                  "V640XFindAdapter: Get configuration data command failed\n"},
                      FindFailure{"no_dma_byte",
                                  [](V640xConfig& c, PortSettings&) { c.faults.noReplyByte = true; },
                                  {0x300},
                                  "V640XFindAdapter: Couldn't read dma channel\n"},
                      FindFailure{"no_irq_byte",
                                  [](V640xConfig& c, PortSettings&) { c.faults.replyBytesGiven = 1; },
                                  {0x300},
                                  "V640XFindAdapter: Couldn't read adapter irq\n"},
                      FindFailure{"no_id_byte",
                                  [](V640xConfig& c, PortSettings&) { c.faults.replyBytesGiven = 2; },
                                  {0x300},
                                  "V640XFindAdapter: Couldn't read adapter SCSI id\n"},
                      FindFailure{"no_uncached_memory",
                                  [](V640xConfig&, PortSettings& s) { s.uncachedExtensionFails = true; },
                                  {0x60000},
                                  nullptr},
                      // The area crosses into a page that is not its physical neighbour: the adapter could
                      // not read its entries as one run.
                      FindFailure{"mailboxes_not_one_physical_run",
                                  [](V640xConfig&, PortSettings& s) {
                                      s.extensionPlacement = sim::Placement::Scattered;
                                      // Offset 4076 leaves 20 bytes in a 4096-byte page. The four
                                      // incoming entries of five bytes take that much by
                                      // themselves, so with the address field the area has to run
                                      // into the next page.
                                      s.uncachedOffsetInPage = 4076;
                                  },
                                  {0x60000},
                                  nullptr}),
    [](const ::testing::TestParamInfo<FindFailure>& info) { return std::string(info.param.name); });

TEST_F(Discovery, ACommandTimeOutLogsOnceAgainstTheAdapter)
{
    V640xConfig config;
    config.faults.commandPortStuckBusy = true;
    addBoard(config);
    load();
    // A single entry for the whole load: the caller that sees the command fail does not log it a
    // second time, and the search that follows adds nothing.
    ASSERT_EQ(port->errorLog().size(), 1u);
    const auto& entry = port->errorLog()[0];
    EXPECT_FALSE(entry.hasSrb);
    EXPECT_EQ(entry.pathId, 0);
    EXPECT_EQ(entry.lun, 0);
    EXPECT_EQ(entry.errorCode, static_cast<ULONG>(SP_INTERNAL_ADAPTER_ERROR));
    // This message comes from the routine that writes the command. The caller's own message is
    // checked by the command_port_stuck row above.
    EXPECT_EQ(printed("VOK640X:WriteCommandRegister:  Write command timed out\n", 1), 1u);
    // 5000 reads of a busy status with a stall after each, and the byte never written.
    EXPECT_EQ(accesses(*port, "io:0x330"), 1u + 5000u + 1u);  // probe, polls, soft reset
    // The stuck status is seen before the byte goes out, so the register behind the status port
    // must show no access at all.
    EXPECT_EQ(accesses(*port, "io:0x331"), 0u);
}

}  // namespace
}  // namespace v640x_test
