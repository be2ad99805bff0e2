// Direct-access disk: image file handling, reads and writes, CDB errors,
// start/stop and timing.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "sim/scsi/devices/device_error.h"
#include "sim/scsi/devices/direct_access_disk.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "test_support.h"

namespace sim::scsi::test {
namespace {

// Checks the disk model at two levels: the commands it answers and the image file behind them.
// Most tests share a fixture with a new 1000-block disk; those about image sizes, large addresses
// or timing build their own. Usually a command runs from start to end in one call, but tests of
// unfinished writes and of transfer sizes call begin themselves and must then abort or finish the
// transaction. Failures are checked by reading the sense before any other command runs. Many
// expected numbers follow from the 512-byte block and the disk's own timing settings.
constexpr std::uint32_t kBlock = DirectAccessDisk::kBlockSize;

// Valid addresses on this disk are 0 to 999, and many tests use 999 or 1000 to probe that edge.
class DiskTest : public ::testing::Test {
protected:
    std::filesystem::path image() const { return dir.file("disk.img"); }

    void expectSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
    {
        test::expectSense(*disk, key, asc, ascq);
    }

    // Returns a value, so it has to use EXPECT: the ASSERT macros work only in functions returning
    // void.
    std::uint32_t lastLba()
    {
        const Outcome o = run(*disk, cdb::readCapacity());
        EXPECT_EQ(o.status, status::kGood);
        EXPECT_EQ(o.data().size(), 8u);
        EXPECT_EQ(be32(o.data(), 4), kBlock);
        return be32(o.data(), 0);
    }

