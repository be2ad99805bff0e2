// ScsiTarget, makeDevice and the answers for a missing logical unit.
#include <gtest/gtest.h>

#include <string>

#include "sim/scsi/devices/device_config.h"
#include "sim/scsi/devices/device_error.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "sim/scsi/devices/scsi_target.h"
#include "test_support.h"

namespace sim::scsi::test {
namespace {

DeviceConfig configFor(const TempDir& dir, const std::string& type)
{
    DeviceConfig c;
    c.type = type;
    c.imagePath = dir.file(type + ".img");
    c.capacityBlocks = 64;
    if (type == "cdrom") writeFile(c.imagePath, pattern(4 * 2048, 60));
    return c;
}

TEST(MakeDevice, BuildsEachType)
{
    struct Case {
        const char* type;
        std::uint8_t peripheralType;
        const char* defaultProduct;
    };
    for (const Case c :
         {Case{"disk", 0, "VIRTUAL DISK"}, Case{"tape", 1, "VIRTUAL TAPE"}, Case{"cdrom", 5, "VIRTUAL CDROM"}}) {
        SCOPED_TRACE(c.type);
        TempDir dir;
        auto unit = makeDevice(configFor(dir, c.type));
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->peripheralType(), c.peripheralType);
        EXPECT_EQ(unit->product(), c.defaultProduct);
        EXPECT_EQ(run(*unit, cdb::testUnitReady()).status, status::kGood);
    }
}

TEST(MakeDevice, UsesConfiguredIdentity)
{
    TempDir dir;
    DeviceConfig c = configFor(dir, "disk");
    c.vendor = "TESTVEND";
    c.product = "A PRODUCT NAME LONGER THAN SIXTEEN";
    c.revision = "2.5";
    auto unit = makeDevice(c);
    const Bytes d = run(*unit, cdb::inquiry(36)).data();
    EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "TESTVEND");
    EXPECT_EQ(std::string(d.begin() + 16, d.begin() + 32), "A PRODUCT NAME L");
    EXPECT_EQ(std::string(d.begin() + 32, d.begin() + 36), "2.5 ");
}

TEST(MakeDevice, UsesConfiguredTimingOrTheTypeDefaults)
{
    TempDir dir;
    DeviceConfig c = configFor(dir, "disk");
    auto byDefault = makeDevice(c);
    EXPECT_EQ(run(*byDefault, cdb::inquiry(36)).transaction.accessTime, Timing::disk().commandOverhead);
    byDefault.reset();
    Timing timing;
    timing.commandOverhead = 1234;
    c.timing = timing;
    auto custom = makeDevice(c);
    EXPECT_EQ(run(*custom, cdb::inquiry(36)).transaction.accessTime, 1234);
}

TEST(MakeDevice, RejectsUnknownTypesAndBadImages)
{
    TempDir dir;
    DeviceConfig unknown = configFor(dir, "disk");
    unknown.type = "floppy";
    EXPECT_THROW(makeDevice(unknown), DeviceError);
    DeviceConfig missingCd = configFor(dir, "disk");
    missingCd.type = "cdrom";
    missingCd.imagePath = dir.file("none.iso");
    EXPECT_THROW(makeDevice(missingCd), DeviceError);
}

TEST(ScsiTarget, HoldsUpToEightUnits)
{
    TempDir dir;
    ScsiTarget target;
    EXPECT_TRUE(target.empty());
    target.attach(0, makeDevice(configFor(dir, "disk")));
    target.attach(7, makeDevice(configFor(dir, "tape")));
    EXPECT_FALSE(target.empty());
    ASSERT_NE(target.unit(0), nullptr);
    ASSERT_NE(target.unit(7), nullptr);
    EXPECT_EQ(target.unit(0)->peripheralType(), 0);
    EXPECT_EQ(target.unit(7)->peripheralType(), 1);
    for (std::uint8_t lun = 1; lun < 7; ++lun) EXPECT_EQ(target.unit(lun), nullptr);
    EXPECT_EQ(target.unit(8), nullptr);
    EXPECT_THROW(target.attach(8, makeDevice(configFor(dir, "cdrom"))), DeviceError);

    target.busReset();
    for (const std::uint8_t lun : {0, 7}) {
        EXPECT_EQ(run(*target.unit(lun), cdb::testUnitReady()).status, status::kCheckCondition);
        EXPECT_EQ(requestSense(*target.unit(lun)).key, sense_key::kUnitAttention);
    }

    auto detached = target.detach(7);
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(target.unit(7), nullptr);
    target.detach(0);
    EXPECT_TRUE(target.empty());
}

TEST(NoDevice, InquiryReportsNoUnitConnected)
{
    for (const std::uint8_t allocation : {0, 1, 36, 255}) {
        SCOPED_TRACE(int{allocation});
        const Transaction t = noDeviceInquiry(cdb::inquiry(allocation));
        EXPECT_EQ(t.status, status::kGood);
        EXPECT_EQ(t.length, std::min<std::uint32_t>(allocation, 36));
        EXPECT_EQ(t.dataIn.size(), t.length);
        EXPECT_EQ(t.direction, t.length ? DataDirection::In : DataDirection::None);
        if (t.length > 0) {
            EXPECT_EQ(t.dataIn[0], 0x7F) << "qualifier 3, type 1Fh";
        }
        if (t.length > 4) {
            EXPECT_EQ(t.dataIn[4], 31);
        }
    }
}

TEST(NoDevice, OtherCommandsReportLogicalUnitNotSupported)
{
    for (const Bytes& c : {cdb::testUnitReady(), cdb::read10(0, 1), cdb::write10(0, 1)}) {
        SCOPED_TRACE(int{c[0]});
        const Transaction t = noDeviceInquiry(c);
        EXPECT_EQ(t.status, status::kCheckCondition);
        EXPECT_EQ(t.length, 0u);
        EXPECT_EQ(t.direction, DataDirection::None);
    }
    const Transaction sense = noDeviceInquiry(cdb::requestSense(18));
    EXPECT_EQ(sense.status, status::kGood);
    ASSERT_EQ(sense.dataIn.size(), 18u);
    const SenseData s = decodeSense(sense.dataIn);
    EXPECT_EQ(s.key, sense_key::kIllegalRequest);
    EXPECT_EQ(s.asc, 0x25);
    EXPECT_EQ(s.ascq, 0x00);
}

}  // namespace
}  // namespace sim::scsi::test
