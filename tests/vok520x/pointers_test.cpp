// The connected request's data pointers end to end: a target that retries part of the data
// with SAVE DATA POINTER and RESTORE POINTERS, disconnections at other places than the usual
// chunk, and a data phase the target cuts short on a block boundary or in the middle of one.
#include "rig.h"

#include "vok520x/vok520x.h"

#include <gtest/gtest.h>

using sim::boards::V520xBoardConfig;
using namespace vok520x;

namespace v520xtest {
namespace {

class PointersTest : public ::testing::Test {
protected:
    Rig rig;

    sim::scsi::ScsiTargetDevice& bootDisk(unsigned kind, sim::scsi::TargetOptions options = {})
    {
        rig.addBoard(boardOfKind(kind));
        auto& target = rig.addDisk(0, 0, 0, options);
        rig.load();
        // Known as a disk (so it may disconnect), and the power-on unit attention taken.
        rig.inquire(0);
        rig.execute(noData(cdb::testUnitReady()));
        return target;
    }
    const V520XDeviceExtension& extension()
    {
        return *static_cast<const V520XDeviceExtension*>(rig.port().deviceExtension(0));
    }
    void TearDown() override { EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText(); }
};

enum class Transfer : std::uint8_t {
    BlockRead,  // READ(10)
    BlockWrite,  // WRITE(10)
    ByteRead,  // INQUIRY
    ByteWrite,  // VERIFY(10) with byte check: the data goes out byte by byte
};

struct RetryCase {
    const char* name;
    unsigned kind;
    Transfer transfer;
    std::uint32_t saveAt, restoreAt;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryTest : public PointersTest, public ::testing::WithParamInterface<RetryCase> {};

// After RESTORE POINTERS the target moves the data again from where it sent SAVE DATA POINTER:
// the driver must be back at that byte, not where the last data phase ended.
TEST_P(RetryTest, DataAfterRestorePointersGoesOnFromTheSavedByte)
{
    const RetryCase& c = GetParam();
    auto& target = bootDisk(c.kind);
    sim::scsi::TargetFaults faults;
    faults.retryData = sim::scsi::RetryFault{c.saveAt, c.restoreAt};
    const Bytes expectedInquiry = rig.execute(dataIn(cdb::inquiry(36), 36)).data;
    target.setFaults(faults);
    const std::size_t before = target.stats().messagesIn.size();
    switch (c.transfer) {
    case Transfer::BlockRead: {
        const sim::port::Completion read = rig.execute(dataIn(cdb::read10(30, 8), 4096));
        ASSERT_EQ(read.srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(read.data, rig.diskBytes(0, 30, 8));
        break;
    }
    case Transfer::BlockWrite: {
        const Bytes data = pattern(4096, 11);
        ASSERT_EQ(rig.execute(dataOut(cdb::write10(30, 8), data)).srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(rig.diskBytes(0, 30, 8), data);
        break;
    }
    case Transfer::ByteRead: {
        const sim::port::Completion inquiry = rig.execute(dataIn(cdb::inquiry(36), 36));
        ASSERT_EQ(inquiry.srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(inquiry.data, expectedInquiry);
        break;
    }
    case Transfer::ByteWrite:
        // The disk compares what it gets with its image: only the right bytes at the right
        // places pass.
        EXPECT_EQ(rig.execute(dataOut(cdb::verify10(30, 1, true), rig.diskBytes(0, 30, 1))).srbStatus,
                  SRB_STATUS_SUCCESS);
        break;
    }
    const Bytes in(target.stats().messagesIn.begin() + static_cast<std::ptrdiff_t>(before),
                   target.stats().messagesIn.end());
    EXPECT_NE(std::find(in.begin(), in.end(), 0x03), in.end()) << "the target did retry";
}

INSTANTIATE_TEST_SUITE_P(Retries, RetryTest,
                         ::testing::Values(RetryCase{"BlockReadFromTheMiddle", 1, Transfer::BlockRead, 1024, 2048},
                                           RetryCase{"BlockReadFromTheStart", 2, Transfer::BlockRead, 0, 1536},
                                           RetryCase{"SixteenBitBlockRead", 3, Transfer::BlockRead, 512, 3584},
                                           RetryCase{"BlockWrite", 1, Transfer::BlockWrite, 512, 1280},
                                           RetryCase{"SixteenBitBlockWrite", 3, Transfer::BlockWrite, 2048, 3968},
                                           RetryCase{"ByteRead", 1, Transfer::ByteRead, 8, 20},
                                           RetryCase{"ByteWrite", 4, Transfer::ByteWrite, 100, 301}),
                         [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

TEST_F(PointersTest, ByteByByteDataOutReachesTheTargetInOrder)
{
    bootDisk(1);
    const Bytes image = rig.diskBytes(0, 12, 2);
    EXPECT_EQ(rig.execute(dataOut(cdb::verify10(12, 2, true), image)).srbStatus, SRB_STATUS_SUCCESS);
    Bytes changed = image;
    changed[700] ^= 0x01;
    const sim::port::Completion miscompare = rig.execute(dataOut(cdb::verify10(12, 2, true), changed));
    EXPECT_EQ(miscompare.srbStatus, SRB_STATUS_ERROR);
    EXPECT_EQ(miscompare.scsiStatus, 0x02);
}

class DisconnectPlaceTest : public PointersTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(DisconnectPlaceTest, ReadResumesAtTheRightByteWhereverTheTargetDisconnects)
{
    sim::scsi::TargetOptions options;
    options.disconnectEveryBytes = GetParam();
    auto& target = bootDisk(1, options);
    const sim::port::Completion read = rig.execute(dataIn(cdb::read10(50, 12), 12 * 512));
    ASSERT_EQ(read.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(read.data, rig.diskBytes(0, 50, 12));
    EXPECT_EQ(target.stats().disconnects, (12 * 512 - 1) / GetParam() + 1) << "one before the data, then one per chunk";
}

INSTANTIATE_TEST_SUITE_P(Chunks, DisconnectPlaceTest, ::testing::Values(128u, 640u, 3072u));

TEST_F(PointersTest, ByteByByteReadResumesAfterADisconnectionInsideIt)
{
    sim::scsi::TargetOptions options;
    options.disconnectEveryBytes = 10;
    auto& target = bootDisk(1);
    const Bytes expected = rig.execute(dataIn(cdb::inquiry(36), 36)).data;
    target.options() = options;
    const std::size_t disconnects = target.stats().disconnects;
    const sim::port::Completion inquiry = rig.execute(dataIn(cdb::inquiry(36), 36));
    ASSERT_EQ(inquiry.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(inquiry.data, expected);
    EXPECT_GE(target.stats().disconnects - disconnects, 3u);
}

struct EarlyStopCase {
    unsigned kind;
    std::uint32_t stopAt;
};

void PrintTo(const EarlyStopCase& c, std::ostream* os) { *os << "kind" << c.kind << "StopAt" << c.stopAt; }

class EarlyStopTest : public PointersTest, public ::testing::WithParamInterface<EarlyStopCase> {};

// A target that leaves DATA IN on a block boundary and reports GOOD: the request ends with
// what came and the pointer at the first byte not delivered. Inside a block, the bytes of that
// block cannot be handed over exactly: the request fails and the bus is reset, whatever the
// status byte would have said.
TEST_P(EarlyStopTest, BlockReadCutShortEndsWithTheBlocksThatCameOrFailsInsideABlock)
{
    const EarlyStopCase& c = GetParam();
    sim::scsi::TargetFaults faults;
    faults.stopEarly = c.stopAt;
    auto& target = bootDisk(c.kind);
    target.setFaults(faults);
    const sim::port::Completion read = rig.execute(dataIn(cdb::read10(60, 4), 2048));
    const bool onBoundary = c.stopAt % 128 == 0;
    if (!onBoundary) {
        EXPECT_EQ(read.srbStatus, SRB_STATUS_PHASE_SEQUENCE_FAILURE);
        ASSERT_EQ(rig.port().errorLog().size(), 1u);
        EXPECT_EQ(rig.port().errorLog()[0].uniqueId, UNIQUE_ID_DATA_IN_FAILED);
        EXPECT_EQ(target.stats().busResets, 1u);
        return;
    }
    EXPECT_EQ(read.srbStatus, SRB_STATUS_SUCCESS) << "the target's status byte says GOOD";
    const Bytes image = rig.diskBytes(0, 60, 4);
    EXPECT_EQ(Bytes(read.data.begin(), read.data.begin() + c.stopAt), Bytes(image.begin(), image.begin() + c.stopAt));
    EXPECT_EQ(Bytes(read.data.begin() + c.stopAt, read.data.end()), Bytes(2048 - c.stopAt, 0));
    EXPECT_EQ(extension().CurrentDataLength, 2048 - c.stopAt);
}

INSTANTIATE_TEST_SUITE_P(Stops, EarlyStopTest,
                         ::testing::Values(EarlyStopCase{1, 200}, EarlyStopCase{3, 200}, EarlyStopCase{1, 1024},
                                           EarlyStopCase{3, 1536}, EarlyStopCase{2, 1900}));

}  // namespace
}  // namespace v520xtest