    TempDir dir;
    // This initializer calls image(), which uses dir, so dir must stay declared above it.
    std::unique_ptr<DirectAccessDisk> disk = std::make_unique<DirectAccessDisk>(image(), 1000);
};

TEST_F(DiskTest, NewImageIsSparseFileOfRequestedCapacity)
{
    // The file has its full size at once, before anything is written.
    EXPECT_EQ(std::filesystem::file_size(image()), 1000u * kBlock);
    EXPECT_EQ(disk->capacityBlocks(), 1000u);
    EXPECT_EQ(lastLba(), 999u);
    const Outcome o = run(*disk, cdb::read10(0, 4));
    ASSERT_EQ(o.status, status::kGood);
    // Blocks that were never written read as zeros; other tests rely on this to prove that nothing
    // was written.
    EXPECT_EQ(o.data(), Bytes(4 * kBlock, 0));
}

TEST_F(DiskTest, WrittenDataReachesImageAndSurvivesTheDevice)
{
    const Bytes first = pattern(3 * kBlock, 1);
    const Bytes second = pattern(kBlock, 2);
    ASSERT_EQ(run(*disk, cdb::write10(10, 3), first).status, status::kGood);
    // The last block is written on purpose, so both the end of the file and the end of the address
    // range are used.
    ASSERT_EQ(run(*disk, cdb::write6(999, 1), second).status, status::kGood);
    // The device is closed first, so the file is seen as it stays behind without it.
    disk.reset();

    const Bytes file = readFile(image());
    ASSERT_EQ(file.size(), 1000u * kBlock);
    // Block n starts at byte n * 512, so block 10 is at offset 5120.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), file.begin() + 10 * kBlock));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), file.begin() + 999 * kBlock));

    // Reopening ignores the requested capacity: the image size wins.
    disk = std::make_unique<DirectAccessDisk>(image(), 5);
    EXPECT_EQ(lastLba(), 999u);
    EXPECT_EQ(run(*disk, cdb::read10(10, 3)).data(), first);
    EXPECT_EQ(run(*disk, cdb::read6(999, 1)).data(), second);
}

TEST_F(DiskTest, ReadsSeeWritesAtOnce)
{
    const Bytes data = pattern(2 * kBlock, 3);
    ASSERT_EQ(run(*disk, cdb::write10(500, 2), data).status, status::kGood);
    // Reads one block more on each side, so a write that spilled into 499 or 502 would show up as
    // non-zero data.
    const Outcome o = run(*disk, cdb::read10(499, 4));
    ASSERT_EQ(o.status, status::kGood);
    ASSERT_EQ(o.data().size(), 4u * kBlock);
    EXPECT_EQ(Bytes(o.data().begin(), o.data().begin() + kBlock), Bytes(kBlock, 0));
    EXPECT_EQ(Bytes(o.data().begin() + kBlock, o.data().begin() + 3 * kBlock), data);
    EXPECT_EQ(Bytes(o.data().begin() + 3 * kBlock, o.data().end()), Bytes(kBlock, 0));
}

TEST(DiskImage, ReadCapacityFollowsTheImageSize)
{
    struct Case {
        std::uint64_t fileBytes;  // 0: no file yet
        std::uint64_t requestedBlocks;
        std::uint32_t expectedLastLba;
    };
    const Case cases[] = {
        {0, 2048, 2047},  // created with the requested capacity
        {10 * kBlock, 99, 9},  // existing file: its size wins
        {10 * kBlock + 300, 99, 9},  // a trailing partial block is ignored
        {kBlock, 99, 0},
        {0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileBytes << " bytes, " << c.requestedBlocks);
        TempDir dir;
        const auto path = dir.file("disk.img");
        // Without a size no file is written, and the device has to create it.
        if (c.fileBytes) writeFile(path, pattern(c.fileBytes, 4));
        DirectAccessDisk disk(path, c.requestedBlocks);
        const Outcome o = run(disk, cdb::readCapacity());
        ASSERT_EQ(o.status, status::kGood);
        EXPECT_EQ(be32(o.data(), 0), c.expectedLastLba);
        EXPECT_EQ(be32(o.data(), 4), kBlock);
        // Opening must not resize an existing image: the one with 10 blocks and 300 bytes stays at
        // 5420 bytes, though only 10 blocks are usable. A new file gets the requested size.
        EXPECT_EQ(std::filesystem::file_size(path), c.fileBytes ? c.fileBytes : c.requestedBlocks * kBlock);
    }
}

TEST(DiskImage, AnExistingEmptyFileIsGrownToTheRequestedCapacity)
{
    TempDir dir;
    const auto path = dir.file("disk.img");
    // An empty file counts as a new image, unlike one with a few bytes, which is refused as
    // smaller than a block.
    writeFile(path, {});
    DirectAccessDisk disk(path, 64);
    EXPECT_EQ(disk.capacityBlocks(), 64u);
    EXPECT_EQ(std::filesystem::file_size(path), 64u * kBlock);
}

TEST(DiskImage, UnusableImagesAreDeviceErrors)
{
    TempDir dir;
    writeFile(dir.file("tiny.img"), pattern(100, 5));
    std::filesystem::create_directories(dir.file("adir"));
    struct Case {
        std::filesystem::path path;
        std::uint64_t blocks;
    };
    // The largest count that 32-bit addresses can serve is 2^32 blocks, with 0xFFFFFFFF as the
    // last address; the huge case is one block over.
    const Case cases[] = {
        {dir.file("missing_dir") / "disk.img", 10},  // parent directory does not exist
        {dir.file("adir"), 10},  // a directory
        {dir.file("tiny.img"), 10},  // smaller than one block
        {dir.file("zero.img"), 0},  // new image without capacity
        {dir.file("huge.img"), (std::uint64_t{1} << 32) + 1},  // beyond 32-bit LBAs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        try {
            DirectAccessDisk disk(c.path, c.blocks);
            // Reached only if the constructor did not throw. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "no DeviceError";
        } catch (const DeviceError& e) {
            // The message has to contain the file name, so that a user with several images can
            // tell which one is at fault.
            EXPECT_NE(std::string(e.what()).find(c.path.filename().string()), std::string::npos) << e.what();
        }
    }
}

TEST(DiskImage, LargeImagesUseSixtyFourBitOffsets)
{
    TempDir dir;
    const std::uint64_t blocks = (std::uint64_t{5} << 30) / kBlock;  // 5 GB, sparse
    DirectAccessDisk disk(dir.file("big.img"), blocks);
    // With 10485760 blocks this is block 10485758, at byte 5368708096. That is more than 32 bits
    // can hold, so a truncated offset would hit the wrong place.
    const std::uint32_t lba = static_cast<std::uint32_t>(blocks - 2);
    const Bytes data = pattern(2 * kBlock, 6);
    ASSERT_EQ(run(disk, cdb::write10(lba, 2), data).status, status::kGood);
    EXPECT_EQ(run(disk, cdb::read10(lba, 2)).data(), data);
    // Writing the last two blocks must not make the file grow.
    EXPECT_EQ(std::filesystem::file_size(dir.file("big.img")), blocks * kBlock);
}

TEST_F(DiskTest, Read6TransferLengthZeroMeans256Blocks)
{
    // Writing 300 blocks puts known data behind the 256th, so the read has to stop because of its
    // length and not because the data ends.
    const Bytes data = pattern(300 * kBlock, 7);
    ASSERT_EQ(run(*disk, cdb::write10(5, 300), data).status, status::kGood);
    const Outcome o = run(*disk, cdb::read6(5, 0));
    ASSERT_EQ(o.status, status::kGood);
    EXPECT_EQ(o.transaction.length, 256u * kBlock);
    EXPECT_EQ(o.data(), Bytes(data.begin(), data.begin() + 256 * kBlock));

    // WRITE(6) with length 0 also moves 256 blocks.
    const Outcome w = run(*disk, cdb::write6(600, 0), pattern(256 * kBlock, 8));
    EXPECT_EQ(w.transaction.length, 256u * kBlock);
    EXPECT_EQ(w.status, status::kGood);
    // Blocks 600 to 855 lie within the 1000-block disk, and a READ(10) with an explicit count
    // confirms the length.
    EXPECT_EQ(run(*disk, cdb::read10(600, 256)).data(), pattern(256 * kBlock, 8));
}

TEST(DiskImage, SixByteCommandsUseTwentyOneBitAddresses)
{
    TempDir dir;
    // Just large enough to contain block 0x1F0005, whose address sets all five address bits in
    // byte 1 of a 6-byte command.
    DirectAccessDisk disk(dir.file("disk.img"), 0x1F0010);
    const Bytes data = pattern(kBlock, 9);
    Bytes write = cdb::write6(0x1F0005, 1);
    // Byte 1 goes from 0x1F to 0xFF. If the upper three bits were taken as address, the block
    // would lie far beyond the end and the write would fail.
    write[1] |= 0xE0;  // LUN bits are not part of the address
    ASSERT_EQ(run(disk, write, data).status, status::kGood);
    // The 10-byte read has a full 32-bit address field, so it shows independently where the 6-byte
    // write landed.
    EXPECT_EQ(run(disk, cdb::read10(0x1F0005, 1)).data(), data);
    EXPECT_EQ(run(disk, cdb::read6(0x1F0005, 1)).data(), data);
}

TEST_F(DiskTest, TransfersAreSizedByTheCdb)
{
    struct Case {
        Bytes command;
        DataDirection direction;
        std::uint32_t length;
    };
    // VERIFY takes data only when the byte check is requested. A count of 0 in a 10-byte command
    // moves nothing and succeeds, in contrast to the 6-byte commands, where it means 256.
    const Case cases[] = {
        {cdb::read10(0, 7), DataDirection::In, 7 * kBlock},
        {cdb::read6(0, 1), DataDirection::In, kBlock},
        {cdb::write10(0, 9), DataDirection::Out, 9 * kBlock},
        {cdb::write6(0, 3), DataDirection::Out, 3 * kBlock},
        {cdb::writeAndVerify10(0, 2), DataDirection::Out, 2 * kBlock},
        {cdb::verify10(0, 5, true), DataDirection::Out, 5 * kBlock},
        {cdb::verify10(0, 5, false), DataDirection::None, 0},
        {cdb::read10(0, 0), DataDirection::None, 0},
        {cdb::write10(0, 0), DataDirection::None, 0},
        {cdb::readCapacity(), DataDirection::In, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.command[0]});
        // Only begin is called, so the size and direction are seen before any data has moved.
        const Transaction t = disk->begin(c.command);
        EXPECT_EQ(t.direction, c.direction);
        EXPECT_EQ(t.length, c.length);
        if (t.direction == DataDirection::Out) {
            // A write waits for its data and has no final status yet. Aborting it leaves no open
            // transaction behind for the next case.
            EXPECT_FALSE(t.ready);
            disk->abortTransaction(t);
        } else {
            // Without data to receive, the result is settled as soon as the command begins.
            EXPECT_TRUE(t.ready);
            EXPECT_EQ(t.status, status::kGood);
        }
    }
}

