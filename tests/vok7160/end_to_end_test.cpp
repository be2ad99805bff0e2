// Whole requests through the driver, the adapter and real disks: the data that arrives is
// the data on the image file, and the adapter keeps several logical units busy at once.
#include "rig.h"

#include "vok7160/vok7160.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vok7160::test {
namespace {

std::uint32_t bigEndian32(const Bytes& data, std::size_t at)
{
    return static_cast<std::uint32_t>(data[at]) << 24 | static_cast<std::uint32_t>(data[at + 1]) << 16 |
           static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3];
}

class EndToEnd : public testing::Test {
protected:
    EndToEnd() : rig({Rig::board(0x3000)})
    {
        disk = &rig.addDisk(0, 0, 0, 4096);
        rig.addDisk(0, 1, 0);
        rig.addDisk(0, 2, 0);
        rig.addDisk(0, 0, 1);
        rig.load();
    }
    Rig rig;
    sim::scsi::LogicalUnit* disk = nullptr;
};

TEST_F(EndToEnd, InquiryAndReadCapacity)
{
    const auto& identity = rig.runOne(inquiry(0));
    ASSERT_EQ(identity.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(identity.scsiStatus, SCSISTAT_GOOD);
    EXPECT_EQ(identity.dataTransferLength, 36u);
    EXPECT_EQ(identity.data[0], 0x00);  // direct-access device
    const std::string vendor(identity.data.begin() + 8, identity.data.begin() + 16);
    EXPECT_EQ(vendor.substr(0, disk->vendor().size()), disk->vendor());

    rig.clearUnitAttention(0);
    const auto& capacity = rig.runOne(readCapacity(0));
    ASSERT_EQ(capacity.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(bigEndian32(capacity.data, 0), 4095u);
    EXPECT_EQ(bigEndian32(capacity.data, 4), kBlock);

    // A target with no unit does not answer the selection.
    const auto& nobody = rig.runOne(inquiry(5));
    EXPECT_EQ(nobody.srbStatus, SRB_STATUS_ERROR);
    EXPECT_TRUE(rig.port.errorLog().empty());
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST_F(EndToEnd, WrittenDataReachesTheImageAndReadsBack)
{
    rig.clearUnitAttention(0);
    const Bytes data = pattern(16 * kBlock, 0x5A);
    ASSERT_EQ(rig.runOne(write10(0, 0, 300, data)).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(readFile(rig.imagePath(0, 0, 0), 300 * kBlock, data.size()), data);

    const auto& back = rig.runOne(read10(0, 0, 300, 16));
    ASSERT_EQ(back.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(back.dataTransferLength, data.size());
    EXPECT_EQ(back.data, data);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST_F(EndToEnd, ScatteredBuffersMoveThroughEverySdlEntry)
{
    rig.clearUnitAttention(0);
    struct Case {
        std::uint32_t bytes;
        std::uint32_t offsetInPage;
        const char* sdlLength;
    };
    const Case cases[] = {
        {4096, 0xE00, "BuildSdl: SDL length is 10\n"},    // two pieces: 0x200 and 0xE00
        {0x10000, 0x200, "BuildSdl: SDL length is 88\n"},  // 64 KB over 17 pages
    };
    std::uint32_t lba = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes at page offset " << c.offsetInPage);
        const Bytes data = pattern(c.bytes, static_cast<std::uint8_t>(lba));
        sim::port::ClientRequest write = write10(0, 0, lba, data);
        write.bufferPlacement = sim::Placement::Scattered;
        write.bufferOffsetInPage = c.offsetInPage;
        ASSERT_EQ(rig.runOne(write).srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(readFile(rig.imagePath(0, 0, 0), std::uint64_t{lba} * kBlock, c.bytes), data);

        sim::port::ClientRequest read = read10(0, 0, lba, static_cast<std::uint16_t>(c.bytes / kBlock));
        read.bufferPlacement = sim::Placement::Scattered;
        read.bufferOffsetInPage = c.offsetInPage;
        const auto& back = rig.runOne(read);
        ASSERT_EQ(back.srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(back.data, data);
        EXPECT_EQ(rig.printed(c.sdlLength, 1), 2u);
        lba += c.bytes / kBlock;
    }
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST_F(EndToEnd, SeveralLogicalUnitsAreInFlightAtOnce)
{
    const std::uint8_t units[4][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}};
    for (const auto& unit : units) rig.clearUnitAttention(unit[0], unit[1]);

    std::vector<std::size_t> ids;
    const sim::SimTime start = rig.machine.clock().now();
    for (const auto& unit : units) ids.push_back(rig.port.submit(0, read10(unit[0], unit[1], 8, 8)));
    rig.port.run();

    sim::SimTime last = 0;
    for (std::size_t id : ids) {
        ASSERT_EQ(rig.port.completion(id).srbStatus, SRB_STATUS_SUCCESS);
        last = std::max(last, rig.port.completion(id).time);
    }
    // Each read spends 8 ms seeking; together they took little more than one seek.
    EXPECT_LT(last - start, 2 * sim::scsi::Timing::disk().accessTime);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST_F(EndToEnd, ResetBusRequestCompletesTheOutstandingRequestsFirst)
{
    rig.clearUnitAttention(1);
    rig.clearUnitAttention(2);
    const std::size_t a = rig.port.submit(0, read10(1, 0, 0, 8));
    const std::size_t b = rig.port.submit(0, read10(2, 0, 0, 8));
    const std::size_t reset = rig.port.submitWhileOutstanding(0, resetBusRequest(), b);
    rig.port.run();

    for (std::size_t id : {a, b}) {
        EXPECT_EQ(rig.port.completion(id).srbStatus, SRB_STATUS_BUS_RESET);
        EXPECT_TRUE(rig.port.completion(id).byCompleteAll);
        EXPECT_LT(rig.port.completion(id).order, rig.port.completion(reset).order);
    }
    EXPECT_EQ(rig.port.completion(reset).srbStatus, SRB_STATUS_SUCCESS);

    // The units saw the reset; after their unit attention they work again.
    rig.clearUnitAttention(1);
    EXPECT_EQ(rig.runOne(read10(1, 0, 0, 8)).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_TRUE(rig.port.violations().empty());
}

}  // namespace
}  // namespace vok7160::test
