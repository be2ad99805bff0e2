// Whole requests through the driver, the adapter and real disks: the data that arrives is
// the data on the image file, and the adapter keeps several logical units busy at once.
#include "rig.h"

#include "vok7160/vok7160.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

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
        {4096, 0xE00, "BuildSdl: SDL length is 10\n"},  // two pieces: 0x200 and 0xE00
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

TEST_F(EndToEnd, BufferOfMorePiecesThanTheSdlHoldsNeverReachesTheAdapter)
{
    rig.clearUnitAttention(0);
    const std::uint64_t startsBefore = rig.boards[0]->counters().startsTaken;
    // 0x11000 bytes from 0x200 into a page, every page apart: 18 pieces, one more than the
    // 17 entries that fit in the 180-byte extension.
    sim::port::ClientRequest read = read10(0, 0, 0, 0x11000 / kBlock);
    read.bufferPlacement = sim::Placement::Scattered;
    read.bufferOffsetInPage = 0x200;
    const auto& refused = rig.runOne(read);
    EXPECT_EQ(refused.srbStatus, SRB_STATUS_INVALID_REQUEST);
    EXPECT_EQ(rig.printed("BuildSdl: Data buffer does not fit the SDL\n", 0), 1u);
    EXPECT_EQ(rig.boards[0]->counters().startsTaken, startsBefore);
    EXPECT_EQ(rig.boards[0]->registers().mboStatus, 0u);
    EXPECT_EQ(static_cast<const Rel402xLuExtension*>(rig.port.logicalUnitExtension(0, 0, 0, 0))->Srb, nullptr);

    // Seventeen pieces fit, and the unit takes the next request as usual.
    read = read10(0, 0, 0, 0x10000 / kBlock);
    read.bufferPlacement = sim::Placement::Scattered;
    read.bufferOffsetInPage = 0x200;
    EXPECT_EQ(rig.runOne(read).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.printed("BuildSdl: SDL length is 88\n", 1), 1u);
    EXPECT_EQ(rig.boards[0]->counters().startsTaken, startsBefore + 1);
    EXPECT_TRUE(rig.port.violations().empty());
}

TEST(PortDriverRuns, RunPastTheBytesLeftIsCutAndAnEmptyOneRefused)
{
    sim::port::PortSettings settings;
    settings.physicalRunsPastTransfer = true;
    settings.zeroLengthPhysicalRunCalls = {0};  // the first translation with an SRB
    Rig rig({Rig::board(0x3000)}, settings);
    rig.addDisk(0, 0, 0);
    rig.load();
    rig.clearUnitAttention(0);

    // A run of length 0 cannot be described to the adapter.
    const std::uint64_t startsBefore = rig.boards[0]->counters().startsTaken;
    EXPECT_EQ(rig.runOne(read10(0, 0, 0, 1)).srbStatus, SRB_STATUS_INVALID_REQUEST);
    EXPECT_EQ(rig.printed("BuildSdl: Data buffer does not fit the SDL\n", 0), 1u);
    EXPECT_EQ(rig.boards[0]->counters().startsTaken, startsBefore);

    // Runs that go on past the buffer's end, whole or scattered: each last piece is cut to
    // the bytes left, so the adapter moves exactly the buffer.
    struct Case {
        sim::Placement placement;
        std::uint32_t bytes, offsetInPage;
        const char* sdlLength;
    };
    const Case cases[] = {
        {sim::Placement::Contiguous, 0x200, 0x000, "BuildSdl: SDL length is 8\n"},
        {sim::Placement::Scattered, 0x1000, 0x200, "BuildSdl: SDL length is 10\n"},
    };
    std::uint32_t lba = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes");
        const Bytes data = pattern(c.bytes, static_cast<std::uint8_t>(lba));
        sim::port::ClientRequest write = write10(0, 0, lba, data);
        write.bufferPlacement = c.placement;
        write.bufferOffsetInPage = c.offsetInPage;
        ASSERT_EQ(rig.runOne(write).srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(readFile(rig.imagePath(0, 0, 0), std::uint64_t{lba} * kBlock, c.bytes), data);

        sim::port::ClientRequest read = read10(0, 0, lba, static_cast<std::uint16_t>(c.bytes / kBlock));
        read.bufferPlacement = c.placement;
        read.bufferOffsetInPage = c.offsetInPage;
        const auto& back = rig.runOne(read);
        ASSERT_EQ(back.srbStatus, SRB_STATUS_SUCCESS);
        EXPECT_EQ(back.dataTransferLength, c.bytes);
        EXPECT_EQ(back.data, data);
        EXPECT_EQ(rig.printed(c.sdlLength, 1), 2u);
        lba += 16;
    }
    EXPECT_TRUE(rig.port.violations().empty());
}

