// CD-ROM: read-only image, capacity, reads, write protection, disc
// handling, table of contents and timing.
#include <gtest/gtest.h>

#include "sim/scsi/devices/cd_rom.h"
#include "sim/scsi/devices/device_error.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "test_support.h"

namespace sim::scsi::test {
namespace {

// Runs whole SCSI commands against a read-only disc model and checks status, data and sense after
// each one. The fixture writes a 40-block pattern image, opens a device on it, and keeps the same
// bytes in memory as the expected read results. Where a command should fail, the sense is read
// straight afterwards, since a later command would replace it. The image tests build their own
// files because they need other sizes, or no file at all.
constexpr std::uint32_t kBlock = CdRom::kBlockSize;
constexpr std::uint32_t kBlocks = 40;

class CdRomTest : public ::testing::Test {
protected:
    CdRomTest() : contents(pattern(kBlocks * kBlock, 40))
    {
        // The image has to exist before the device is built: the constructor throws on a missing
        // file instead of creating one.
        writeFile(image(), contents);
        cd = std::make_unique<CdRom>(image());
    }
    std::filesystem::path image() const { return dir.file("disc.iso"); }
    Bytes blocks(std::uint32_t lba, std::uint32_t count) const
    {
        // Needs lba + count to be at most kBlocks, or the iterators run past the end. blocks(7, 5)
        // gives bytes 14336 up to 24576.
        return Bytes(contents.begin() + lba * kBlock, contents.begin() + (lba + count) * kBlock);
    }
    void expectSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) { test::expectSense(*cd, key, asc, ascq); }

