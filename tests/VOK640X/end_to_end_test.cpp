// Requests through the driver, the adapter model and disk images, checked by what a class
// driver and the image files see.
#include "v640x_fixture.h"

namespace v640x_test {
namespace {

// One adapter with three units: target 0, and target 1 with LUNs 0 and 1. Two units sharing a
// target let the tests notice a LUN that gets lost on the way.
class EndToEnd : public V640xSystem {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use adapter 0
    // without checking again that it exists.
    void SetUp() override
    {
        V640xAdapter& board = addBoard();
        addDisk(board, 0, 0, 4096);
        addDisk(board, 1, 0, 4096);
        addDisk(board, 1, 1, 4096);
        ASSERT_EQ(load(), 0u);
        ASSERT_EQ(port->adapterCount(), 1u);
        ASSERT_TRUE(port->initialized(0));
    }
};

TEST_F(EndToEnd, InquiryAndReadCapacityReachTheDisk)
{
    auto inq = submit(inquiry(0));
    auto cap = submit(readCapacity(0));
    port->run();
    const auto& a = port->completion(inq);
    EXPECT_EQ(a.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(a.scsiStatus, 0);
    EXPECT_EQ(a.data[0], 0x00);  // direct-access device
    const auto& c = port->completion(cap);
    EXPECT_EQ(c.srbStatus, SRB_STATUS_SUCCESS);
    // READ CAPACITY returns two big-endian 32-bit values. The first is the address of the last
    // block and not the number of blocks, so a disk of 4096 blocks reports 4095.
    const std::uint32_t lastLba = (c.data[0] << 24) | (c.data[1] << 16) | (c.data[2] << 8) | c.data[3];
    const std::uint32_t blockLength = (c.data[4] << 24) | (c.data[5] << 16) | (c.data[6] << 8) | c.data[7];
    EXPECT_EQ(lastLba, 4095u);
    EXPECT_EQ(blockLength, kBlock);
    expectNoViolations();
}

TEST_F(EndToEnd, WrittenDataReachesTheImageAndReadsBack)
{
    auto data = pattern(16 * kBlock, 3);
    auto w = submit(write10(1, 1, 100, data));
    EXPECT_EQ(runAndGet(w).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(imageBytes(0, 1, 1, 100, 16), data);
    // LUN 0 of the same target must still be blank at these blocks, which catches a request sent
    // with the right target but the wrong LUN.
    EXPECT_EQ(imageBytes(0, 1, 0, 100, 16), std::vector<std::uint8_t>(16 * kBlock, 0)) << "wrong unit written";

    auto r = read10(1, 1, 100, 16);
    // The buffer starts inside a page and its pages are not physical neighbours. Where the data
    // crosses a page the next bytes lie elsewhere, so a driver that took the buffer for one
    // physical run would put them in the wrong place.
    r.bufferPlacement = sim::Placement::Scattered;
    r.bufferOffsetInPage = 0x234;
    auto id = submit(r);
    const auto& c = runAndGet(id);
    EXPECT_EQ(c.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(c.data, data);
    expectNoViolations();
}

TEST_F(EndToEnd, SeveralUnitsAreInFlightAtOnce)
{
    // Every unit holds different data; each read must come back with its own.
    for (std::uint8_t u = 0; u < 3; ++u) {
        // The index u stands for target 0 LUN 0, target 1 LUN 0 and target 1 LUN 1 in turn. The
        // reads below use the same mapping, so pattern u belongs to one unit throughout.
        const std::uint8_t target = u == 0 ? 0 : 1;
        const std::uint8_t lun = u == 2 ? 1 : 0;
        submit(write10(target, lun, 0, pattern(64 * kBlock, u)));
    }
    port->run();
    // The writes above print the same start line as the reads. Remembering the length of the log
    // here keeps them out of the count of starts.
    const std::size_t printsBefore = port->debugLog().size();
    std::vector<std::size_t> reads;
    for (std::uint8_t u = 0; u < 3; ++u) {
        reads.push_back(submit(read10(u == 0 ? 0 : 1, u == 2 ? 1 : 0, 0, 64)));
    }
    port->run();
    for (std::uint8_t u = 0; u < 3; ++u) {
        const auto& c = port->completion(reads[u]);
        EXPECT_EQ(c.srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(c.data, pattern(64 * kBlock, u)) << "unit " << int(u);
    }
    // The third read went to the adapter before the first came back: the adapter held all
    // three at once, and their seeks overlapped.
    std::vector<sim::SimTime> starts;
    for (std::size_t i = printsBefore; i < port->debugLog().size(); ++i) {
        if (port->debugLog()[i].text == "V640XStartIo: Enter routine\n") starts.push_back(port->debugLog()[i].time);
    }
    ASSERT_EQ(starts.size(), 3u);
    sim::SimTime firstDone = sim::kNever;
    for (std::size_t id : reads) firstDone = std::min(firstDone, port->completion(id).time);
    // The earliest completion of the three is compared with the latest start. If the driver held a
    // request back until another had finished, the third start would come after that completion.
    EXPECT_LT(starts[2], firstDone);
    expectNoViolations();
}

// A caching board with room for 64 blocks and two disks. The tests compare the image files with
// what the requests report, since a write can succeed while the image is still unchanged.
class CachingBoard : public V640xSystem {
protected:
    void SetUp() override
    {
        V640xConfig config;
        config.product = 0x31;
        config.cacheBlocks = 64;
        V640xAdapter& board = addBoard(config);
        addDisk(board, 0);
        addDisk(board, 3);
        ASSERT_EQ(load(), 0u);
        ASSERT_TRUE(port->configuration(0).CachesData);
    }

    // Builds a flush or shutdown request, depending on fn. The CDB is SYNCHRONIZE CACHE (10),
    // opcode 0x35, whose zero address and zero count mean the whole unit.
    ClientRequest flush(UCHAR fn, std::uint8_t target)
    {
        ClientRequest r = function(fn, target);
        r.cdb = {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        return r;
    }

    // What sixteen blocks of an untouched image look like; the comparisons against it read sixteen
    // blocks as well.
    const std::vector<std::uint8_t> zeros = std::vector<std::uint8_t>(16 * kBlock, 0);
};

TEST_F(CachingBoard, WrittenDataReachesTheImageOnlyWithTheFlush)
{
    const auto data = pattern(16 * kBlock, 5);
    EXPECT_EQ(runAndGet(submit(write10(0, 0, 40, data))).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(imageBytes(0, 0, 0, 40, 16), zeros) << "held in the adapter's cache";
    // Reads see what was written, from the cache.
    EXPECT_EQ(runAndGet(submit(read10(0, 0, 40, 16))).data, data);

    EXPECT_EQ(runAndGet(submit(flush(SRB_FUNCTION_FLUSH, 0))).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(imageBytes(0, 0, 0, 40, 16), data);
    EXPECT_EQ(printed("V640XStartIo: Flush cache sent\n", 1), 1u);
    expectNoViolations();
}

// Leaves unwritten data for two units in the cache, then shows the difference in reach: a shutdown
// request writes back its own target, and the bus reset writes back what remains.
TEST_F(CachingBoard, ShutdownAndBusResetWriteTheCacheBack)
{
    const auto first = pattern(16 * kBlock, 6);
    const auto second = pattern(16 * kBlock, 7);
    runAndGet(submit(write10(3, 0, 0, first)));
    runAndGet(submit(write10(0, 0, 100, second)));
    EXPECT_EQ(imageBytes(0, 3, 0, 0, 16), zeros);
    EXPECT_EQ(runAndGet(submit(flush(SRB_FUNCTION_SHUTDOWN, 3))).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(imageBytes(0, 3, 0, 0, 16), first);
    EXPECT_EQ(imageBytes(0, 0, 0, 100, 16), zeros) << "only the unit that was flushed";
    EXPECT_EQ(runAndGet(submit(function(SRB_FUNCTION_RESET_BUS))).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(imageBytes(0, 0, 0, 100, 16), second);
}

TEST_F(CachingBoard, AFullCacheWritesItsOldestBlocksBack)
{
    const auto a = pattern(48 * kBlock, 8);
    const auto b = pattern(32 * kBlock, 9);
    runAndGet(submit(write10(0, 0, 0, a)));
    runAndGet(submit(write10(0, 0, 500, b)));  // 48 + 32 > 64: blocks 0-15 go to the unit
    EXPECT_EQ(imageBytes(0, 0, 0, 0, 16), std::vector<std::uint8_t>(a.begin(), a.begin() + 16 * kBlock));
    // Of the 80 blocks written, 80 - 64 = 16 have to leave the cache. Block 16 is the first that
    // stays, so its place in the image is still blank.
    EXPECT_EQ(imageBytes(0, 0, 0, 16, 16), zeros);
    // This read spans both places: blocks 0 to 15 have been written to the unit, while 16 to 47
    // were still waiting in the cache. The result must join them without a seam.
    const auto& back = runAndGet(submit(read10(0, 0, 0, 48)));
    EXPECT_EQ(back.data, a);
}

}  // namespace
}  // namespace v640x_test
