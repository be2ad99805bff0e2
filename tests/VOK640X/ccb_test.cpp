// The CCB and its scatter/gather list as the adapter reads them, inspected while the adapter
// holds the request (its firmware told to ignore the start command).
#include "v640x_fixture.h"

namespace v640x_test {
namespace {

class Ccb : public V640xSystem {
protected:
    void SetUp() override
    {
        V640xConfig config;
        config.faults.ignoreStart = true;
        addBoard(config);
        ASSERT_EQ(load(), 0u);
    }

    const VOK640X::V640XCcb& held(ClientRequest request)
    {
        id = submit(std::move(request));
        port->runFor(sim::kMillisecond);
        EXPECT_FALSE(port->completed(id));
        return ccb(id);
    }

    std::uint32_t physicalOf(const void* host) { return *machine.physical().physicalOf(host); }

    std::size_t id = 0;
};

struct AddressCase {
    std::uint8_t target;
    std::uint8_t lun;
    ULONG flags;
    ULONG length;
    UCHAR targetLunDirection;
    UCHAR operationCode;
};

class CcbAddressing : public Ccb, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(CcbAddressing, TargetLunAndDirectionArePacked)
{
    const AddressCase& c = GetParam();
    ClientRequest r = inquiry(c.target, c.lun);
    r.srbFlags = c.flags;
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
    EXPECT_EQ(PSCSI_REQUEST_BLOCK{ccb.Srb}, &port->srb(id));
    EXPECT_EQ(PSCSI_REQUEST_BLOCK{ccb.AbortSrb}, nullptr);
    if (c.length == 0) {
        EXPECT_EQ(ULONG{ccb.DataLength}, 0u);
        EXPECT_EQ(ULONG{ccb.DataPointer}, 0u);
    } else {
        EXPECT_EQ(ULONG{ccb.DataLength}, 8u);
        EXPECT_EQ(ULONG{ccb.DataPointer}, physicalOf(&ccb.Sdl[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CcbAddressing,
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
    ASSERT_EQ(ULONG{ccb.DataLength}, 17u * 8u);
    const auto* buffer = static_cast<const std::uint8_t*>(port->srb(id).DataBuffer);
    std::uint32_t offset = 0;
    for (unsigned i = 0; i < 17; ++i) {
        EXPECT_EQ(ULONG{ccb.Sdl[i].Address}, physicalOf(buffer + offset)) << "entry " << i;
        EXPECT_EQ(ULONG{ccb.Sdl[i].Length}, i == 0 ? 0xA00u : i == 16 ? 0x600u : 0x1000u) << "entry " << i;
        offset += ccb.Sdl[i].Length;
    }
    EXPECT_EQ(offset, 0x10000u);
}

TEST_F(Ccb, AContiguousBufferStillGoesThroughTheList)
{
    const auto& ccb = held(read10(0, 0, 0, 16));
    EXPECT_EQ(ccb.OperationCode, 2);
    ASSERT_EQ(ULONG{ccb.DataLength}, 8u);
    EXPECT_EQ(ULONG{ccb.Sdl[0].Length}, 16u * kBlock);
    EXPECT_EQ(ULONG{ccb.Sdl[0].Address}, physicalOf(port->srb(id).DataBuffer));
}

TEST_F(Ccb, NineteenPiecesFillTheListToTheEndOfTheExtension)
{
    ClientRequest r = read10(0, 0, 0, 144);  // 72 KB from mid-page: 19 pieces
    r.bufferPlacement = sim::Placement::Scattered;
    r.bufferOffsetInPage = 0x800;
    const auto& ccb = held(r);
    EXPECT_EQ(ULONG{ccb.DataLength}, 19u * 8u);
    EXPECT_EQ(ULONG{ccb.Sdl[18].Length}, 0x800u);
    EXPECT_EQ(ULONG{ccb.Sdl[18].Address}, physicalOf(static_cast<const std::uint8_t*>(port->srb(id).DataBuffer) + 0x12000 - 0x800));
}

}  // namespace
}  // namespace v640x_test