TEST_F(DiskTest, AddressesBeyondTheLastBlockAreRejected)
{
    const Bytes before = pattern(kBlock, 10);
    // Known data in block 999 reveals a rejected write that stored its valid first block before
    // failing.
    ASSERT_EQ(run(*disk, cdb::write10(999, 1), before).status, status::kGood);
    // Several cases start in range and end one block too far: 745 + 256 and 998 + 3 both give
    // 1001. For 0xFFFFFFFF a 32-bit sum of address and count would wrap to 0 and look valid. The
    // cache command shows that the start address is checked even with a count of 0.
    const Bytes cases[] = {
        cdb::read10(1000, 1),
        cdb::read10(999, 2),
        cdb::read10(0xFFFFFFFF, 1),
        cdb::read6(1000, 1),
        cdb::read6(745, 0),
        cdb::write10(999, 2),
        cdb::write6(1000, 1),
        cdb::writeAndVerify10(999, 2),
        cdb::verify10(1000, 1),
        cdb::verify10(998, 3, true),
        cdb::synchronizeCache(1000, 0),
    };
    for (const Bytes& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c[0]} << " lba " << be32(c, 2));
        const Outcome o = run(*disk, c);
        EXPECT_EQ(o.status, status::kCheckCondition);
        // The range is checked before the data phase, so the rejected writes never ask for data.
        EXPECT_EQ(o.transaction.direction, DataDirection::None);
        expectSense(sense_key::kIllegalRequest, 0x21, 0x00);
    }
    // Nothing was written by the rejected commands; the last block is usable.
    const Outcome last = run(*disk, cdb::read10(999, 1));
    EXPECT_EQ(last.status, status::kGood);
    EXPECT_EQ(last.data(), before);
}

