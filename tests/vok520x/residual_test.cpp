// The give-back after a block transfer that ended early: BLOCK_COUNT + 1 - n blocks when the
// board reports more blocks outstanding than the driver has left, never reaching back before
// where this block transfer's setup began (and so never into bytes an earlier data phase
// delivered, nor before the caller's buffer).
#include "fake_fixture.h"

using namespace vok520x;

namespace v520xtest {
namespace {

struct ResidualCase {
    const char* name;
    std::uint8_t blockCount;
    ULONG blocksNotMoved;  // n
    long setupBlock;  // pointer at the block setup, in blocks from the buffer start (may be before it)
    ULONG currentBlock;  // current pointer, in blocks from the buffer start
    ULONG givenBack;  // blocks
    std::size_t countReads;
};

void PrintTo(const ResidualCase& c, std::ostream* os) { *os << c.name; }

class AdjustResidualTest : public FakeBoardTest, public ::testing::WithParamInterface<ResidualCase> {};

TEST_P(AdjustResidualTest, GivesBackTheBoundedCountKeepingPointerPlusLengthConstant)
{
    const ResidualCase& c = GetParam();
    window.script(BLOCK_COUNT, {c.blockCount, c.blockCount});
    constexpr ULONG kLength = 64 * 128;
    PUCHAR buffer = nullptr;
    PUCHAR pointer = nullptr;
    ULONG length = 0;
    harness.run(
        [&](V520XDeviceExtension& ext, PSCSI_REQUEST_BLOCK srb) {
            V520XLuExtension lu{};
            buffer = static_cast<PUCHAR>(srb->DataBuffer);
            lu.Srb = srb;
            // The saved pointer is where the request's first data phase began: a give-back
            // bounded by it would reach into the blocks delivered before this setup.
            lu.SavedDataPointer = buffer;
            ext.BlockSetupPointer = buffer + c.setupBlock * 128;
            ext.ActiveLu = &lu;
            ext.CurrentDataPointer = buffer + c.currentBlock * 128;
            ext.CurrentDataLength = kLength - c.currentBlock * 128;
            AdjustResidual(&ext, c.blocksNotMoved);
            pointer = ext.CurrentDataPointer;
            length = ext.CurrentDataLength;
            ext.ActiveLu = nullptr;
        },
        false, {0x28, 0, 0, 0, 0, 0, 0, 0, 16, 0}, kLength);
    EXPECT_EQ(pointer, buffer + (c.currentBlock - c.givenBack) * 128);
    EXPECT_EQ(length, kLength - (c.currentBlock - c.givenBack) * 128);
    EXPECT_EQ(window.reads(BLOCK_COUNT), c.countReads);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdjustResidualTest,
                         ::testing::Values(ResidualCase{"CountEqualToBlocksLeft", 3, 3, 0, 8, 0, 1},
                                           ResidualCase{"CountBelowBlocksLeft", 1, 3, 0, 8, 0, 1},
                                           ResidualCase{"CountAboveBlocksLeft", 5, 3, 0, 8, 3, 2},
                                           ResidualCase{"GiveBackStopsWhereTheSetupBegan", 200, 1, 6, 8, 2, 2},
                                           ResidualCase{"ProgrammedCountAfterAnEarlierDataPhase", 4, 3, 4, 5, 1, 2},
                                           ResidualCase{"ProgrammedCountGivesBackNoMoreThanMoved", 10, 4, 2, 8, 6, 2},
                                           ResidualCase{"EightBitArithmetic", 255, 0, 0, 10, 0, 2},
                                           ResidualCase{"NeverBeforeTheBuffer", 100, 0, -8, 2, 2, 2}),
                         [](const ::testing::TestParamInfo<ResidualCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace v520xtest