// The outgoing-mailbox hand-over as it happens: every write into MBO_ADDRESS with its width,
// and a copy of the CCB (from the address last written there) and of the unit's record taken
// when MBO_START is written, and again when COMMAND_START follows.
class HandOverSequence : public sim::TraceSink {
public:
    HandOverSequence(sim::Machine& machine, const sim::port::PortDriver& port, std::uint8_t target, std::uint8_t lun)
        : machine_(machine), port_(port), target_(target), lun_(lun)
    {}
    void event(const sim::TraceEvent& event) override
    {
        if (event.kind != sim::TraceKind::RegisterWrite) return;
        if (event.address >= kMboAddress && event.address < kMboAddress + 4) {
            addressWrites.push_back({event.address, event.width});
            mboAddress_ = event.value;
        } else if (event.address == kMboStatus && event.value == MBO_START) {
            const PSCSI_REQUEST_BLOCK srb = unitSrb();
            const auto buffer = srb == nullptr ? std::nullopt : machine_.physical().physicalOf(srb->DataBuffer);
            atCode.push_back({mboAddress_, ccb(), srb, buffer.value_or(0), addressWrites.size()});
        } else if (event.address == kCommandRegister && event.value == COMMAND_START) {
            atStart.push_back(ccb());
        }
    }
    struct AtCode {
        std::uint32_t address;
        Bytes ccb;
        const void* unitSrb;  // the unit's record when the code was written
        std::uint32_t dataBuffer;  // physical address of that request's buffer
        std::size_t addressWritesBefore;
    };
    std::vector<std::pair<std::uint64_t, unsigned>> addressWrites;
    std::vector<AtCode> atCode;
    std::vector<Bytes> atStart;

private:
    static constexpr std::uint32_t kMboAddress = 0x3CD0;
    static constexpr std::uint32_t kMboStatus = 0x3CD4;
    static constexpr std::uint32_t kCommandRegister = 0x331;
    Bytes ccb() const
    {
        Bytes copy(sizeof(Rel402xCcb));
        EXPECT_TRUE(machine_.physical().read(mboAddress_, copy));
        return copy;
    }
    PSCSI_REQUEST_BLOCK unitSrb() const
    {
        const void* unit = port_.logicalUnitExtension(0, 0, target_, lun_);
        return unit == nullptr ? nullptr : static_cast<const Rel402xLuExtension*>(unit)->Srb;
    }
    sim::Machine& machine_;
    const sim::port::PortDriver& port_;
    std::uint8_t target_, lun_;
    std::uint32_t mboAddress_ = 0;
};

std::uint32_t littleEndian32(const Bytes& data, std::size_t at)
{
    return data[at] | static_cast<std::uint32_t>(data[at + 1]) << 8 | static_cast<std::uint32_t>(data[at + 2]) << 16 |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
}