TEST_F(DiskTest, InvalidCdbFieldsAreRejected)
{
    // Each command is well formed except for the one field named beside it, so the error can only
    // come from that field.
    const Bytes cases[] = {
        cdb::read10(0, 1, 0x01),  // RELADR
        cdb::write10(0, 1, 0x01),  // RELADR
        cdb::verify10(0, 1, false, 0x01),  // RELADR
        cdb::synchronizeCache(0, 1, 0x01),  // RELADR
        cdb::readCapacity(5, false),  // address without PMI
        cdb::inquiry(36, true),  // EVPD
        cdb::modeSense6(0x2A, 255),  // page not implemented
    };
    for (const Bytes& c : cases) {
        SCOPED_TRACE(int{c[0]});
        const Outcome o = run(*disk, c);
        EXPECT_EQ(o.status, status::kCheckCondition);
        expectSense(sense_key::kIllegalRequest, 0x24, 0x00);
    }
    // READ CAPACITY with PMI and an address is accepted.
    EXPECT_EQ(run(*disk, cdb::readCapacity(5, true)).status, status::kGood);
}

TEST_F(DiskTest, WriteAndVerifyWritesAndAddsTheVerifyPass)
{
    const Bytes data = pattern(4 * kBlock, 11);
    const Outcome o = run(*disk, cdb::writeAndVerify10(20, 4), data);
    ASSERT_EQ(o.status, status::kGood);
    // The verify pass reads the written bytes once more, and that time is added after the data has
    // arrived: 2048 bytes at 200 ns make 409600 ns.
    EXPECT_EQ(o.transaction.completionTime, SimTime{4 * kBlock} * disk->timing().perByteTime);
    EXPECT_EQ(run(*disk, cdb::read10(20, 4)).data(), data);
}

TEST_F(DiskTest, VerifyWithByteCheckComparesTheMedium)
{
    Bytes data = pattern(4 * kBlock, 12);
    ASSERT_EQ(run(*disk, cdb::write10(40, 4), data).status, status::kGood);
    EXPECT_EQ(run(*disk, cdb::verify10(40, 4, true), data).status, status::kGood);

    // Flips a single bit in the third of the four blocks.
    data[2 * kBlock + 17] ^= 0x40;
    EXPECT_EQ(run(*disk, cdb::verify10(40, 4, true), data).status, status::kCheckCondition);
    const SenseData s = requestSense(*disk);
    EXPECT_EQ(s.key, sense_key::kMiscompare);
    EXPECT_EQ(s.asc, 0x1D);
    EXPECT_TRUE(s.valid);
    // The information field names the block that differs: 40 + 2 = 42.
    EXPECT_EQ(s.information, 42u);
    // The comparison does not write.
    EXPECT_NE(run(*disk, cdb::read10(40, 4)).data(), data);
}

