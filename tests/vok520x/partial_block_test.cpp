// Block reads and writes that the target breaks off inside a 128-byte block, under each of the
// ways the board may treat the bytes of that block: the request either ends with exactly the
// target's data (read: the disk's bytes in the buffer; write: the buffer's bytes on the disk,
// in order) or fails as a data phase the driver cannot follow, with its log entry and a bus
// reset. Never success with other data.
#include "rig.h"

#include "vok520x/vok520x.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using sim::boards::PartialBlock;
using namespace vok520x;

namespace v520xtest {
namespace {

const char* nameOf(PartialBlock kept)
{
    switch (kept) {
    case PartialBlock::Dropped: return "Dropped";
    case PartialBlock::Held: return "Held";
    case PartialBlock::HandedOver: return "HandedOver";
    }
    return "?";
}

struct Life {
    unsigned kind = 1;
    PartialBlock kept = PartialBlock::Dropped;
    std::uint32_t readChunk = 0, writeChunk = 0;  // the target disconnects after each chunk (0: never)
    bool restorePointersOnReselect = false;
};

std::string describe(const Life& life)
{
    std::ostringstream text;
    text << "kind " << life.kind << ", partial block " << nameOf(life.kept) << ", read chunks " << life.readChunk
         << ", write chunks " << life.writeChunk
         << (life.restorePointersOnReselect ? ", RESTORE POINTERS on reselection" : "");
    return text.str();
}

// One board with a disk at target 0 that disconnects after every chunk of data it moves.
class PartialBlockRig {
public:
    explicit PartialBlockRig(const Life& life)
    {
        sim::boards::V520xBoardConfig board = boardOfKind(life.kind);
        board.partialBlock = life.kept;
        rig.addBoard(board);
        sim::scsi::TargetOptions options;
        options.disconnectEveryBytes = life.readChunk;
        options.writeDisconnectEveryBytes = life.writeChunk;
        options.restorePointersOnReselect = life.restorePointersOnReselect;
        target = &rig.addDisk(0, 0, 0, options);
        rig.load();
        // Known as a disk, so that it may disconnect; the power-on unit attention taken.
        rig.inquire(0);
        rig.execute(noData(cdb::testUnitReady()));
    }

    enum class Outcome : std::uint8_t { ExactData, Failed };

    // A READ(10) or WRITE(10) of `blocks` disk blocks at `lba`, judged as the file header says.
    // Returns the outcome; a request that ends any other way fails the test.
    Outcome transfer(bool write, std::uint32_t lba, std::uint16_t blocks, std::uint32_t seed)
    {
        const std::size_t logBefore = rig.port().errorLog().size();
        const unsigned resetsBefore = target->stats().busResets;
        const std::uint32_t bytes = blocks * 512u;
        Bytes written;
        const Bytes before = rig.diskBytes(0, lba, blocks);
        const sim::port::Completion* done = nullptr;
        if (write) {
            written = pattern(bytes, seed);
            done = &rig.execute(dataOut(cdb::write10(lba, blocks), written));
        } else {
            done = &rig.execute(dataIn(cdb::read10(lba, blocks), bytes));
        }
        const UCHAR status = done->srbStatus;
        if (status == SRB_STATUS_SUCCESS) {
            if (write) {
                EXPECT_EQ(rig.diskBytes(0, lba, blocks), written) << "the target took other bytes than the buffer's";
            } else {
                EXPECT_EQ(done->data, before) << "the read's buffer holds other bytes than the disk's";
            }
            EXPECT_EQ(rig.port().errorLog().size(), logBefore);
            return Outcome::ExactData;
        }
        EXPECT_EQ(status, SRB_STATUS_PHASE_SEQUENCE_FAILURE);
        EXPECT_EQ(rig.port().errorLog().size(), logBefore + 1);
        if (rig.port().errorLog().size() == logBefore + 1) {
            EXPECT_EQ(rig.port().errorLog().back().uniqueId,
                      write ? UNIQUE_ID_DATA_OUT_FAILED : UNIQUE_ID_DATA_IN_FAILED);
        }
        EXPECT_EQ(target->stats().busResets, resetsBefore + 1);
        // The disk reports the reset once.
        rig.execute(noData(cdb::testUnitReady()));
        return Outcome::Failed;
    }

