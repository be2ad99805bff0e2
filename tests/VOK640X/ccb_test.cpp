// The CCB and its scatter/gather list as the adapter reads them, inspected while the adapter
// holds the request (its firmware told to ignore the start command).
#include "v640x_fixture.h"

#include "VOK640X/v640x_registers.h"

namespace v640x_test {
namespace {

class Ccb : public V640xSystem {
protected:
    void SetUp() override
    {
        V640xConfig config;
        // With the start command ignored, the request stays outstanding and its CCB can be read as
        // the driver left it.
        config.faults.ignoreStart = true;
        addBoard(config);
        ASSERT_EQ(load(), 0u);
    }

    // Submits the request, lets the driver hand it over within a simulated millisecond, and
    // returns the CCB in place, not a copy. The id is kept in the fixture because the tests use it
    // to reach the matching SRB and its buffer.
    const VOK640X::V640XCcb& held(ClientRequest request)
    {
        id = submit(std::move(request));
        port->runFor(sim::kMillisecond);
        EXPECT_FALSE(port->completed(id));
        return ccb(id);
    }

    // The pointer must lie in the simulated machine's memory, because the result of the lookup is
    // dereferenced directly.
    std::uint32_t physicalOf(const void* host) { return *machine.physical().physicalOf(host); }