TEST_F(DiskTest, VerifyWithoutByteCheckOnlyChecksTheRange)
{
    const Outcome o = run(*disk, cdb::verify10(0, 100));
    EXPECT_EQ(o.status, status::kGood);
    EXPECT_EQ(o.transaction.direction, DataDirection::None);
    // No data crosses the bus, but reading the medium still takes time, which is counted as access
    // time: 51200 bytes at 200 ns are 10.24 ms.
    EXPECT_GE(o.transaction.accessTime, SimTime{100 * kBlock} * disk->timing().perByteTime);
}

TEST_F(DiskTest, ShortDataOutWritesOnlyTheCompleteBlocks)
{
    const Bytes old = pattern(4 * kBlock, 13);
    ASSERT_EQ(run(*disk, cdb::write10(60, 4), old).status, status::kGood);
    const Bytes fresh = pattern(4 * kBlock, 14);
    // The command announces four blocks, but the data ends 100 bytes into the third.
    const std::span<const std::uint8_t> partial(fresh.data(), 2 * kBlock + 100);
    EXPECT_EQ(run(*disk, cdb::write10(60, 4), partial).status, status::kCheckCondition);
    const SenseData s = requestSense(*disk);
    EXPECT_EQ(s.key, sense_key::kAbortedCommand);
    // Blocks 60 and 61 are complete and stored, so 62 is where the initiator has to resume.
    EXPECT_EQ(s.information, 62u) << "first block not written";

    const Bytes now = run(*disk, cdb::read10(60, 4)).data();
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 2 * kBlock, fresh.begin()));
    // Block 62 keeps all its old bytes; the 100 bytes that did arrive for it are dropped.
    EXPECT_TRUE(std::equal(now.begin() + 2 * kBlock, now.end(), old.begin() + 2 * kBlock));
}

TEST_F(DiskTest, AbandonedWritesChangeNothing)
{
    const Bytes data = pattern(kBlock, 15);
    // Aborted by the initiator.
    const Transaction aborted = disk->begin(cdb::write10(70, 1));
    disk->abortTransaction(aborted);
    // An aborted transaction is no longer open, so handing in its data is a caller error, reported
    // as logic_error and not as a SCSI status.
    EXPECT_THROW(disk->finishOut(aborted, data), std::logic_error);
    // Replaced by another command before the data arrived.
    const Transaction replaced = disk->begin(cdb::write10(71, 1));
    // Any new command ends the waiting write, even one that moves no data itself.
    EXPECT_EQ(run(*disk, cdb::testUnitReady()).status, status::kGood);
    EXPECT_THROW(disk->finishOut(replaced, data), std::logic_error);
    // Cut off by a bus reset.
    const Transaction reset = disk->begin(cdb::write10(72, 1));
    disk->busReset();
    EXPECT_THROW(disk->finishOut(reset, data), std::logic_error);
    // The reset left a unit attention, which would fail the read below; reading the sense clears
    // it.
    requestSense(*disk);

    // One read covers blocks 70, 71 and 72, the targets of all three abandoned writes.
    EXPECT_EQ(run(*disk, cdb::read10(70, 3)).data(), Bytes(3 * kBlock, 0));
}

