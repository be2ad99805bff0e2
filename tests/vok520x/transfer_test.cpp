// Requests end to end on every board kind: the driver, the stand-in, the board model, the
// signal-level bus and disks and tapes behind image files.
#include "rig.h"

#include "vok520x/vok520x.h"

#include <gtest/gtest.h>

#include <functional>

using sim::boards::V520xBoardConfig;
using namespace vok520x;

namespace v520xtest {
namespace {

// Sends SCSI commands through the loaded driver to simulated disks and a tape and compares the
// returned data and the image contents byte for byte. A test adds boards and targets to a Rig,
// loads the driver, sends an INQUIRY so that the unit's type is known, and then runs the commands
// of interest. The targets' disconnect and reselection counters show how a transfer travelled, and
// the port's violation list shows whether the driver kept the port's rules. The fixture repeats
// its tests on board kinds 1 to 4; the other tests pick the kind they need.
std::uint32_t be32(const Bytes& b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

class KindTest : public ::testing::TestWithParam<unsigned> {
protected:
    Rig rig;

    // Board and disk are attached before load(), because the driver finds its hardware while
    // loading. A failed ASSERT here makes gtest skip the test body, so no test runs without its
    // adapter.
    void SetUp() override
    {
        rig.addBoard(boardOfKind(GetParam()));
        rig.addDisk(0);
        rig.load();
        ASSERT_EQ(rig.port().adapterCount(), 1u);
    }
    void TearDown() override { EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText(); }

    // INQUIRY (the driver learns the type) and TEST UNIT READY (the disk has reported any reset).
    void ready()
    {
        rig.inquire(0);
        // The result is dropped on purpose: on kind 4 this command comes back as an error, because
        // it carries the report of the bus reset.
        rig.execute(noData(cdb::testUnitReady()));
    }

    const V520XLuExtension& lu(unsigned target = 0, unsigned lun = 0)
    {
        return *static_cast<const V520XLuExtension*>(
            rig.port().logicalUnitExtension(0, 0, static_cast<UCHAR>(target), static_cast<UCHAR>(lun)));
    }
};

TEST_P(KindTest, InquiryTestUnitReadyAndReadCapacityDescribeTheDisk)
{
    const sim::port::Completion inquiry = rig.execute(dataIn(cdb::inquiry(36), 36));
    ASSERT_EQ(inquiry.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(inquiry.data[0], 0x00);
    const auto identity = sim::scsi::DirectAccessDisk::defaultIdentity();
    EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 8 + identity.vendor.size()),
              identity.vendor);
    EXPECT_EQ(lu().DeviceTypeKnown, 1);
    EXPECT_EQ(lu().DeviceType, 0);

    // The ROM-less board reset the bus at initialisation: the disk reports it once.
    const sim::port::Completion first = rig.execute(noData(cdb::testUnitReady()));
    // On kind 4 the first command takes the unit attention and fails, and the second succeeds. On
    // kinds 1 to 3 both succeed.
    EXPECT_EQ(first.srbStatus, GetParam() == 4 ? SRB_STATUS_ERROR : SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.execute(noData(cdb::testUnitReady())).srbStatus, SRB_STATUS_SUCCESS);

    const sim::port::Completion capacity = rig.execute(dataIn(cdb::readCapacity(), 8));
    ASSERT_EQ(capacity.srbStatus, SRB_STATUS_SUCCESS);
    // READ CAPACITY returns the address of the last block, one less than the block count, followed
    // by the block length, both big-endian.
    EXPECT_EQ(be32(capacity.data, 0), Rig::kDiskBlocks - 1);
    EXPECT_EQ(be32(capacity.data, 4), 512u);
}

TEST_P(KindTest, ReadsAndWritesFromOneBlockTo64KMatchTheImage)
{
    ready();
    std::uint32_t seed = 1;
    for (std::uint16_t blocks : {1, 8, 64, 128}) {
        SCOPED_TRACE("blocks " + std::to_string(blocks));
        const std::uint32_t bytes = blocks * 512u;
        // Gives 12, 26, 138 and 266 for the four sizes. The later commands start one, two and
        // three blocks further on, so a transfer with a wrong start address would not match the
        // image.
        const std::uint32_t lba = 2u * blocks + 10;

        const sim::port::Completion read10 = rig.execute(dataIn(cdb::read10(lba, blocks), bytes));
        ASSERT_EQ(read10.srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(read10.data, rig.diskBytes(0, lba, blocks));

        const sim::port::Completion read6 =
            rig.execute(dataIn(cdb::read6(lba + 1, static_cast<std::uint8_t>(blocks)), bytes));
        ASSERT_EQ(read6.srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(read6.data, rig.diskBytes(0, lba + 1, blocks));

        // The seed moves on with each write, twelve in total, so data left over from an earlier
        // write cannot pass for the new data.
        const Bytes a = pattern(bytes, seed++);
        ASSERT_EQ(rig.execute(dataOut(cdb::write10(lba, blocks), a)).srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(rig.diskBytes(0, lba, blocks), a);

        const Bytes b = pattern(bytes, seed++);
        ASSERT_EQ(rig.execute(dataOut(cdb::write6(lba + 2, static_cast<std::uint8_t>(blocks)), b)).srbStatus,
                  SRB_STATUS_SUCCESS);
        EXPECT_EQ(rig.diskBytes(0, lba + 2, blocks), b);

        const Bytes c = pattern(bytes, seed++);
        ASSERT_EQ(rig.execute(dataOut(cdb::writeAndVerify10(lba + 3, blocks), c)).srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(rig.diskBytes(0, lba + 3, blocks), c);

        const sim::port::Completion back = rig.execute(dataIn(cdb::read10(lba + 3, blocks), bytes));
        EXPECT_EQ(back.data, c);
    }
    EXPECT_GT(rig.target(0).stats().disconnects, 0u) << "a known disk on the only adapter may disconnect";
}

TEST_P(KindTest, ReadThatDisconnectsEvery4KResumesAtTheRightByte)
{
    ready();
    // Set after ready(), so it cuts up the read below: 65536 bytes in pieces of 4096 make 16
    // pieces, hence the lower limit of 16 disconnects.
    rig.target(0).options().disconnectEveryBytes = 4096;
    const sim::port::Completion read = rig.execute(dataIn(cdb::read10(100, 128), 65536));
    ASSERT_EQ(read.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(read.data, rig.diskBytes(0, 100, 128));
    EXPECT_GE(rig.target(0).stats().disconnects, 16u);
    EXPECT_EQ(rig.target(0).stats().reselections, rig.target(0).stats().disconnects);
}

INSTANTIATE_TEST_SUITE_P(BoardKinds, KindTest, ::testing::Values(1u, 2u, 3u, 4u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "Kind" + std::to_string(info.param);
                         });

// One command and the path its data should take. The request is built by a function that gets the
// Rig, because the VERIFY case needs bytes from a disk image that exists only once the test has
// set up its Rig.
struct PathCase {
    const char* name;
    std::function<sim::port::ClientRequest(const Rig&)> request;
    bool blocks;
};

// gtest finds this overload by argument-dependent lookup and prints the case's name in place of a
// dump of the object's bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DataPathTest : public ::testing::TestWithParam<PathCase> {};

// The five read and write operation codes move their data through the host buffer; every other
// command byte by byte through the chip.
TEST_P(DataPathTest, OperationCodeChoosesTheHostBufferOrTheChip)
{
    Rig rig;
    rig.addBoard(boardOfKind(1));
    rig.addDisk(0);
    rig.load();
    rig.inquire(0);
    rig.execute(noData(cdb::testUnitReady()));
    auto hostBuffer = [&]() -> std::uint64_t {
        const auto& accesses = rig.port().counters().registerAccesses;
        auto found = accesses.find("mem:0xCB900");
        return found == accesses.end() ? 0 : found->second;
    };
    const std::uint64_t before = hostBuffer();
    EXPECT_EQ(rig.execute(GetParam().request(rig)).srbStatus, SRB_STATUS_SUCCESS);
    // Two blocks of 512 bytes make 1024 counted accesses, one per byte. Subtracting `before` keeps
    // accesses made during setup out of the result.
    EXPECT_EQ(hostBuffer() - before, GetParam().blocks ? 1024u : 0u);
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

// VERIFY sends the image's own bytes so that the compare succeeds. It moves 1024 bytes of block
// data like the reads and writes, yet stays off the host buffer: the operation code decides, not
// the size.
INSTANTIATE_TEST_SUITE_P(
    Opcodes, DataPathTest,
    ::testing::Values(
        PathCase{"Read6", [](const Rig&) { return dataIn(cdb::read6(4, 2), 1024); }, true},
        PathCase{"Read10", [](const Rig&) { return dataIn(cdb::read10(4, 2), 1024); }, true},
        PathCase{"Write6", [](const Rig&) { return dataOut(cdb::write6(4, 2), pattern(1024, 3)); }, true},
        PathCase{"Write10", [](const Rig&) { return dataOut(cdb::write10(4, 2), pattern(1024, 4)); }, true},
        PathCase{"WriteAndVerify10", [](const Rig&) { return dataOut(cdb::writeAndVerify10(4, 2), pattern(1024, 5)); },
                 true},
        PathCase{"VerifyWithByteCheck",
                 [](const Rig& r) { return dataOut(cdb::verify10(6, 2, true), r.diskBytes(0, 6, 2)); }, false},
        PathCase{"ModeSense", [](const Rig&) { return dataIn(cdb::modeSense6(0x3F, 200), 200); }, false}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(TransferTest, ChunkedReadWithRestorePointersOnReselectionResumesAtTheSavedByte)
{
    Rig rig;
    rig.addBoard(boardOfKind(3));
    sim::scsi::TargetOptions options;
    // 24 blocks are 12288 bytes, which makes eight pieces of 1536. RESTORE POINTERS sends the
    // transfer back to the last saved position, so a position not saved at the disconnect would
    // repeat or misplace data.
    options.disconnectEveryBytes = 1536;
    options.restorePointersOnReselect = true;
    rig.addDisk(0, 0, 0, options);
    rig.load();
    rig.inquire(0);
    const sim::port::Completion read = rig.execute(dataIn(cdb::read10(7, 24), 24 * 512));
    ASSERT_EQ(read.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(read.data, rig.diskBytes(0, 7, 24));
    EXPECT_GE(rig.target(0).stats().disconnects, 8u);
}

TEST(TransferTest, ReselectionForAUnitOtherThanLunZeroResumesThatUnit)
{
    Rig rig;
    rig.addBoard(boardOfKind(1));
    sim::scsi::TargetOptions options;
    options.disconnectEveryBytes = 2048;
    auto& target = rig.addDisk(2, 0, 0, options);
    // A second unit on the same target, with different contents. A reselection has to be matched
    // to the unit as well as the target, or the driver would look for the request under LUN 0.
    rig.addDiskUnit(target, 1);
    rig.load();
    rig.inquire(2, 0);
    rig.inquire(2, 1);
    const sim::port::Completion read = rig.execute(dataIn(cdb::read10(40, 16), 8192, 2, 1));
    ASSERT_EQ(read.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(read.data, rig.diskBytes(2, 40, 16, 1));
    EXPECT_NE(read.data, rig.diskBytes(2, 40, 16, 0));
    EXPECT_GE(target.stats().reselections, 4u);
    EXPECT_TRUE(rig.port().errorLog().empty());
}

TEST(TransferTest, TapeIsNeverAllowedToDisconnect)
{
    Rig rig;
    rig.addBoard(boardOfKind(2));
    auto& tape = rig.addTape(4);
    rig.load();
    const sim::port::Completion inquiry = rig.execute(dataIn(cdb::inquiry(36), 36, 4));
    ASSERT_EQ(inquiry.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(inquiry.data[0] & 0x1F, 1);
    const Bytes data = pattern(8 * 512, 42);
    ASSERT_EQ(rig.execute(dataOut(cdb::tapeWrite(true, 8), data, 4)).srbStatus, SRB_STATUS_SUCCESS);
    // The write leaves the tape positioned behind the new data; without the rewind the read would
    // start there.
    ASSERT_EQ(rig.execute(noData(cdb::rewind(), 4)).srbStatus, SRB_STATUS_SUCCESS);
    const sim::port::Completion read = rig.execute(dataIn(cdb::tapeRead(true, 8), 8 * 512, 4));
    ASSERT_EQ(read.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(read.data, data);
    EXPECT_EQ(tape.stats().disconnects, 0u);
    EXPECT_TRUE(tape.stats().messagesOut.empty()) << "selected without ATN, so no IDENTIFY";
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

TEST(TransferTest, TwoAdaptersPollForRequestsAndNeverLetTargetsDisconnect)
{
    Rig rig;
    rig.addBoard(boardOfKind(1), 0);
    V520xBoardConfig second = boardOfKind(3);
    // The second board gets a memory window and an interrupt setting of its own, so that the two
    // can work side by side.
    second.windowAddress = 0xCC000;
    second.interruptSelect = 2;
    rig.addBoard(second, 1);
    auto& first = rig.addDisk(0, 0, 0);
    auto& other = rig.addDisk(1, 0, 1);
    rig.load();
    ASSERT_EQ(rig.port().adapterCount(), 2u);
    for (std::size_t adapter = 0; adapter < 2; ++adapter) {
        EXPECT_EQ(static_cast<const V520XDeviceExtension*>(rig.port().deviceExtension(adapter))->MultipleAdapters, 1);
    }
    rig.inquire(0, 0, 0);
    rig.inquire(1, 0, 1);
    // The three requests are submitted before run(), so both adapters have work at the same time
    // and adapter 1 has two requests for one disk. The write covers blocks 200 to 207 and that
    // disk's read blocks 5 to 68, so their order cannot change the expected data.
    const std::size_t a = rig.submit(dataIn(cdb::read10(3, 64), 32768, 0), 0);
    const std::size_t b = rig.submit(dataIn(cdb::read10(5, 64), 32768, 1), 1);
    const std::size_t c = rig.submit(dataOut(cdb::write10(200, 8), pattern(4096, 7), 1), 1);
    rig.run();
    ASSERT_TRUE(rig.port().completed(a) && rig.port().completed(b) && rig.port().completed(c));
    EXPECT_EQ(rig.port().completion(a).data, rig.diskBytes(0, 3, 64, 0, 0));
    EXPECT_EQ(rig.port().completion(b).data, rig.diskBytes(1, 5, 64, 0, 1));
    EXPECT_EQ(rig.diskBytes(1, 200, 8, 0, 1), pattern(4096, 7));
    EXPECT_EQ(first.stats().disconnects + other.stats().disconnects, 0u);
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

}  // namespace
}  // namespace v520xtest
