// Faults configured per device: BUSY, forced CHECK CONDITION by count and
// by operation code, and unreadable blocks.
#include <gtest/gtest.h>

#include "sim/scsi/devices/cd_rom.h"
#include "sim/scsi/devices/device_config.h"
#include "sim/scsi/devices/direct_access_disk.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "sim/scsi/devices/sequential_tape.h"
#include "test_support.h"

namespace sim::scsi::test {
namespace {

// Runs SCSI commands against simulated disk, CD-ROM and tape devices that carry configured faults,
// then checks status, transferred length and sense data. Faults enter through a device constructor
// or a DeviceConfig, or are changed on a running disk through faults(). Counted faults are used up
// command by command, so the order of run and requestSense calls is part of what is tested: sense
// is fetched right after the failing command, before another one is sent.
constexpr std::uint32_t kBlock = DirectAccessDisk::kBlockSize;

// The faults are moved into the disk, so a test that wants the remaining counts must ask
// disk->faults(), not its own copy. Callers declare the TempDir before the disk, so the directory
// outlives the device using it.
std::unique_ptr<DirectAccessDisk> diskWith(const TempDir& dir, DeviceFaults faults)
{
    return std::make_unique<DirectAccessDisk>(dir.file("disk.img"), 1000, DirectAccessDisk::defaultIdentity(),
                                              Timing::disk(), std::move(faults));
}

TEST(Faults, BusyForTheNextCommands)
{
    TempDir dir;
    DeviceFaults faults;
    faults.busyCommands = 2;
    auto disk = diskWith(dir, faults);
    // The count goes by command, whatever the operation code: INQUIRY takes the second BUSY, and
    // the READ after the loop is the first to get through.
    for (const Bytes& c : {cdb::read10(0, 4), cdb::inquiry(36)}) {
        const Outcome o = run(*disk, c);
        EXPECT_EQ(o.status, status::kBusy);
        // Both commands would normally return data; a BUSY answer must not open a data phase.
        EXPECT_EQ(o.transaction.direction, DataDirection::None);
    }
    EXPECT_EQ(run(*disk, cdb::read10(0, 4)).status, status::kGood);
    EXPECT_EQ(requestSense(*disk).key, sense_key::kNoSense) << "BUSY leaves no sense";
}

TEST(Faults, BusyDoesNotConsumeUnitAttention)
{
    TempDir dir;
    auto disk = diskWith(dir, {});
    // The reset leaves a unit attention pending before the BUSY is set, so the first command meets
    // both conditions. BUSY has to win without clearing the other, which the second command then
    // reports.
    disk->busReset();
    disk->faults().busyCommands = 1;  // injected while running
    EXPECT_EQ(run(*disk, cdb::testUnitReady()).status, status::kBusy);
    EXPECT_EQ(run(*disk, cdb::testUnitReady()).status, status::kCheckCondition);
    EXPECT_EQ(requestSense(*disk).key, sense_key::kUnitAttention);
}

TEST(Faults, ForcedCheckConditionForTheNextCommands)
{
    TempDir dir;
    DeviceFaults faults;
    faults.checkCommands = 2;
    faults.checkSense = {sense_key::kHardwareError, 0x44, 0x00};
    auto disk = diskWith(dir, faults);
    for (const Bytes& c : {cdb::testUnitReady(), cdb::read10(0, 1)}) {
        SCOPED_TRACE(int{c[0]});
        const Outcome o = run(*disk, c);
        EXPECT_EQ(o.status, status::kCheckCondition);
        EXPECT_EQ(o.transaction.length, 0u);
        // REQUEST SENSE is not counted and reports the forced sense.
        const SenseData s = requestSense(*disk);
        EXPECT_EQ(s.key, sense_key::kHardwareError);
        EXPECT_EQ(s.asc, 0x44);
        EXPECT_EQ(s.ascq, 0x00);
    }
    // The count of 2 went to TEST UNIT READY and READ(10). Had the REQUEST SENSE between them
    // taken one, the second pass of the loop would already have returned GOOD.
    EXPECT_EQ(run(*disk, cdb::read10(0, 1)).status, status::kGood);
    EXPECT_EQ(disk->faults().checkCommands, 0u);
}

TEST(Faults, ForcedCheckConditionForAnOperationCode)
{
    struct Case {
        const char* what;
        // No value means the check never runs out; a number is how many matching commands fail, so
        // 0 disables the entry.
        std::optional<std::uint32_t> times;
        std::vector<std::uint8_t> readStatuses;  // of successive READ(10)s
    };
    const Case cases[] = {
        {"always", std::nullopt, {status::kCheckCondition, status::kCheckCondition, status::kCheckCondition}},
        {"once", 1, {status::kCheckCondition, status::kGood, status::kGood}},
        {"twice", 2, {status::kCheckCondition, status::kCheckCondition, status::kGood}},
        {"never", 0, {status::kGood, status::kGood, status::kGood}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        DeviceFaults faults;
        faults.opcodeChecks.push_back({opcode::kRead10, {sense_key::kAbortedCommand, 0x47, 0x00}, c.times});
        auto disk = diskWith(dir, faults);
        for (const std::uint8_t expected : c.readStatuses) {
            // Other commands run before each READ(10) to show that they neither fail nor use up
            // the count. With "twice", four of them have passed by the second READ(10), which
            // still fails.
            EXPECT_EQ(run(*disk, cdb::testUnitReady()).status, status::kGood);
            EXPECT_EQ(run(*disk, cdb::read6(0, 1)).status, status::kGood) << "other opcodes unaffected";
            EXPECT_EQ(run(*disk, cdb::read10(0, 1)).status, expected);
            if (expected == status::kCheckCondition) {
                const SenseData s = requestSense(*disk);
                EXPECT_EQ(s.key, sense_key::kAbortedCommand);
                EXPECT_EQ(s.asc, 0x47);
            }
        }
    }
}

TEST(Faults, MediumErrorsOnDiskReadsAndVerifies)
{
    struct Case {
        Bytes command;
        std::optional<std::uint32_t> badLba;  // set: MEDIUM ERROR at this block
    };
    const Case cases[] = {
        {cdb::read10(90, 10), std::nullopt},  // ends just before the range
        {cdb::read10(95, 10), 100},
        {cdb::read10(105, 1), 105},
        {cdb::read10(109, 5), 109},
        {cdb::read10(110, 5), std::nullopt},  // starts just after the range
        {cdb::read6(0, 0), 100},  // 256 blocks cover the range
        {cdb::read10(300, 20), 310},  // second range
        {cdb::verify10(99, 2), 100},
        {cdb::verify10(99, 2, true), 100},
        {cdb::verify10(80, 20), std::nullopt},
    };
    TempDir dir;
    DeviceFaults faults;
    // Entries are first block and block count: 310 to 311 and 100 to 109. The higher range comes
    // first, so a lookup that relied on sorted entries would be caught.
    faults.mediumErrors = {{310, 2}, {100, 10}};
    auto disk = diskWith(dir, faults);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.command[0]} << " lba " << be32(c.command, 2));
        // VERIFY rows get two zero blocks, the length that verify10(99, 2, true) covers; reads get
        // an empty buffer.
        const Outcome o = run(*disk, c.command, Bytes(c.command[0] == opcode::kVerify10 ? 2 * kBlock : 0));
        if (!c.badLba) {
            EXPECT_EQ(o.status, status::kGood);
            continue;
        }
        EXPECT_EQ(o.status, status::kCheckCondition);
        // The disk sends nothing, not even the good blocks ahead of the error: read10(95, 10)
        // fails at 100 without returning 95 to 99.
        EXPECT_EQ(o.transaction.length, 0u);
        const SenseData s = requestSense(*disk);
        EXPECT_EQ(s.key, sense_key::kMediumError);
        EXPECT_EQ(s.asc, 0x11);
        EXPECT_EQ(s.ascq, 0x00);
        EXPECT_TRUE(s.valid);
        // The information field names the first bad block inside the request, not the start of the
        // request or of the range: 109 for a read from 109, 100 for one from 95.
        EXPECT_EQ(s.information, *c.badLba);
    }
    // Writing over the bad blocks is accepted; reading them still fails.
    EXPECT_EQ(run(*disk, cdb::write10(100, 1), pattern(kBlock, 50)).status, status::kGood);
    EXPECT_EQ(run(*disk, cdb::read10(100, 1)).status, status::kCheckCondition);
}