TEST_F(DiskTest, StoppedUnitIsNotReadyUntilStarted)
{
    ASSERT_EQ(run(*disk, cdb::startStop(false)).status, status::kGood);
    // The list goes beyond media transfers: capacity, rezero and cache commands also need a
    // running unit.
    for (const Bytes& c : {cdb::testUnitReady(), cdb::read10(0, 1), cdb::write10(0, 1), cdb::readCapacity(),
                           cdb::verify10(0, 1), cdb::rezeroUnit(), cdb::synchronizeCache(0, 0)}) {
        SCOPED_TRACE(int{c[0]});
        EXPECT_EQ(run(*disk, c).status, status::kCheckCondition);
        expectSense(sense_key::kNotReady, 0x04, 0x02);
    }
    // INQUIRY and MODE SENSE describe the device and do not need the medium, so they work while it
    // is stopped.
    EXPECT_EQ(run(*disk, cdb::inquiry(36)).status, status::kGood);
    EXPECT_EQ(run(*disk, cdb::modeSense6(0x3F, 255)).status, status::kGood);

    const Outcome start = run(*disk, cdb::startStop(true));
    EXPECT_EQ(start.status, status::kGood);
    // The start command itself lasts as long as the spin-up, which is why it may disconnect from
    // the bus.
    EXPECT_GE(start.transaction.accessTime, disk->timing().startTime);
    EXPECT_TRUE(start.transaction.mayDisconnect);
    EXPECT_EQ(run(*disk, cdb::testUnitReady()).status, status::kGood);

    // Starting a running unit, or with IMMED, returns at once.
    const Outcome again = run(*disk, cdb::startStop(true));
    EXPECT_LT(again.transaction.accessTime, disk->timing().startTime);
    // Stopped again so that the immediate start has real work to do and is not just the already
    // running case.
    ASSERT_EQ(run(*disk, cdb::startStop(false)).status, status::kGood);
    const Outcome immediate = run(*disk, cdb::startStop(true, false, true));
    EXPECT_LT(immediate.transaction.accessTime, disk->timing().startTime);
    // The unit is ready right after an immediate start; no spin-up has to be waited for.
    EXPECT_EQ(run(*disk, cdb::testUnitReady()).status, status::kGood);
}

TEST_F(DiskTest, MediaAccessTimingFollowsTheTimingSettings)
{
    const Timing& timing = disk->timing();
    // The heads start on cylinder 0: no seek, half a rotation on average.
    const Outcome read = run(*disk, cdb::read10(0, 8));
    // With a rotation of 13333333 ns the average wait is 6666666 ns, in integer arithmetic.
    EXPECT_EQ(read.transaction.accessTime, timing.commandOverhead + timing.rotationPeriod / 2);
    EXPECT_EQ(read.transaction.perByteTime, timing.perByteTime);
    EXPECT_TRUE(read.transaction.mayDisconnect);

    // A write's access time is known before its data arrives. The read before it stayed on
    // cylinder 0, so there is no seek here either.
    const Transaction write = disk->begin(cdb::write10(0, 8));
    EXPECT_EQ(write.accessTime, timing.commandOverhead + timing.rotationPeriod / 2);
    EXPECT_EQ(write.perByteTime, timing.perByteTime);
    EXPECT_TRUE(write.mayDisconnect);
    disk->abortTransaction(write);

    const Outcome rezero = run(*disk, cdb::rezeroUnit());
    EXPECT_EQ(rezero.status, status::kGood);
    EXPECT_TRUE(rezero.transaction.mayDisconnect);

    const Outcome capacity = run(*disk, cdb::readCapacity());
    // The capacity is known without touching the medium, so only the command overhead is charged
    // and the bus is kept.
    EXPECT_EQ(capacity.transaction.accessTime, timing.commandOverhead);
    EXPECT_FALSE(capacity.transaction.mayDisconnect);
}

TEST(DiskTiming, DefaultsAreThoseOfAPeriodThreeAndAHalfInchDrive)
{
    const Timing t = Timing::disk();
    EXPECT_EQ(t.perByteTime, 200);  // 5 MB/s off the medium
    // One turn at 4500 rpm takes 60 / 4500 s, or 13.33 ms.
    EXPECT_EQ(t.rotationPeriod, 13'333'333);  // 4500 rpm
    // The seek over a random distance averages 8/15 of the way from track-to-track to full
    // stroke: about 12 ms.
    const double averageSeek = t.trackToTrackSeek + (t.fullStrokeSeek - t.trackToTrackSeek) * 8.0 / 15.0;
    // Accepts averages between 11.8 and 12.2 ms.
    EXPECT_NEAR(averageSeek, 12e6, 0.2e6);
    // Half a rotation is the shortest usual media access, so even a read without a seek is long
    // enough to disconnect.
    EXPECT_LT(t.disconnectThreshold, t.rotationPeriod / 2);
}