TEST(HandOver, EveryCcbFieldIsInPlaceOnADirtyExtensionBeforeTheMailboxCode)
{
    // The test dirties the extension the last request left, as a port driver may hand it on;
    // that write into a finished request's extension is not the driver's.
    sim::port::PortSettings settings;
    settings.checkWritesAfterCompletion = false;
    Rig rig({Rig::board(0x3000)}, settings);
    rig.addDisk(0, 6, 1);
    rig.load();
    rig.clearUnitAttention(6, 1);
    HandOverSequence handOver(rig.machine, rig.port, 6, 1);
    rig.machine.trace().addSink(handOver);

    sim::port::ClientRequest bothFlags = read10(6, 1, 0, 1);
    bothFlags.srbFlags = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
    sim::port::ClientRequest inWithoutData = testUnitReady(6, 1);
    inWithoutData.srbFlags = SRB_FLAGS_DATA_IN;
    struct Case {
        const char* what;
        sim::port::ClientRequest request;
        std::uint8_t operationCode;
        std::uint8_t targetLunDirection;
        std::uint32_t sdlEntries;  // 0: no SDL, DataLength and DataPointer 0
        std::uint32_t pieceLength = kBlock;
    };
    const Case cases[] = {
        {"data out", write10(6, 1, 10, pattern(kBlock, 0x11)), 2, 0xD1, 1},
        {"data in", read10(6, 1, 10, 1), 2, 0xC9, 1},
        {"both direction flags", bothFlags, 2, 0xC1, 1},
        {"one byte", inquiry(6, 1, 1), 2, 0xC9, 1, 1},
        {"no data, no direction", testUnitReady(6, 1), 0, 0xC1, 0},
        {"data in without data", inWithoutData, 2, 0xC9, 0},
    };
    constexpr std::uint8_t kDirt = 0xCC;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The port driver hands the next request the extension the last one had; it does not
        // clean it, so every byte starts as something the driver must overwrite.
        void* extension = rig.port.srb(rig.port.completions().back().requestId).SrbExtension;
        std::memset(extension, kDirt, sizeof(Rel402xCcb));
        const std::size_t codesBefore = handOver.atCode.size();
        const std::size_t id = rig.port.submit(0, c.request);
        rig.port.run();
        ASSERT_EQ(rig.port.srb(id).SrbExtension, extension);
        ASSERT_EQ(handOver.atCode.size(), codesBefore + 1);
        ASSERT_EQ(handOver.atStart.size(), codesBefore + 1);
        const HandOverSequence::AtCode& atCode = handOver.atCode.back();
        const Bytes& ccb = atCode.ccb;

        // MBO_ADDRESS came first, in one 32-bit write; the unit's record and the whole CCB
        // were in place when the code was written, and nothing changed before the start.
        EXPECT_EQ(atCode.address, *rig.machine.physical().physicalOf(extension));
        ASSERT_GE(atCode.addressWritesBefore, 1u);
        EXPECT_EQ(handOver.addressWrites[atCode.addressWritesBefore - 1],
                  (std::pair<std::uint64_t, unsigned>{0x3CD0, 4}));
        EXPECT_EQ(atCode.unitSrb, &rig.port.srb(id));
        EXPECT_EQ(handOver.atStart.back(), ccb);

        EXPECT_EQ(ccb[offsetof(Rel402xCcb, OperationCode)], c.operationCode);
        EXPECT_EQ(ccb[offsetof(Rel402xCcb, TargetLunDirection)], c.targetLunDirection);
        EXPECT_EQ(ccb[offsetof(Rel402xCcb, CdbLength)], c.request.cdb.size());
        EXPECT_EQ(ccb[offsetof(Rel402xCcb, Control)], 1);
        EXPECT_EQ(ccb[offsetof(Rel402xCcb, HostStatus)], kDirt);  // the adapter's to write
        EXPECT_EQ(ccb[offsetof(Rel402xCcb, TargetStatus)], 0xFF);
        for (std::size_t reserved : {12u, 13u, 14u, 15u, 16u, 19u, 20u, 21u, 22u, 23u}) {
            EXPECT_EQ(ccb[reserved], 0) << "reserved byte " << reserved;
        }
        EXPECT_TRUE(std::equal(c.request.cdb.begin(), c.request.cdb.end(), ccb.begin() + offsetof(Rel402xCcb, Cdb)));
        EXPECT_EQ(littleEndian32(ccb, offsetof(Rel402xCcb, Srb)), reinterpret_cast<std::uintptr_t>(&rig.port.srb(id)));
        EXPECT_EQ(littleEndian32(ccb, offsetof(Rel402xCcb, AbortSrb)), 0u);

        const std::uint32_t dataLength = littleEndian32(ccb, offsetof(Rel402xCcb, DataLength));
        const std::uint32_t dataPointer = littleEndian32(ccb, offsetof(Rel402xCcb, DataPointer));
        EXPECT_EQ(dataLength, c.sdlEntries * 8);
        if (c.sdlEntries == 0) {
            EXPECT_EQ(dataPointer, 0u);
        } else {
            // The extension is one physical run, so the SDL lies 44 bytes into the CCB.
            EXPECT_EQ(dataPointer, atCode.address + offsetof(Rel402xCcb, Sdl));
            EXPECT_EQ(littleEndian32(ccb, offsetof(Rel402xCcb, Sdl)), c.pieceLength);
            EXPECT_NE(atCode.dataBuffer, 0u);
            EXPECT_EQ(littleEndian32(ccb, offsetof(Rel402xCcb, Sdl) + 4), atCode.dataBuffer);
        }
        EXPECT_EQ(rig.port.completion(id).srbStatus, SRB_STATUS_SUCCESS);
    }
    EXPECT_EQ(handOver.addressWrites.size(), std::size(cases));
    rig.machine.trace().removeSink(handOver);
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
    // Each read waits half a rotation for its blocks (the heads are on cylinder 0 already);
    // together they took little more than one such wait.
    EXPECT_LT(last - start, sim::scsi::Timing::disk().rotationPeriod);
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