    // Members are destroyed in reverse order, so the device goes before the directory object that
    // holds its image.
    TempDir dir;
    Bytes contents;
    std::unique_ptr<CdRom> cd;
};

TEST(CdRomImage, MissingOrEmptyImagesAreDeviceErrors)
{
    TempDir dir;
    EXPECT_THROW(CdRom{dir.file("missing.iso")}, DeviceError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.iso"))) << "not created";
    // One byte short of a block, so the file has data but not a single complete block.
    writeFile(dir.file("small.iso"), pattern(kBlock - 1, 41));
    EXPECT_THROW(CdRom{dir.file("small.iso")}, DeviceError);
}

TEST(CdRomImage, ReadCapacityFollowsTheImageSize)
{
    // The middle size is 10 blocks and 100 bytes: 20580 / 2048 rounds down to 10, so the last
    // address is 9 and the trailing bytes do not count.
    for (const std::uint64_t bytes :
         {std::uint64_t{kBlock}, std::uint64_t{10} * kBlock + 100, std::uint64_t{333} * kBlock}) {
        SCOPED_TRACE(bytes);
        TempDir dir;
        writeFile(dir.file("disc.iso"), pattern(bytes, 42));
        CdRom cd(dir.file("disc.iso"));
        const Outcome o = run(cd, cdb::readCapacity());
        ASSERT_EQ(o.status, status::kGood);
        // READ CAPACITY returns the address of the last block, not the number of blocks, hence the
        // minus one.
        EXPECT_EQ(be32(o.data(), 0), bytes / kBlock - 1);
        EXPECT_EQ(be32(o.data(), 4), kBlock);
    }
}

TEST_F(CdRomTest, ReadsReturnTheImageInTwoKilobyteBlocks)
{
    struct Case {
        Bytes command;
        std::uint32_t lba, count;
    };
    // The cases include the last block alone and the whole disc in one READ(6), so both ends of
    // the valid range are covered.
    const Case cases[] = {
        {cdb::read10(0, 1), 0, 1},
        {cdb::read10(7, 5), 7, 5},
        {cdb::read10(kBlocks - 1, 1), kBlocks - 1, 1},
        {cdb::read6(3, 2), 3, 2},
        {cdb::read6(0, kBlocks), 0, kBlocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.command[0]} << " " << c.lba << "+" << c.count);
        const Outcome o = run(*cd, c.command);
        ASSERT_EQ(o.status, status::kGood);
        EXPECT_EQ(o.transaction.length, c.count * kBlock);
        EXPECT_EQ(o.data(), blocks(c.lba, c.count));
    }
}

TEST_F(CdRomTest, ReadsBeyondTheDiscAreRejected)
{
    // The first read starts just past the end, the second starts at 38 and would need block 40,
    // and the third asks for 256 blocks, because a READ(6) length of 0 means 256.
    for (const Bytes& c : {cdb::read10(kBlocks, 1), cdb::read10(kBlocks - 2, 3), cdb::read6(0, 0)}) {
        SCOPED_TRACE(testing::Message() << int{c[0]});
        EXPECT_EQ(run(*cd, c).status, status::kCheckCondition);
        expectSense(sense_key::kIllegalRequest, 0x21, 0x00);
    }
}

TEST_F(CdRomTest, WritesAreDataProtected)
{
    // WRITE(12) spelled out by hand; bytes 6 to 9 hold the transfer length, here one block.
    const Bytes write12 = {0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    for (const Bytes& c : {cdb::write6(0, 1), cdb::write10(0, 1), cdb::writeAndVerify10(0, 1), write12}) {
        SCOPED_TRACE(int{c[0]});
        const Outcome o = run(*cd, c);
        EXPECT_EQ(o.status, status::kCheckCondition);
        // The command is refused before any data is requested from the initiator.
        EXPECT_EQ(o.transaction.direction, DataDirection::None);
        expectSense(sense_key::kDataProtect, 0x27, 0x00);
    }
    // The device is closed before the file is compared, so a write held back until closing would
    // be noticed too.
    cd.reset();
    EXPECT_EQ(readFile(image()), contents);
}

TEST_F(CdRomTest, EjectAndLoad)
{
    // A stop with the load/eject flag set ejects the disc; the start with the same flag further
    // down loads it again.
    ASSERT_EQ(run(*cd, cdb::startStop(false, true)).status, status::kGood);
    // A plain start is in the list because it cannot make the drive ready without a disc.
    for (const Bytes& c : {cdb::testUnitReady(), cdb::read10(0, 1), cdb::readCapacity(), cdb::readToc(false, 0, 100),
                           cdb::startStop(true)}) {
        SCOPED_TRACE(int{c[0]});
        EXPECT_EQ(run(*cd, c).status, status::kCheckCondition);
        expectSense(sense_key::kNotReady, 0x3A, 0x00);
    }
    EXPECT_EQ(run(*cd, cdb::inquiry(36)).status, status::kGood);

    const Outcome load = run(*cd, cdb::startStop(true, true));
    EXPECT_EQ(load.status, status::kGood);
    EXPECT_GE(load.transaction.accessTime, cd->timing().startTime);
    EXPECT_EQ(run(*cd, cdb::testUnitReady()).status, status::kGood);
    EXPECT_EQ(run(*cd, cdb::read10(2, 1)).data(), blocks(2, 1));
}

TEST_F(CdRomTest, PreventedRemovalBlocksEject)
{
    ASSERT_EQ(run(*cd, cdb::preventAllow(true)).status, status::kGood);
    EXPECT_EQ(run(*cd, cdb::startStop(false, true)).status, status::kCheckCondition);
    expectSense(sense_key::kIllegalRequest, 0x53, 0x02);
    // The refused eject must leave the disc loaded and ready.
    EXPECT_EQ(run(*cd, cdb::testUnitReady()).status, status::kGood);
    ASSERT_EQ(run(*cd, cdb::preventAllow(false)).status, status::kGood);
    EXPECT_EQ(run(*cd, cdb::startStop(false, true)).status, status::kGood);
    // Not ready now, which shows that the permitted eject really took place.
    EXPECT_EQ(run(*cd, cdb::testUnitReady()).status, status::kCheckCondition);
}

TEST_F(CdRomTest, StoppedDiscIsNotReady)
{
    ASSERT_EQ(run(*cd, cdb::startStop(false)).status, status::kGood);
    EXPECT_EQ(run(*cd, cdb::read10(0, 1)).status, status::kCheckCondition);
    expectSense(sense_key::kNotReady, 0x04, 0x02);
    // Readiness is checked before write protection: a stopped disc answers 0x04 here, not the data
    // protect error.
    EXPECT_EQ(run(*cd, cdb::write10(0, 1)).status, status::kCheckCondition);
    expectSense(sense_key::kNotReady, 0x04, 0x02);
    ASSERT_EQ(run(*cd, cdb::startStop(true)).status, status::kGood);
    EXPECT_EQ(run(*cd, cdb::read10(0, 1)).status, status::kGood);
}

TEST_F(CdRomTest, TableOfContentsDescribesOneDataTrack)
{
    // Start tracks 0 and 1 both list track 1 and the lead-out, 0xAA; starting at 0xAA lists the
    // lead-out alone. In MSF form block 0 is frame 150, which is second 2, frame 0, or 0x00000200.
    struct Case {
        bool msf;
        std::uint8_t startTrack;
        std::vector<std::uint8_t> tracks;
        std::vector<std::uint32_t> addresses;
    };
    // Lead-out at block 40: MSF 00:02:40 with the 150-frame offset.
    const Case cases[] = {
        {false, 0, {1, 0xAA}, {0, kBlocks}},
        {false, 1, {1, 0xAA}, {0, kBlocks}},
        {true, 0, {1, 0xAA}, {0x00000200, 0x00000228}},
        {false, 0xAA, {0xAA}, {kBlocks}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.msf << " " << int{c.startTrack});
        const Outcome o = run(*cd, cdb::readToc(c.msf, c.startTrack, 1000));
        ASSERT_EQ(o.status, status::kGood);
        const Bytes& d = o.data();
        // A 4-byte header and 8 bytes for each descriptor: two tracks make 20 bytes.
        ASSERT_EQ(d.size(), 4 + 8 * c.tracks.size());
        // The length field does not count its own two bytes, so a 20-byte reply reports 18.
        EXPECT_EQ(be16(d, 0), d.size() - 2);
        EXPECT_EQ(d[2], 1);
        EXPECT_EQ(d[3], 1);
        for (std::size_t i = 0; i < c.tracks.size(); ++i) {
            EXPECT_EQ(d[4 + 8 * i + 1], 0x14) << "data track, position ADR";
            EXPECT_EQ(d[4 + 8 * i + 2], c.tracks[i]);
            EXPECT_EQ(be32(d, 4 + 8 * i + 4), c.addresses[i]);
        }
    }
    // An allocation length of 12 cuts the 20-byte reply after the first descriptor.
    EXPECT_EQ(run(*cd, cdb::readToc(false, 0, 12)).data().size(), 12u);
    // Track 2 lies beyond the only track and is not the lead-out code, so the field is invalid.
    EXPECT_EQ(run(*cd, cdb::readToc(false, 2, 100)).status, status::kCheckCondition);
    expectSense(sense_key::kIllegalRequest, 0x24, 0x00);
}

TEST_F(CdRomTest, ModeSenseReportsTwoKilobyteBlocks)
{
    const Outcome o = run(*cd, cdb::modeSense6(0x3F, 255));
    ASSERT_EQ(o.status, status::kGood);
    // The block descriptor starts at byte 4, after the header; its block count is at bytes 5 to 7
    // and its block length at 9 to 11.
    EXPECT_EQ(be24(o.data(), 5), kBlocks);
    EXPECT_EQ(be24(o.data(), 9), kBlock);
}

TEST_F(CdRomTest, AccessTiming)
{
    const Timing& timing = cd->timing();
    const Outcome o = run(*cd, cdb::read10(0, 4));
    // The access time does not depend on the number of blocks; the four blocks are paid for
    // through perByteTime.
    EXPECT_EQ(o.transaction.accessTime, timing.commandOverhead + timing.accessTime);
    EXPECT_EQ(o.transaction.perByteTime, timing.perByteTime);
    EXPECT_TRUE(o.transaction.mayDisconnect);
    // Times are in nanoseconds, so this is 150 ms.
    EXPECT_EQ(Timing::cdrom().accessTime, 150'000'000);
    // About 300 KB/s.
    EXPECT_NEAR(1e9 / static_cast<double>(Timing::cdrom().perByteTime), 300.0 * 1024, 1024);
}

}  // namespace
}  // namespace sim::scsi::test