TEST(Faults, MediumErrorOnCdRom)
{
    TempDir dir;
    writeFile(dir.file("disc.iso"), pattern(20 * 2048, 51));
    DeviceFaults faults;
    // Blocks are counted in the CD's 2048-byte sectors. Reading 10 and 11 succeeds; one more
    // sector reaches 12 and fails.
    faults.mediumErrors = {{12, 1}};
    CdRom cd(dir.file("disc.iso"), CdRom::defaultIdentity(), Timing::cdrom(), faults);
    EXPECT_EQ(run(cd, cdb::read10(10, 2)).status, status::kGood);
    EXPECT_EQ(run(cd, cdb::read10(10, 3)).status, status::kCheckCondition);
    const SenseData s = requestSense(cd);
    EXPECT_EQ(s.key, sense_key::kMediumError);
    EXPECT_EQ(s.asc, 0x11);
    EXPECT_EQ(s.information, 12u);
}

TEST(Faults, MediumErrorOnTapeSkipsTheBadBlock)
{
    TempDir dir;
    DeviceFaults faults;
    // On tape the fault address counts records from the start, so this is the second of the three
    // written below.
    faults.mediumErrors = {{1, 1}};
    SequentialTape tape(dir.file("tape.img"), SequentialTape::defaultIdentity(), Timing::tape(), faults);
    for (std::uint8_t i = 0; i < 3; ++i) {
        ASSERT_EQ(run(tape, cdb::tapeWrite(true, 1), pattern(512, i)).status, status::kGood);
    }
    ASSERT_EQ(run(tape, cdb::rewind()).status, status::kGood);
    // Record 0 is delivered and record 1 fails, leaving 3 - 1 = 2 blocks as the residue. The
    // following read returns record 2, so the failed read moved past the bad one.
    const Outcome o = run(tape, cdb::tapeRead(true, 3));
    EXPECT_EQ(o.status, status::kCheckCondition);
    EXPECT_EQ(o.data(), pattern(512, 0)) << "the block before the error is transferred";
    const SenseData s = requestSense(tape);
    EXPECT_EQ(s.key, sense_key::kMediumError);
    EXPECT_EQ(s.asc, 0x11);
    EXPECT_EQ(s.information, 2u) << "residue";
    const Outcome next = run(tape, cdb::tapeRead(true, 1));
    EXPECT_EQ(next.status, status::kGood);
    EXPECT_EQ(next.data(), pattern(512, 2));
}

TEST(Faults, ConfiguredThroughDeviceConfig)
{
    TempDir dir;
    DeviceConfig config;
    config.type = "disk";
    config.imagePath = dir.file("disk.img");
    config.capacityBlocks = 100;
    config.faults.busyCommands = 1;
    config.faults.mediumErrors = {{5, 1}};
    auto unit = makeDevice(config);
    // The same read is sent twice: the BUSY count answers first and hides the bad block, which
    // shows up only once that count is used.
    EXPECT_EQ(run(*unit, cdb::read10(5, 1)).status, status::kBusy);
    EXPECT_EQ(run(*unit, cdb::read10(5, 1)).status, status::kCheckCondition);
    EXPECT_EQ(requestSense(*unit).information, 5u);
}

}  // namespace
}  // namespace sim::scsi::test