// The seek follows the distance the heads travel; a read on their cylinder needs none.
TEST(DiskTiming, TheSeekGrowsWithTheDistanceFromTheHeadsCylinder)
{
    TempDir dir;
    const Timing t = Timing::disk();
    // Makes 1008 blocks. The device must divide its blocks into cylinders the same way, or the
    // addresses computed below fall on other cylinders.
    constexpr std::uint64_t kBlocksPerCylinder = 16 * 63;
    // The disk has exactly as many cylinders as the timing describes, so the last one is a full
    // stroke away from the first.
    DirectAccessDisk disk(dir.file("disk.img"), t.cylinders * kBlocksPerCylinder);
    // Returns only the seek, by taking the overhead and half a rotation off the access time. Each
    // call leaves the heads on the cylinder it read, so every result depends on the call before
    // it.
    auto access = [&](std::uint64_t cylinder) {
        const Outcome read = run(disk, cdb::read10(static_cast<std::uint32_t>(cylinder * kBlocksPerCylinder), 1));
        EXPECT_EQ(read.status, status::kGood);
        return read.transaction.accessTime - t.commandOverhead - t.rotationPeriod / 2;
    };
    EXPECT_EQ(access(0), 0) << "on the cylinder the heads start on";
    EXPECT_EQ(access(1), t.trackToTrackSeek);
    EXPECT_EQ(access(0), t.trackToTrackSeek);
    EXPECT_EQ(access(t.cylinders - 1), t.fullStrokeSeek) << "end to end";
    EXPECT_EQ(access(0), t.fullStrokeSeek) << "and back";
    // Moves from cylinder 0, so the distance is a quarter of the cylinders. The next call starts
    // there and goes to three quarters, which makes its distance a half.
    const SimTime quarter = access(t.cylinders / 4);
    const SimTime half = access(3 * t.cylinders / 4);
    EXPECT_GT(quarter, t.trackToTrackSeek);
    EXPECT_GT(half, quarter);
    EXPECT_LT(half, t.fullStrokeSeek);
}

TEST(DiskTiming, CustomTimingIsUsed)
{
    TempDir dir;
    // Only the fields set below matter: the sum of 107 further down shows that the others add no
    // seek or rotation to this read.
    Timing timing;
    timing.commandOverhead = 7;
    timing.accessTime = 100;
    timing.perByteTime = 3;
    timing.disconnectThreshold = 1000;
    DirectAccessDisk disk(dir.file("disk.img"), 16, DirectAccessDisk::defaultIdentity(), timing);
    const Outcome read = run(disk, cdb::read10(0, 1));
    // Overhead and fixed access time: 7 + 100.
    EXPECT_EQ(read.transaction.accessTime, 107);
    EXPECT_EQ(read.transaction.perByteTime, 3);
    EXPECT_FALSE(read.transaction.mayDisconnect) << "below the threshold";
}

TEST_F(DiskTest, ModeSenseDescribesCapacityAndGeometry)
{
    const Outcome o = run(*disk, cdb::modeSense6(0x3F, 255));
    ASSERT_EQ(o.status, status::kGood);
    const Bytes& d = o.data();
    // The top bit of this header byte is the write protect flag.
    EXPECT_EQ(d[2] & 0x80, 0) << "not write protected";
    EXPECT_EQ(be24(d, 5), 1000u) << "blocks in the block descriptor";
    // Find the rigid disk geometry page.
    std::size_t at = 12;
    while (at < d.size() && (d[at] & 0x3F) != 0x04) at += 2u + d[at + 1];
    // If the page is missing, the search stops at or past the end, and the reads below must not
    // run.
    ASSERT_LT(at, d.size());
    // The page starts with its code and length; the cylinder count takes the next three bytes and
    // the head count the one after.
    const std::uint32_t cylinders = be24(d, at + 2);
    const std::uint32_t heads = d[at + 5];
    EXPECT_GT(heads, 0u);
    // The geometry may describe more blocks than the disk has, but not fewer. One cylinder of 16 *
    // 63 = 1008 blocks would already cover 1000.
    EXPECT_GE(std::uint64_t{cylinders} * heads * 63, 1000u);
}

TEST_F(DiskTest, SynchronizeCacheSucceeds)
{
    ASSERT_EQ(run(*disk, cdb::write10(3, 1), pattern(kBlock, 16)).status, status::kGood);
    // A count of 0 means everything from the address to the end of the disk.
    EXPECT_EQ(run(*disk, cdb::synchronizeCache(0, 0)).status, status::kGood);
    // Blocks 990 to 999 end exactly on the last block, so the range is still valid.
    EXPECT_EQ(run(*disk, cdb::synchronizeCache(990, 10)).status, status::kGood);
}

}  // namespace
}  // namespace sim::scsi::test