    std::size_t id = 0;
};

struct AddressCase {
    std::uint8_t target;
    std::uint8_t lun;
    ULONG flags;
    ULONG length;
    // Target in bits 7 to 5, direction in bits 4 (out) and 3 (in), LUN in bits 2 to 0. Target 6,
    // LUN 1, data in: 0xC0 + 0x08 + 0x01 = 0xC9.
    UCHAR targetLunDirection;
    UCHAR operationCode;
};

class CcbAddressing : public Ccb, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(CcbAddressing, TargetLunAndDirectionArePacked)
{
    const AddressCase& c = GetParam();
    ClientRequest r = inquiry(c.target, c.lun);
    r.srbFlags = c.flags;
    // Only the SRB's length changes. The CDB was already built by inquiry() and still asks for 36
    // bytes, which is why the CDB check below holds for each case.
    r.dataLength = c.length;
    const auto& ccb = held(r);
    EXPECT_EQ(ccb.TargetLunDirection, c.targetLunDirection);
    EXPECT_EQ(ccb.OperationCode, c.operationCode);
    EXPECT_EQ(ccb.Control, 1);
    EXPECT_EQ(ccb.CdbLength, 6);
    EXPECT_EQ(std::vector<UCHAR>(ccb.Cdb, ccb.Cdb + 6), (std::vector<UCHAR>{0x12, 0, 0, 0, 36, 0}));
    EXPECT_EQ(ccb.HostStatus, 0);
    EXPECT_EQ(ccb.TargetStatus, 0);
    EXPECT_EQ(std::vector<UCHAR>(ccb.Reserved1, ccb.Reserved1 + 5), std::vector<UCHAR>(5, 0));
    EXPECT_EQ(std::vector<UCHAR>(ccb.Reserved2, ccb.Reserved2 + 2), std::vector<UCHAR>(2, 0));
    // The braces copy the field into a temporary, so the macro's reference parameters bind to that
    // and not to the field itself.
    EXPECT_EQ(PSCSI_REQUEST_BLOCK{ccb.Srb}, &port->srb(id));
    EXPECT_EQ(PSCSI_REQUEST_BLOCK{ccb.AbortSrb}, nullptr);
    if (c.length == 0) {
        EXPECT_EQ(ULONG{ccb.DataLength}, 0u);
        EXPECT_EQ(ULONG{ccb.DataPointer}, 0u);
    } else {
        // DataLength counts the bytes of the list, not of the data: one entry of 8 bytes.
        // DataPointer is the physical address of the list inside this same CCB.
        EXPECT_EQ(ULONG{ccb.DataLength}, 8u);
        EXPECT_EQ(ULONG{ccb.DataPointer}, physicalOf(&ccb.Sdl[0]));
    }
}

// The third case sets both direction flags and gets only the out bit: 0x60 + 0x10 + 5 = 0x75. The
// fourth sets neither and gets no direction bit, yet still carries a list. In the last the length
// is 0, so the operation code drops to 0 while the in bit stays: 0x20 + 0x08 + 2 = 0x2A.
INSTANTIATE_TEST_SUITE_P(Fields, CcbAddressing,
                         ::testing::Values(AddressCase{6, 1, SRB_FLAGS_DATA_IN, 36, 0xC9, 2},
                                           AddressCase{7, 0, SRB_FLAGS_DATA_OUT, 36, 0xF0, 2},
                                           AddressCase{3, 5, SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT, 36, 0x75, 2},
                                           AddressCase{2, 0, 0, 36, 0x40, 2},
                                           AddressCase{1, 2, SRB_FLAGS_DATA_IN, 0, 0x2A, 0}));

TEST_F(Ccb, AScatteredBufferGivesOneEntryPerPhysicalPiece)
{
    ClientRequest r = read10(0, 0, 0, 128);  // 64 KB from the middle of a page
    r.bufferPlacement = sim::Placement::Scattered;
    r.bufferOffsetInPage = 0x600;
    const auto& ccb = held(r);
    EXPECT_EQ(ccb.OperationCode, 2);
    // Starting at 0x600, the first page gives 0xA00 bytes, fifteen full pages give 0xF000 and the
    // last page gives 0x600. That makes 17 entries and 0x10000 bytes.
    ASSERT_EQ(ULONG{ccb.DataLength}, 17u * 8u);
    const auto* buffer = static_cast<const std::uint8_t*>(port->srb(id).DataBuffer);
    std::uint32_t offset = 0;
    for (unsigned i = 0; i < 17; ++i) {
        EXPECT_EQ(ULONG{ccb.Sdl[i].Address}, physicalOf(buffer + offset)) << "entry " << i;
        EXPECT_EQ(ULONG{ccb.Sdl[i].Length}, i == 0 ? 0xA00u : i == 16 ? 0x600u : 0x1000u) << "entry " << i;
        // Advancing by the length found in the entry ties the checks together: a wrong length also
        // makes the next address fail.
        offset += ccb.Sdl[i].Length;
    }
    EXPECT_EQ(offset, 0x10000u);
}

// The 16 blocks are longer than a page but physically in one run, so a single entry covers them
// all. The operation code is the same as for a scattered buffer.
TEST_F(Ccb, AContiguousBufferStillGoesThroughTheList)
{
    const auto& ccb = held(read10(0, 0, 0, 16));
    EXPECT_EQ(ccb.OperationCode, 2);
    ASSERT_EQ(ULONG{ccb.DataLength}, 8u);
    EXPECT_EQ(ULONG{ccb.Sdl[0].Length}, 16u * kBlock);
    EXPECT_EQ(ULONG{ccb.Sdl[0].Address}, physicalOf(port->srb(id).DataBuffer));
}

// The format must take exactly one unsigned long, such as %lx; the text is cut at 79 characters.
std::string hex(const char* format, unsigned long value)
{
    char text[80];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST_F(Ccb, BuildingTheListTracesEachPieceAtLevelThree)
{
    ClientRequest r = read10(0, 0, 0, 8);  // 4 KB from the middle of a page: two pieces
    r.bufferPlacement = sim::Placement::Scattered;
    r.bufferOffsetInPage = 0x800;
    const auto& ccb = held(r);
    // Buffer and CCB addresses are known only once the request is submitted, so the expected lines
    // are put together afterwards.
    const auto* buffer = static_cast<const std::uint8_t*>(port->srb(id).DataBuffer);
    auto address = [](const void* p) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)); };
    const std::vector<std::string> expected = {
        "BuildCcb: Enter routine\n",
        "BuildSdl: Enter routine\n",
        hex("BuildSdl: Data buffer %lx\n", address(buffer)),
        hex("BuildSdl: Physical address %lx\n", physicalOf(buffer)),
        "BuildSdl: Data length 800\n",
        "BuildSdl: Bytes left 1000\n",
        hex("BuildSdl: Data buffer %lx\n", address(buffer + 0x800)),
        hex("BuildSdl: Physical address %lx\n", physicalOf(buffer + 0x800)),
        "BuildSdl: Data length 1000\n",  // the port driver's run, to the end of the page; trimmed to what is left
        "BuildSdl: Bytes left 800\n",
        "BuildSdl: SDL length is 16\n",
        hex("BuildSdl: SDL address is %lx\n", address(&ccb.Sdl[0])),
        hex("BuildSdl: CCB address is %lx\n", address(&ccb)),
    };
    const auto texts = debugTexts(3);
    // Messages printed before the first BuildCcb entry are skipped. From there the lines must
    // follow each other exactly, so one more message in between fails the test as surely as a
    // missing one.
    const auto first = std::find(texts.begin(), texts.end(), expected.front());
    ASSERT_NE(first, texts.end());
    // Keeps the slice below from running past the end when fewer lines were printed.
    ASSERT_GE(texts.end() - first, static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(expected.size())), expected);
}

