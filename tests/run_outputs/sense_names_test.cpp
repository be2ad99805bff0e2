// Sense data as the report names it.
#include "sense_names.h"

#include <gtest/gtest.h>

#include <vector>

namespace voksim {
namespace {

// Builds 18 bytes of fixed-format sense. keyByte goes into byte 2 whole, so a caller can set the
// flag bits above the key as well. info is stored high byte first, so 0x01020304 becomes 01 02 03
// 04 in bytes 3 to 6, whether or not valid is set.
std::vector<std::uint8_t> fixedSense(std::uint8_t keyByte, std::uint8_t asc, std::uint8_t ascq, bool valid = false,
                                     std::uint32_t info = 0)
{
    std::vector<std::uint8_t> data(18, 0);
    // 0xF0 is response code 0x70 with the valid bit 0x80 added.
    data[0] = valid ? 0xF0 : 0x70;
    data[2] = keyByte;
    data[3] = static_cast<std::uint8_t>(info >> 24);
    data[4] = static_cast<std::uint8_t>(info >> 16);
    data[5] = static_cast<std::uint8_t>(info >> 8);
    data[6] = static_cast<std::uint8_t>(info);
    // The additional length counts the bytes after byte 7: 18 - 8 = 10.
    data[7] = 10;
    data[12] = asc;
    data[13] = ascq;
    return data;
}

TEST(SenseNames, CommonSenseIsNamedByKeyAndAdditionalCode)
{
    // The last case has a code pair without a name, so its text falls back to the key name and
    // both numbers in hex.
    struct Case {
        std::vector<std::uint8_t> data;
        std::string text;
    } cases[] = {
        {fixedSense(0x06, 0x29, 0x00), "UNIT ATTENTION, power on or reset"},
        {fixedSense(0x03, 0x11, 0x00, true, 100), "MEDIUM ERROR, unrecovered read error"},
        {fixedSense(0x05, 0x20, 0x00), "ILLEGAL REQUEST, invalid command operation code"},
        {fixedSense(0x02, 0x04, 0x01), "NOT READY, logical unit is in process of becoming ready"},
        {fixedSense(0x0E, 0x1D, 0x00), "MISCOMPARE, miscompare during verify operation"},
        {fixedSense(0x04, 0x77, 0x05), "HARDWARE ERROR, ASC 0x77 ASCQ 0x05"},
    };
    for (const Case& c : cases) {
        std::optional<SenseSummary> sense = summarizeSense(c.data);
        ASSERT_TRUE(sense) << c.text;
        EXPECT_EQ(sense->text, c.text);
        EXPECT_EQ(sense->key, c.data[2] & 0x0F);
        EXPECT_EQ(sense->asc, c.data[12]);
        EXPECT_EQ(sense->ascq, c.data[13]);
    }
}

TEST(SenseNames, InformationAndTapeBitsComeWithTheValidBitAndTheKeyByte)
{
    std::optional<SenseSummary> medium = summarizeSense(fixedSense(0x03, 0x11, 0x00, true, 0x01020304));
    ASSERT_TRUE(medium);
    EXPECT_EQ(medium->information, 0x01020304u);

    std::optional<SenseSummary> noValidBit = summarizeSense(fixedSense(0x03, 0x11, 0x00, false, 0x01020304));
    ASSERT_TRUE(noValidBit);
    EXPECT_FALSE(noValidBit->information) << "without the valid bit the information bytes mean nothing";

    // 0x80 | 0x20 is 0xA0: filemark and incorrect length are set, end of medium (0x40) is clear,
    // and the low four bits are zero, which is the key NO SENSE.
    std::optional<SenseSummary> filemark = summarizeSense(fixedSense(0x80 | 0x20, 0x00, 0x01));
    ASSERT_TRUE(filemark);
    EXPECT_TRUE(filemark->filemark);
    EXPECT_TRUE(filemark->incorrectLength);
    EXPECT_FALSE(filemark->endOfMedium);
    EXPECT_EQ(filemark->key, 0) << "the flag bits are not part of the key";
    EXPECT_EQ(filemark->text, "NO SENSE, filemark detected");
}

TEST(SenseNames, ShortOrForeignDataGivesWhatItHolds)
{
    // REQUEST SENSE with allocation length 0 returns 4 bytes: the key, no additional code.
    std::vector<std::uint8_t> four = {0x70, 0x00, 0x06, 0x00};
    std::optional<SenseSummary> sense = summarizeSense(four);
    ASSERT_TRUE(sense);
    EXPECT_EQ(sense->key, 0x06);
    EXPECT_FALSE(sense->asc);
    EXPECT_EQ(sense->text, "UNIT ATTENTION");

    std::vector<std::uint8_t> thirteen = fixedSense(0x06, 0x29, 0x00);
    // Thirteen bytes end at index 12, so the additional code is still there while its qualifier at
    // index 13 is cut off.
    thirteen.resize(13);
    sense = summarizeSense(thirteen);
    ASSERT_TRUE(sense);
    EXPECT_EQ(sense->asc, 0x29);
    EXPECT_FALSE(sense->ascq);

    // Two bytes stop short of byte 2, where the key is, so there is nothing to summarise.
    EXPECT_FALSE(summarizeSense(std::vector<std::uint8_t>{0x70, 0x00}));
    EXPECT_FALSE(summarizeSense(std::vector<std::uint8_t>(18, 0))) << "INQUIRY-like data is not sense";
    EXPECT_FALSE(summarizeSense(std::vector<std::uint8_t>{0x72, 0x06, 0x29, 0x00}))
        << "descriptor format is not SCSI-2";
}

}  // namespace
}  // namespace voksim