    Rig rig;
    sim::scsi::ScsiTargetDevice* target = nullptr;
};

struct PieceCase {
    unsigned kind;
    PartialBlock kept;
    bool write;
    std::uint32_t chunk;
};

void PrintTo(const PieceCase& c, std::ostream* os)
{
    *os << "kind" << c.kind << nameOf(c.kept) << (c.write ? "Write" : "Read") << c.chunk;
}

class PartialBlockTest : public ::testing::TestWithParam<PieceCase> {};

// Pieces that end inside a block fail the request; pieces of whole blocks go through with the
// data exact.
TEST_P(PartialBlockTest, PiecesEndingInsideABlockFailAndWholeBlocksGoThroughExactly)
{
    const PieceCase& c = GetParam();
    Life life;
    life.kind = c.kind;
    life.kept = c.kept;
    (c.write ? life.writeChunk : life.readChunk) = c.chunk;
    PartialBlockRig rig(life);
    const unsigned disconnectsBefore = rig.target->stats().disconnects;
    const auto outcome = rig.transfer(c.write, 40, 8, c.chunk);
    EXPECT_GT(rig.target->stats().disconnects, disconnectsBefore) << "the target did break the transfer off";
    EXPECT_EQ(outcome, c.chunk % 128 == 0 ? PartialBlockRig::Outcome::ExactData : PartialBlockRig::Outcome::Failed);
    EXPECT_TRUE(rig.rig.port().violations().empty()) << rig.rig.violationsText();
}

std::vector<PieceCase> pieceCases()
{
    std::vector<PieceCase> cases;
    for (PartialBlock kept : {PartialBlock::Dropped, PartialBlock::Held, PartialBlock::HandedOver}) {
        for (bool write : {false, true}) {
            cases.push_back({1, kept, write, 100});
            cases.push_back({3, kept, write, 1000});
            cases.push_back({2, kept, write, 1920});
        }
    }
    cases.push_back({4, PartialBlock::Dropped, false, 640});
    cases.push_back({3, PartialBlock::Held, true, 1536});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pieces, PartialBlockTest, ::testing::ValuesIn(pieceCases()),
                         [](const ::testing::TestParamInfo<PieceCase>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// Random lives: board kinds, what the board keeps, targets that disconnect after pieces of
// any size in reads, writes or both, and a run of reads and writes of random places and
// lengths. Every request ends with the exact data or on the failure path.
TEST(PartialBlockLives, NoRequestEndsInSuccessWithOtherDataThanTheTargets)
{
    constexpr unsigned kLives = 60;
    constexpr std::uint32_t kPieces[] = {0, 100, 128, 200, 384, 500, 512, 1000, 1024, 1300};
    std::mt19937 random(19);
    unsigned exact = 0, failed = 0;
    for (unsigned i = 0; i < kLives; ++i) {
        Life life;
        life.kind = 1 + random() % 4;
        life.kept = static_cast<PartialBlock>(random() % 3);
        life.readChunk = kPieces[random() % std::size(kPieces)];
        life.writeChunk = kPieces[random() % std::size(kPieces)];
        life.restorePointersOnReselect = random() % 4 == 0;
        SCOPED_TRACE("life " + std::to_string(i) + ": " + describe(life));
        PartialBlockRig rig(life);
        for (unsigned request = 0; request < 4; ++request) {
            const bool write = random() % 2 == 0;
            const std::uint16_t blocks = static_cast<std::uint16_t>(1 + random() % 24);
            const std::uint32_t lba = random() % (Rig::kDiskBlocks - blocks);
            const auto outcome = rig.transfer(write, lba, blocks, random());
            (outcome == PartialBlockRig::Outcome::ExactData ? exact : failed) += 1;
        }
        EXPECT_TRUE(rig.rig.port().violations().empty()) << rig.rig.violationsText();
    }
    // Both ends were reached: lives that ran clean, and lives whose pieces broke blocks.
    EXPECT_GT(exact, 0u);
    EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace v520xtest