// The list holds 19 entries and ends two bytes short of the end of the 195-byte extension:
// a twentieth entry would be written past it.
struct PiecesCase {
    unsigned blocks;  // read from offset 0x800 into a page, every page elsewhere
    unsigned pieces;
    bool carried;
};

class ScatterGatherLimit : public Ccb, public ::testing::WithParamInterface<PiecesCase> {};

// Starting at 0x800, a read of n blocks takes n / 8 + 1 pieces: half a page, full pages, half a
// page. 144 blocks are 0x12000 bytes, which is 0x800 + 17 * 0x1000 + 0x800, so 19 pieces; 152
// blocks need 20.
TEST_P(ScatterGatherLimit, NineteenPiecesFitAndTwentyAreRefused)
{
    const PiecesCase& c = GetParam();
    ClientRequest r = read10(0, 0, 0, c.blocks);
    r.bufferPlacement = sim::Placement::Scattered;
    r.bufferOffsetInPage = 0x800;
    id = submit(r);
    port->runFor(sim::kMillisecond);
    // A refusal has to leave no trace: the request completes as invalid, the four outgoing
    // mailboxes stay free and the logical unit remembers no SRB.
    if (!c.carried) {
        ASSERT_TRUE(port->completed(id));
        EXPECT_EQ(port->completion(id).srbStatus, SRB_STATUS_INVALID_REQUEST);
        EXPECT_EQ(printed("BuildSdl: Data buffer does not fit the scatter/gather list\n", 1), 1u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(extension().MailboxArea->Mbo[i].Code, 0) << "nothing handed out";
        EXPECT_EQ(luExtension(0)->Srb, nullptr);
        return;
    }
    ASSERT_FALSE(port->completed(id));
    // This local hides the fixture's held(), which is not used here because it expects the request
    // to stay outstanding.
    const auto& held = ccb(id);
    ASSERT_EQ(ULONG{held.DataLength}, c.pieces * 8u);
    const auto* buffer = static_cast<const std::uint8_t*>(port->srb(id).DataBuffer);
    ULONG total = 0;
    for (unsigned i = 0; i < c.pieces; ++i) {
        EXPECT_EQ(ULONG{held.Sdl[i].Address}, physicalOf(buffer + total)) << "entry " << i;
        total += held.Sdl[i].Length;
    }
    EXPECT_EQ(total, c.blocks * kBlock) << "the entries add up to the transfer";
    // The port driver reports a run up to the end of the page, 0x1000 bytes here, of which only
    // half belongs to the transfer.
    EXPECT_EQ(ULONG{held.Sdl[c.pieces - 1].Length}, 0x800u) << "the last piece is cut to the bytes left";
}

INSTANTIATE_TEST_SUITE_P(Pieces, ScatterGatherLimit,
                         ::testing::Values(PiecesCase{136, 18, true}, PiecesCase{144, 19, true},
                                           PiecesCase{152, 20, false}, PiecesCase{160, 21, false}),
                         [](const ::testing::TestParamInfo<PiecesCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the case reads "19_pieces".
                             return std::to_string(info.param.pieces) + "_pieces";
                         });

// The port driver hands out SRB extensions again without clearing them: every field the
// adapter reads must be written for each request, whatever an earlier one left.
struct DirtyCase {
    const char* name;
    ClientRequest request;
    UCHAR operationCode;
    UCHAR targetLunDirection;
    // Entries expected in the list; 0 means that length and pointer must both be written as zero.
    unsigned pieces;
};

class DirtyExtension : public Ccb, public ::testing::WithParamInterface<DirtyCase> {};

// Works in three steps: a refused request yields an extension, the test fills it with a marker
// byte, and the next request gets the same memory. A field that still shows the marker was not
// written by the driver.
TEST_P(DirtyExtension, EveryFieldTheAdapterReadsIsWritten)
{
    constexpr std::uint8_t kDirt = 0xA5;
    // A request refused at once (a 13-byte CDB) leaves its extension to the next one.
    ClientRequest refused = read10(0, 0, 0, 1);
    // The Cdb field holds 12 bytes, so 13 is the shortest length that cannot fit.
    refused.cdb.resize(13, 0);
    const auto first = submit(refused);
    port->runFor(sim::kMillisecond);
    ASSERT_EQ(port->completion(first).srbStatus, SRB_STATUS_INVALID_REQUEST);
    auto* extensionBytes = static_cast<std::uint8_t*>(port->srb(first).SrbExtension);
    std::fill(extensionBytes, extensionBytes + VOK640X::V640X_SRB_EXTENSION_SIZE, kDirt);

    const DirtyCase& c = GetParam();
    // The local variable is already in scope in its own initializer, so the method of that name
    // needs this->.
    const auto& held = this->held(c.request);
    // The whole test rests on this: with another extension, the checks below would say nothing
    // about leftovers. It therefore stops here.
    ASSERT_EQ(static_cast<const void*>(&held), extensionBytes) << "the stand-in hands the extension on";
    EXPECT_EQ(held.OperationCode, c.operationCode);
    EXPECT_EQ(held.TargetLunDirection, c.targetLunDirection);
    EXPECT_EQ(held.CdbLength, c.request.cdb.size());
    EXPECT_EQ(held.Control, 1);
    EXPECT_EQ(ULONG{held.DataLength}, c.pieces * 8u);
    EXPECT_EQ(ULONG{held.DataPointer}, c.pieces == 0 ? 0u : physicalOf(&held.Sdl[0]));
    EXPECT_EQ(std::vector<UCHAR>(held.Reserved1, held.Reserved1 + 5), std::vector<UCHAR>(5, 0));
    EXPECT_EQ(held.HostStatus, 0);
    EXPECT_EQ(held.TargetStatus, 0);
    EXPECT_EQ(std::vector<UCHAR>(held.Reserved2, held.Reserved2 + 2), std::vector<UCHAR>(2, 0));
    EXPECT_EQ(std::vector<UCHAR>(held.Cdb, held.Cdb + c.request.cdb.size()), c.request.cdb);
    EXPECT_EQ(PSCSI_REQUEST_BLOCK{held.Srb}, &port->srb(id));
    EXPECT_EQ(PSCSI_REQUEST_BLOCK{held.AbortSrb}, nullptr);
    // Lengths and addresses are only checked to have been filled in; their exact values are the
    // subject of the list tests above.
    for (unsigned i = 0; i < c.pieces; ++i) {
        EXPECT_NE(ULONG{held.Sdl[i].Length}, 0x0u);
        EXPECT_NE(ULONG{held.Sdl[i].Address}, 0xA5A5A5A5u);
    }
    // Bytes the CCB leaves alone keep what they held: CDB bytes behind CdbLength, unused
    // entries and the last two bytes of the extension.
    for (std::size_t i = c.request.cdb.size(); i < 12; ++i) EXPECT_EQ(held.Cdb[i], kDirt) << "Cdb[" << i << "]";
    // The 19 entries of 8 bytes start at byte 41 and end at 41 + 152 = 193, so these are the two
    // bytes behind the list.
    EXPECT_EQ(extensionBytes[193], kDirt);
    EXPECT_EQ(extensionBytes[194], kDirt);
}

ClientRequest twelveByteCdb()
{
    // inquiry() serves only for the target and LUN; the CDB, direction and length are replaced. A
    // CDB of twelve bytes fills the Cdb field, so in this case no marker bytes are left behind it.
    ClientRequest r = inquiry(3, 1);
    r.cdb = {0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};  // READ(12) of one block
    r.srbFlags = SRB_FLAGS_DATA_IN;
    r.dataLength = kBlock;
    return r;
}

ClientRequest scatteredWrite()
{
    // Eight blocks are 4 KB; from 0x800 into a page they split into two pieces of 0x800 bytes.
    ClientRequest r = write10(2, 0, 0, pattern(8 * kBlock, 3));
    r.bufferPlacement = sim::Placement::Scattered;
    r.bufferOffsetInPage = 0x800;
    return r;
}

// The requests are built before any fixture exists, so the helpers cannot use the machine or the
// port. The expected bytes follow the packing above: target 4 without data is 0x80, target 3, LUN
// 1 reading is 0x69, and target 2 writing is 0x50.
INSTANTIATE_TEST_SUITE_P(Requests, DirtyExtension,
                         ::testing::Values(DirtyCase{"no_data", testUnitReady(4), 0, 0x80, 0},
                                           DirtyCase{"cdb_of_twelve", twelveByteCdb(), 2, 0x69, 1},
                                           DirtyCase{"scattered_write", scatteredWrite(), 2, 0x50, 2}),
                         [](const ::testing::TestParamInfo<DirtyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace v640x_test
