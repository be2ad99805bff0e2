// Adapter discovery through the real boards and the stand-in's find-adapter loop.
#include "rig.h"

#include "vok520x/vok520x.h"

#include <gtest/gtest.h>

#include <cstdio>

using sim::boards::V520xBoardConfig;
using namespace vok520x;

namespace v520xtest {
namespace {

constexpr std::uint32_t kAddresses[] = {0xC8000, 0xCC000, 0xD8000, 0xDC000};

// Must match the driver's text to the last character, the trailing comma and space included, since
// probes() compares whole strings. Index 2 gives "baseAddresses[2] = d8000, ", in lower-case hex.
// The index is not checked and must be below 4.
std::string probeLine(unsigned index)
{
    char text[80];
    std::snprintf(text, sizeof text, "\n VOK520x FindAdapter: baseAddresses[%x] = %x, ", index, kAddresses[index]);
    return text;
}

// The second half of the printed line, which the driver logs as a debug text of its own; probes()
// therefore looks for it in the entry right after the probe line.
std::string foundSoFar(unsigned count)
{
    char text[40];
    std::snprintf(text, sizeof text, "%x adapters found so far.\n", count);
    return text;
}

// The probe lines of the debug log, as "index:count" pairs.
std::vector<std::string> probes(const Rig& rig)
{
    std::vector<std::string> found;
    const auto texts = rig.debugTexts();
    // Written as i + 1 < size() so that texts[i + 1] stays in range and an empty log ends the loop
    // at once; size() - 1 would wrap round on an empty vector.
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        for (unsigned index = 0; index < 4; ++index) {
            if (texts[i] != probeLine(index)) continue;
            // Four windows can yield at most four adapters, so counts 0 to 4 cover every case. A
            // probe line followed by any other text adds no pair, which shows up as a shorter list
            // in the comparing test.
            for (unsigned count = 0; count < 5; ++count) {
                if (texts[i + 1] == foundSoFar(count))
                    found.push_back(std::to_string(index) + ":" + std::to_string(count));
            }
        }
    }
    return found;
}

std::size_t mappingLines(const Rig& rig)
{
    std::size_t n = 0;
    // rfind with position 0 can match only at the start of the text, so this is a prefix test and
    // the address that follows does not matter.
    for (const std::string& t : rig.debugTexts()) n += t.rfind("MmMapIoSpace address = ", 0) == 0 ? 1 : 0;
    return n;
}

// Looks straight into the driver's own per-adapter state. The pointer is dereferenced unchecked,
// so callers first assert that the adapter was found.
const V520XDeviceExtension& extension(Rig& rig, std::size_t adapter)
{
    return *static_cast<const V520XDeviceExtension*>(rig.port().deviceExtension(adapter));
}

// Leaves every other setting at the board model's default; tests that need other jumpers or ROM
// bytes change the returned copy before adding it.
V520xBoardConfig boardAt(unsigned kind, std::uint32_t address)
{
    V520xBoardConfig config;
    config.kind = kind;
    config.windowAddress = address;
    return config;
}

struct PlacementCase {
    unsigned kind;
    // Position in kAddresses, and so also the index expected in the probe lines.
    unsigned index;
    bool accepted;
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, BoardIsFoundAtItsWindowAndConfiguredFromItsJumpers)
{
    const PlacementCase& c = GetParam();
    Rig rig;
    auto& board = rig.addBoard(boardAt(c.kind, kAddresses[c.index]));
    rig.load();
    // An ASSERT, not an EXPECT: the code below reads the extension and configuration of adapter 0,
    // which do not exist if nothing was found.
    ASSERT_EQ(rig.port().adapterCount(), c.accepted ? 1u : 0u);
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
    if (!c.accepted) {
        EXPECT_EQ(probes(rig), (std::vector<std::string>{"0:0", "1:0", "2:0", "3:0"}));
        // The records outlive the mappings themselves, so a refused board leaves four of them, one
        // per window, each marked as no longer alive.
        EXPECT_EQ(rig.port().mappings().size(), 4u);
        for (const sim::port::MappingRecord& m : rig.port().mappings())
            EXPECT_FALSE(m.alive) << "probe windows are released";
        return;
    }
    const V520XDeviceExtension& ext = extension(rig, 0);
    EXPECT_EQ(ext.BoardType, c.kind);
    // The bit is 1 shifted by the initiator id: the default id 7, checked below, gives 0x80.
    EXPECT_EQ(ext.InitiatorIdBit, 0x80);
    EXPECT_EQ(ext.MultipleAdapters, 0);
    const PORT_CONFIGURATION_INFORMATION& config = rig.port().configuration(0);
    EXPECT_EQ(config.BusInterruptLevel, board.interruptLevel());
    EXPECT_EQ(config.InitiatorBusId[0], 7);
    const ACCESS_RANGE& range = (*config.AccessRanges)[0];
    EXPECT_EQ(range.RangeStart.u.LowPart, kAddresses[c.index]);
    // The window is 16 KB, so one at 0xC8000 ends at 0xCBFFF, just below the next table address
    // 0xCC000.
    EXPECT_EQ(range.RangeLength, 0x4000u);
    EXPECT_TRUE(range.RangeInMemory);
    EXPECT_EQ(config.MaximumTransferLength, 0x10000u);
    EXPECT_EQ(config.NumberOfBuses, 1);
    EXPECT_FALSE(config.ScatterGather);
    EXPECT_FALSE(config.Master);
    // Every probe before the board, the board, and on the next call whatever is left.
    std::vector<std::string> expected;
    // The search goes on after the board with the count raised by one. For index 1 the list is
    // "0:0", "1:0", "2:1", "3:1": the board's own probe line still says 0 because it is printed
    // before the board is recognised.
    for (unsigned i = 0; i <= c.index; ++i) expected.push_back(std::to_string(i) + ":0");
    for (unsigned i = c.index + 1; i < 4; ++i) expected.push_back(std::to_string(i) + ":1");
    EXPECT_EQ(probes(rig), expected);
    char irq[32];
    std::snprintf(irq, sizeof irq, "Initiator IRQ = %u ", board.interruptLevel());
    const auto texts = rig.debugTexts();
    // The whole text is compared, trailing space included, and it must appear exactly once even
    // though the driver is called again for the windows that are left.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(irq)), 1);
}

// Sixteen cases, four kinds in four windows. Kinds 1 to 3 are accepted anywhere, kind 4 only at
// index 2, which is 0xD8000, so three of the sixteen expect no adapter.
std::vector<PlacementCase> placements()
{
    std::vector<PlacementCase> cases;
    for (unsigned kind = 1; kind <= 4; ++kind) {
        for (unsigned index = 0; index < 4; ++index) cases.push_back({kind, index, kind != 4 || index == 2});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(KindsAndWindows, PlacementTest, ::testing::ValuesIn(placements()),
                         [](const ::testing::TestParamInfo<PlacementCase>& info) {
                             return "Kind" + std::to_string(info.param.kind) + "At" + std::to_string(info.param.index);
                         });

struct JumperCase {
    unsigned kind;
    // What a setting means depends on the kind: select 3 is level 3 on kind 1 but level 15 on kind
    // 3.
    unsigned select;  // the interrupt jumpers
    ULONG level;  // what the driver must report
};

class InterruptJumperTest : public ::testing::TestWithParam<JumperCase> {};

// The levels written out here rather than taken from the board model, so that the driver's
// own table is what is checked.
TEST_P(InterruptJumperTest, JumpersGiveTheInterruptLevel)
{
    const JumperCase& c = GetParam();
    Rig rig;
    // Kind 4 is accepted only at 0xD8000; in any other window there would be no adapter whose
    // level could be read.
    V520xBoardConfig config = boardAt(c.kind, c.kind == 4 ? 0xD8000 : 0xC8000);
    config.interruptSelect = c.select;
    rig.addBoard(config);
    rig.load();
    ASSERT_EQ(rig.port().adapterCount(), 1u);
    EXPECT_EQ(rig.port().configuration(0).BusInterruptLevel, c.level);
}

// Kinds 2 and 3 need a translation (0 to 10, 1 to 11, 2 to 12, 3 to 15), while the samples for
// kinds 1 and 4 give the jumper value itself as the level.
INSTANTIATE_TEST_SUITE_P(Jumpers, InterruptJumperTest,
                         ::testing::Values(JumperCase{2, 0, 10}, JumperCase{2, 1, 11}, JumperCase{3, 2, 12},
                                           JumperCase{3, 3, 15}, JumperCase{1, 3, 3}, JumperCase{4, 7, 7}),
                         [](const ::testing::TestParamInfo<JumperCase>& info) {
                             return "Kind" + std::to_string(info.param.kind) + "Select" +
                                    std::to_string(info.param.select);
                         });

// What the port driver is told of this driver: data buffers reached by their virtual
// addresses, no sense data fetched, and one request per unit, which is all the unit's
// extension has room for.
TEST(DiscoveryTest, RegistrationAsksForMappedBuffersAndOneRequestPerUnit)
{
    Rig rig;
    rig.addBoard(boardAt(1, kAddresses[0]));
    rig.load();
    ASSERT_EQ(rig.port().adapterCount(), 1u);
    const PORT_CONFIGURATION_INFORMATION& config = rig.port().configuration(0);
    EXPECT_EQ(config.MapBuffers, TRUE);
    EXPECT_EQ(config.NeedPhysicalAddresses, FALSE);
    EXPECT_EQ(config.AutoRequestSense, FALSE);
    EXPECT_EQ(config.MultipleRequestPerLu, FALSE);
    EXPECT_EQ(config.TaggedQueuing, FALSE);
    EXPECT_EQ(config.NumberOfAccessRanges, 1u);
    EXPECT_EQ(config.AdapterInterfaceType, Isa);
}

TEST(DiscoveryTest, NoBoardAnywhereProbesTheFourWindowsOnceAndFindsNothing)
{
    Rig rig;
    rig.load();
    EXPECT_EQ(rig.port().adapterCount(), 0u);
    ASSERT_EQ(rig.port().findAdapterCalls().size(), 1u);
    EXPECT_EQ(rig.port().findAdapterCalls()[0].result, static_cast<ULONG>(SP_RETURN_NOT_FOUND));
    // The driver asks to be called again even though it found nothing, yet only one call is
    // recorded: the not-found result is what ends the loop.
    EXPECT_TRUE(rig.port().findAdapterCalls()[0].again);
    EXPECT_EQ(probes(rig), (std::vector<std::string>{"0:0", "1:0", "2:0", "3:0"}));
    EXPECT_EQ(mappingLines(rig), 4u);
}

TEST(DiscoveryTest, FourBoardsAreAllFoundAndAllKnowThereAreSeveral)
{
    Rig rig;
    rig.addBoard(boardAt(1, 0xC8000), 0);
    rig.addBoard(boardAt(2, 0xCC000), 1);
    rig.addBoard(boardAt(4, 0xD8000), 2);
    rig.addBoard(boardAt(3, 0xDC000), 3);
    rig.load();
    ASSERT_EQ(rig.port().adapterCount(), 4u);
    // Adapters are numbered in the order their windows are probed, so kind 4 at 0xD8000 comes
    // before kind 3 at 0xDC000.
    const UCHAR kinds[] = {1, 2, 4, 3};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(extension(rig, i).BoardType, kinds[i]);
        // Adapter 0 is found while the count is still 0, so its flag cannot be settled in its own
        // call; it has to be set once a later board turns up. A lone board keeps 0, as
        // PlacementTest checks.
        EXPECT_EQ(extension(rig, i).MultipleAdapters, 1) << "adapter " << i;
    }
    // After the fourth board the search stops without probing.
    EXPECT_EQ(probes(rig), (std::vector<std::string>{"0:0", "1:1", "2:2", "3:3"}));
    // Four calls that each find a board and a fifth that finds none. The fifth adds no pair to the
    // list above.
    EXPECT_EQ(rig.port().findAdapterCalls().size(), 5u);
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

struct SignatureCase {
    const char* name;
    std::uint8_t family, variant;
    std::string model;
    UCHAR kind;  // 0: not accepted
};

// GoogleTest picks this up by argument-dependent lookup and prints the case's name in failure
// messages instead of a dump of the struct.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class SignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureTest, RomBytesDecideTheKind)
{
    const SignatureCase& c = GetParam();
    Rig rig;
    // The board starts as kind 1 and then has its ROM bytes replaced, so a result of 2 or 3 can
    // only come from those bytes and not from the configured kind.
    V520xBoardConfig config = boardAt(1, 0xCC000);
    config.family = c.family;
    config.variant = c.variant;
    config.model = c.model;
    rig.addBoard(config);
    rig.load();
    ASSERT_EQ(rig.port().adapterCount(), c.kind != 0 ? 1u : 0u);
    if (c.kind != 0) {
        EXPECT_EQ(extension(rig, 0).BoardType, c.kind);
    }
}

// Letter case matters differently by position: family 'g' passes as 'G' does, and variant 'h'
// gives kind 3, but variant 's' is refused where 'S' gives kind 1. Family 'b' gives kind 2 even
// with variant 'Q'. The last row, all 0xFF at 0xCC000, shows that a board without ROM is not
// recognised outside its one window.
INSTANTIATE_TEST_SUITE_P(
    Letters, SignatureTest,
    ::testing::Values(SignatureCase{"LowerGWithS", 'g', 'S', "51-3", 1},
                      SignatureCase{"LowerSRefused", 'G', 's', "51-3", 0}, SignatureCase{"LowerB", 'b', 'Q', "51-3", 2},
                      SignatureCase{"LowerH", 'G', 'h', "51-3", 3}, SignatureCase{"OtherVariant", 'G', 'X', "51-3", 0},
                      SignatureCase{"OtherModel", 'G', 'H', "51-4", 0},
                      SignatureCase{"OtherFamily", 'A', 'S', "51-3", 0},
                      SignatureCase{"RomlessAwayFromD8000", 0xFF, 0xFF, "51-3", 0}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

TEST(DiscoveryTest, SuppliedInterruptLevelAndInitiatorIdAreKept)
{
    sim::port::PortSettings settings;
    sim::port::SuppliedConfiguration supplied;
    supplied.busInterruptLevel = 9;
    supplied.initiatorBusId = 3;
    settings.supplied = {supplied};
    Rig rig(settings);
    rig.addBoard(boardAt(1, 0xC8000));
    rig.load();
    ASSERT_EQ(rig.port().adapterCount(), 1u);
    EXPECT_EQ(rig.port().configuration(0).BusInterruptLevel, 9u);
    EXPECT_EQ(rig.port().configuration(0).InitiatorBusId[0], 3);
    // 1 shifted by the supplied id 3 is 0x08, so the extension follows the supplied id and not the
    // default 7.
    EXPECT_EQ(extension(rig, 0).InitiatorIdBit, 0x08);
    const auto texts = rig.debugTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Initiator IRQ = 9 "), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Initiator ID set to 3 "), texts.end());
}

TEST(DiscoveryTest, JumperedIdBecomesTheInitiatorId)
{
    Rig rig;
    V520xBoardConfig config = boardAt(2, 0xC8000);
    // No id is supplied here, so the jumpers alone must carry 3 into both the configuration and
    // the id bit.
    config.scsiId = 3;
    rig.addBoard(config);
    rig.load();
    ASSERT_EQ(rig.port().adapterCount(), 1u);
    EXPECT_EQ(rig.port().configuration(0).InitiatorBusId[0], 3);
    EXPECT_EQ(extension(rig, 0).InitiatorIdBit, 0x08);
}

struct SuppliedIdCase {
    UCHAR supplied;
    UCHAR initiatorId;
    UCHAR idBit;
};

class SuppliedIdTest : public ::testing::TestWithParam<SuppliedIdCase> {};

// An id the bus cannot carry (8 and up; 0xFF is "not given") is no id: the jumpers decide, as
// when none is given. Shifting by it would give no id bit at all, or an undefined shift.
TEST_P(SuppliedIdTest, OnlyAnIdTheBusCanCarryReplacesTheJumperedOne)
{
    sim::port::PortSettings settings;
    sim::port::SuppliedConfiguration supplied;
    supplied.initiatorBusId = GetParam().supplied;
    settings.supplied = {supplied};
    Rig rig(settings);
    V520xBoardConfig config = boardAt(1, 0xC8000);
    // Neither the default 7 nor any id supplied in the cases below, so a reported 6 can only have
    // come from the jumpers.
    config.scsiId = 6;
    rig.addBoard(config);
    // The disk sits at id 1, clear of the initiator ids 0, 6 and 7 used by the cases, so the
    // closing request never has host and target sharing an id.
    rig.addDisk(1);
    rig.load();
    ASSERT_EQ(rig.port().adapterCount(), 1u);
    // The cast makes this a comparison of unsigned bytes; a signed char holding 0xFF would
    // otherwise compare as -1.
    EXPECT_EQ(static_cast<UCHAR>(rig.port().configuration(0).InitiatorBusId[0]), GetParam().initiatorId);
    EXPECT_EQ(extension(rig, 0).InitiatorIdBit, GetParam().idBit);
    EXPECT_EQ(rig.execute(noData(cdb::testUnitReady(), 1)).srbStatus, SRB_STATUS_SUCCESS) << "arbitrates with that id";
}

// 0 and 7 are the ends of the usable range. 8 is the first id whose bit, 0x100, no longer fits in
// a byte, and 31 and 32 lie on either side of the width of a 32-bit shift. Every refused id falls
// back to 6, which gives 0x40.
INSTANTIATE_TEST_SUITE_P(Ids, SuppliedIdTest,
                         ::testing::Values(SuppliedIdCase{0, 0, 0x01}, SuppliedIdCase{7, 7, 0x80},
                                           SuppliedIdCase{8, 6, 0x40}, SuppliedIdCase{31, 6, 0x40},
                                           SuppliedIdCase{32, 6, 0x40}, SuppliedIdCase{0xFE, 6, 0x40},
                                           SuppliedIdCase{0xFF, 6, 0x40}));

ACCESS_RANGE range(std::uint32_t start, std::uint32_t length, bool memory)
{
    // Zero-initialised so that the high half of the start address and any other member not set
    // below are 0.
    ACCESS_RANGE r{};
    r.RangeStart.u.LowPart = start;
    r.RangeLength = length;
    r.RangeInMemory = memory ? TRUE : FALSE;
    return r;
}

TEST(DiscoveryTest, SuppliedRangeIsMappedOnEveryProbeWhileTheTableDecidesTheRomlessBoard)
{
    sim::port::PortSettings settings;
    sim::port::SuppliedConfiguration supplied;
    supplied.accessRange = range(0xD8000, 0x4000, true);
    settings.supplied = {supplied};
    Rig rig(settings);
    rig.addBoard(boardAt(4, 0xD8000));
    rig.load();
    ASSERT_EQ(rig.port().adapterCount(), 1u);
    EXPECT_EQ(extension(rig, 0).BoardType, 4);
    for (const sim::port::MappingRecord& m : rig.port().mappings()) {
        // Only the first find-adapter call is held to the supplied address; mappings made by later
        // calls are left out of the check.
        if (m.findCall == 0) {
            EXPECT_EQ(m.physicalBase, 0xD8000u);
        }
    }
    // Every probe maps the supplied 0xD8000, but a board without ROM is accepted only when the
    // table entry is 0xD8000 too. That is index 2, hence three mappings in the first call.
    EXPECT_EQ(rig.port().findAdapterCalls()[0].mappingsMade, 3u)
        << "rejected at 0xC8000 and 0xCC000 although the board is there";
    // The supplied range stands as it came and the transfer limits are left to the port driver.
    const PORT_CONFIGURATION_INFORMATION& config = rig.port().configuration(0);
    EXPECT_EQ((*config.AccessRanges)[0].RangeStart.u.LowPart, 0xD8000u);
    // Without a supplied range the driver sets 0x10000 here and one bus below, as PlacementTest
    // checks; with one, both fields keep the values they came with.
    EXPECT_EQ(config.MaximumTransferLength, 0xFFFFFFFFu);
    EXPECT_EQ(config.NumberOfBuses, 0);
}

class UnusableRangeTest : public ::testing::TestWithParam<ACCESS_RANGE> {};

TEST_P(UnusableRangeTest, IsRefusedWithoutMappingAnything)
{
    sim::port::PortSettings settings;
    sim::port::SuppliedConfiguration supplied;
    supplied.accessRange = GetParam();
    settings.supplied = {supplied};
    Rig rig(settings);
    // A board that would be found without the supplied range, so the missing adapter is due to the
    // range alone.
    rig.addBoard(boardAt(1, 0xC8000));
    rig.load();
    EXPECT_EQ(rig.port().adapterCount(), 0u);
    EXPECT_TRUE(rig.port().mappings().empty());
    EXPECT_EQ(mappingLines(rig), 0u);
    // The driver still walks the table and prints a line for each window; the range is turned down
    // each time before anything is mapped.
    EXPECT_EQ(probes(rig), (std::vector<std::string>{"0:0", "1:0", "2:0", "3:0"}));
}

// The first range has the right size but is not memory. The second is one byte short: 0x3A09 bytes
// end at offset 0x3A08, and the driver uses a register at offset 0x3A09. The third is a four-byte
// range outside memory.
INSTANTIATE_TEST_SUITE_P(Ranges, UnusableRangeTest,
                         ::testing::Values(range(0xC8000, 0x4000, false), range(0xC8000, 0x3A09, true),
                                           range(0x330, 4, false)));

}  // namespace
}  // namespace v520xtest
