// Behaviour every device model shares: INQUIRY, REQUEST SENSE, UNIT
// ATTENTION after a bus reset, CDB checks and MODE SENSE framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "device_kinds.h"
#include "sim/scsi/devices/scsi_codes.h"
#include "test_support.h"

namespace sim::scsi::test {
namespace {

// Runs every test here once for each device kind, so a check may only rely on behaviour that disk,
// tape and CD-ROM share; what differs between them comes from the kind table. Each test gets a
// newly built unit in its own directory. Errors are mostly checked by running a command and then
// reading the sense, which also clears it. The order of commands matters most in the unit
// attention tests, because reporting the condition once removes it.
class CommonCommands : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { unit = makeUnit(GetParam(), dir); }
    const KindInfo& kind() const { return info(GetParam()); }

    // Fits only commands that are refused before any data moves, since it requires a length of 0.
    // The sense is consumed here, so a caller cannot read the same error again.
    void expectCheck(const Bytes& command, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
    {
        const Outcome o = run(*unit, command);
        EXPECT_EQ(o.status, status::kCheckCondition);
        EXPECT_EQ(o.transaction.length, 0u);
        const SenseData s = requestSense(*unit);
        EXPECT_EQ(s.key, key);
        EXPECT_EQ(s.asc, asc);
        EXPECT_EQ(s.ascq, ascq);
    }

    // Declared before the unit so that it outlives it: the unit's image lies in this directory.
    TempDir dir;
    std::unique_ptr<LogicalUnit> unit;
};

// INQUIRY text fields are padded with spaces and have no terminator, so the width must be given.
// The caller makes sure that at + width does not pass the end of the data.
std::string text(const Bytes& data, std::size_t at, std::size_t width)
{
    return std::string(data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + width));
}

TEST_P(CommonCommands, InquiryDescribesTheDevice)
{
    const Outcome o = run(*unit, cdb::inquiry(255));
    ASSERT_EQ(o.status, status::kGood);
    // The 255 bytes allowed are an upper limit; the device sends its 36 and no padding.
    ASSERT_EQ(o.data().size(), 36u);
    EXPECT_EQ(o.data()[0], kind().peripheralType);  // qualifier 0: connected
    EXPECT_EQ(unit->peripheralType(), kind().peripheralType);
    // The top bit of byte 1 marks a removable medium.
    EXPECT_EQ((o.data()[1] & 0x80) != 0, kind().removable);
    EXPECT_EQ(o.data()[2] & 0x07, 2) << "ANSI version";
    EXPECT_EQ(o.data()[3] & 0x0F, 2) << "response data format";
    // Counts the bytes after byte 4: 36 - 5 = 31.
    EXPECT_EQ(o.data()[4], 31) << "additional length";
    EXPECT_EQ(text(o.data(), 8, 8), "SIMSCSI ");
    std::string product(unit->product());
    // Pads a short name to the 16-byte field, and would cut a longer one to fit.
    product.resize(16, ' ');
    EXPECT_EQ(text(o.data(), 16, 16), product);
    EXPECT_EQ(text(o.data(), 32, 4), "1.0 ");
    EXPECT_EQ(unit->vendor(), "SIMSCSI");
}

TEST_P(CommonCommands, InquiryHonoursAllocationLength)
{
    const Bytes full = run(*unit, cdb::inquiry(36)).data();
    ASSERT_EQ(full.size(), 36u);
    struct Case {
        std::uint8_t allocation;
        std::size_t expected;
    };
    // Below 36 the reply is cut to the allocation length, from 36 up it stays at 36. Zero is not
    // an error: the command succeeds without a data phase.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{5, 5}, Case{35, 35}, Case{36, 36}, Case{96, 36}, Case{255, 36}}) {
        SCOPED_TRACE(int{c.allocation});
        const Outcome o = run(*unit, cdb::inquiry(c.allocation));
        EXPECT_EQ(o.status, status::kGood);
        EXPECT_EQ(o.transaction.length, c.expected);
        EXPECT_EQ(o.transaction.direction, c.expected ? DataDirection::In : DataDirection::None);
        // A shortened reply has to be a prefix of the full one.
        EXPECT_TRUE(std::equal(o.data().begin(), o.data().end(), full.begin()));
    }
}

TEST_P(CommonCommands, InquiryRejectsVitalProductDataAndPageCodes)
{
    struct Case {
        bool evpd;
        std::uint8_t page;
    };
    // The last case has a page code without EVPD, which is just as invalid as asking for vital
    // product data.
    for (const Case c : {Case{true, 0x00}, Case{true, 0x80}, Case{false, 0x80}}) {
        SCOPED_TRACE(testing::Message() << "evpd " << c.evpd << " page " << int{c.page});
        expectCheck(cdb::inquiry(36, c.evpd, c.page), sense_key::kIllegalRequest, 0x24, 0x00);
    }
}

TEST_P(CommonCommands, RequestSenseHonoursAllocationLengthAndClearsSense)
{
    struct Case {
        std::uint8_t allocation;
        std::size_t expected;
    };
    // Unlike INQUIRY, an allocation length of 0 still returns four bytes. From 18 up the reply is
    // the full 18 bytes.
    for (const Case c : {Case{0, 4}, Case{4, 4}, Case{8, 8}, Case{17, 17}, Case{18, 18}, Case{252, 18}}) {
        SCOPED_TRACE(int{c.allocation});
        // Each pass needs a new error, since the previous pass consumed its sense. No device kind
        // here supports 0xC1.
        ASSERT_EQ(run(*unit, {0xC1, 0, 0, 0, 0, 0}).status, status::kCheckCondition);
        const Outcome o = run(*unit, cdb::requestSense(c.allocation));
        EXPECT_EQ(o.status, status::kGood);
        ASSERT_EQ(o.data().size(), c.expected);
        // The top bit is the valid flag and is masked off; 0x70 marks a current error.
        EXPECT_EQ(o.data()[0] & 0x7F, 0x70);
        EXPECT_EQ(o.data()[2] & 0x0F, sense_key::kIllegalRequest);
        // Replies of 4 and 8 bytes end before byte 12. The additional length is 18 - 8 = 10 and
        // stays 10 when the reply is cut to 17 bytes.
        if (c.expected >= 14) {
            EXPECT_EQ(o.data()[7], 10) << "additional sense length";
            EXPECT_EQ(o.data()[12], 0x20);
        }
        // Reading the sense consumed it.
        const SenseData after = requestSense(*unit);
        EXPECT_EQ(after.key, sense_key::kNoSense);
        EXPECT_EQ(after.asc, 0);
    }
}

TEST_P(CommonCommands, SenseDescribesOnlyTheLastCommand)
{
    ASSERT_EQ(run(*unit, {0xC1, 0, 0, 0, 0, 0}).status, status::kCheckCondition);
    // A command that succeeds discards the sense left by the failure before it.
    ASSERT_EQ(run(*unit, cdb::inquiry(36)).status, status::kGood);
    const SenseData s = requestSense(*unit);
    EXPECT_EQ(s.key, sense_key::kNoSense);
    EXPECT_FALSE(s.valid);
}

TEST_P(CommonCommands, UnsupportedOperationCodesAreIllegalRequests)
{
    // FORMAT UNIT, a reserved group-0 code, WRITE BUFFER, group 3, group 6.
    for (const Bytes& command :
         {Bytes{0x04, 0, 0, 0, 0, 0}, Bytes{0x02, 0, 0, 0, 0, 0}, Bytes{0x3B, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          Bytes{0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{0xC0, 0, 0, 0, 0, 0}}) {
        SCOPED_TRACE(int{command[0]});
        expectCheck(command, sense_key::kIllegalRequest, 0x20, 0x00);
        // A rejected operation code must not leave the unit in a state that fails the next
        // command.
        EXPECT_EQ(run(*unit, cdb::testUnitReady()).status, status::kGood);
    }
    // With no bytes at all there is not even an operation code to look at, yet the answer must
    // still be a CHECK CONDITION.
    const Outcome empty = run(*unit, {});
    EXPECT_EQ(empty.status, status::kCheckCondition);
}

TEST_P(CommonCommands, LinkedCommandsAndShortCdbsAreInvalidFields)
{
    // Control values 0x01 and 0x02 are the link and flag bits. The top three bits of an operation
    // code give its group: 0x25 is in group 1, whose commands take 10 bytes, so 6 are too few.
    for (const Bytes& command : {cdb::testUnitReady(0x01), cdb::testUnitReady(0x02),
                                 Bytes{0x25, 0, 0, 0, 0, 0} /* READ CAPACITY cut to 6 bytes */}) {
        SCOPED_TRACE(testing::Message() << int{command[0]} << " control " << int{command.back()});
        expectCheck(command, sense_key::kIllegalRequest, 0x24, 0x00);
    }
}

TEST_P(CommonCommands, BusResetRaisesUnitAttentionOnce)
{
    // Shows that a new unit has no unit attention pending, so the one seen below comes from the
    // reset.
    ASSERT_EQ(run(*unit, cdb::testUnitReady()).status, status::kGood);
    unit->busReset();
    // INQUIRY is answered and leaves the unit attention pending.
    EXPECT_EQ(run(*unit, cdb::inquiry(36)).status, status::kGood);
    expectCheck(cdb::testUnitReady(), sense_key::kUnitAttention, 0x29, 0x00);
    EXPECT_EQ(run(*unit, cdb::testUnitReady()).status, status::kGood);

    // Reporting the unit attention clears it even if the sense is never read.
    unit->busReset();
    EXPECT_EQ(run(*unit, cdb::testUnitReady()).status, status::kCheckCondition);
    EXPECT_EQ(run(*unit, cdb::testUnitReady()).status, status::kGood);
    // The successful command in between has replaced the sense, so nothing of the attention is
    // left.
    EXPECT_EQ(requestSense(*unit).key, sense_key::kNoSense);
}

TEST_P(CommonCommands, RequestSenseReportsAndClearsUnitAttention)
{
    unit->busReset();
    // No command has failed at this point: the pending attention itself is returned as sense data,
    // and that clears it.
    const SenseData s = requestSense(*unit);
    EXPECT_EQ(s.key, sense_key::kUnitAttention);
    EXPECT_EQ(s.asc, 0x29);
    EXPECT_EQ(s.ascq, 0x00);
    EXPECT_EQ(run(*unit, cdb::testUnitReady()).status, status::kGood);
}

TEST_P(CommonCommands, UnitAttentionComesBeforeOtherErrors)
{
    unit->busReset();
    // The same bad command is sent twice. The first time the attention hides its error, the second
    // time the operation code is judged.
    expectCheck({0xC1, 0, 0, 0, 0, 0}, sense_key::kUnitAttention, 0x29, 0x00);
    expectCheck({0xC1, 0, 0, 0, 0, 0}, sense_key::kIllegalRequest, 0x20, 0x00);
}

TEST_P(CommonCommands, ModeSenseReturnsEachSupportedPage)
{
    for (const std::uint8_t page : kind().modePages) {
        SCOPED_TRACE(int{page});
        const Outcome o = run(*unit, cdb::modeSense6(page, 255));
        ASSERT_EQ(o.status, status::kGood);
        const Bytes& d = o.data();
        // 4 header bytes, 8 of block descriptor and 2 of page header; with fewer, the reads up to
        // d[13] below would leave the data.
        ASSERT_GE(d.size(), 14u);
        // The length byte does not count itself.
        EXPECT_EQ(d[0], d.size() - 1) << "mode data length";
        EXPECT_EQ(d[3], 8) << "block descriptor length";
        EXPECT_EQ(be24(d, 9), kind().blockLength);
        // The upper two bits of the page byte are flags, not part of the page code.
        EXPECT_EQ(d[12] & 0x3F, page);
        EXPECT_EQ(d.size(), 12u + 2u + d[13]) << "one page follows the descriptor";
    }
}

TEST_P(CommonCommands, ModeSenseAllPagesConcatenatesThemInOrder)
{
    const Outcome o = run(*unit, cdb::modeSense6(0x3F, 255));
    ASSERT_EQ(o.status, status::kGood);
    const Bytes& d = o.data();
    EXPECT_EQ(d[0], d.size() - 1);
    std::vector<std::uint8_t> seen;
    // Skips the header and the block descriptor: 4 + 8 = 12.
    std::size_t at = 4 + d[3];
    // A page needs at least its code and length bytes. Each step moves on by 2 or more, so the
    // walk ends even if a length is 0.
    while (at + 2 <= d.size()) {
        seen.push_back(d[at] & 0x3F);
        at += 2u + d[at + 1];
    }
    // Ending exactly at the size shows that the last page's length agrees with the data sent.
    EXPECT_EQ(at, d.size());
    // Order counts in this comparison, which is why modePages must be listed in ascending order.
    EXPECT_EQ(seen, kind().modePages);
}

TEST_P(CommonCommands, ModeSenseOptions)
{
    const std::uint8_t page = kind().modePages.front();
    const Bytes current = run(*unit, cdb::modeSense6(page, 255)).data();
    ASSERT_GE(current.size(), 14u);

    // DBD: no block descriptor, the page follows the header.
    const Bytes noDescriptor = run(*unit, cdb::modeSense6(page, 255, 0, true)).data();
    // Only the 8 descriptor bytes are gone, so the page moves from offset 12 to 4.
    ASSERT_EQ(noDescriptor.size(), current.size() - 8);
    EXPECT_EQ(noDescriptor[3], 0);
    EXPECT_TRUE(std::equal(noDescriptor.begin() + 4, noDescriptor.end(), current.begin() + 12));

    // Allocation length cuts the data; the header still gives the full length.
    const Outcome cut = run(*unit, cdb::modeSense6(page, 4));
    ASSERT_EQ(cut.data().size(), 4u);
    EXPECT_EQ(cut.data()[0], current[0]);

    // Changeable values: nothing can be changed.
    const Bytes changeable = run(*unit, cdb::modeSense6(page, 255, 1)).data();
    ASSERT_EQ(changeable.size(), current.size());
    // The page code and length keep their values; only the parameter bytes after them form the
    // mask of changeable bits.
    EXPECT_EQ(changeable[12], current[12]);
    EXPECT_EQ(changeable[13], current[13]);
    EXPECT_TRUE(std::all_of(changeable.begin() + 14, changeable.end(), [](auto b) { return b == 0; }));

    // Default values are the current ones.
    EXPECT_EQ(run(*unit, cdb::modeSense6(page, 255, 2)).data(), current);

    // Page control 3 asks for saved values, which gets its own error, 0x39, rather than the
    // general invalid field. Page 0x05 is in no kind's list, so it is refused as an invalid field.
    expectCheck(cdb::modeSense6(page, 255, 3), sense_key::kIllegalRequest, 0x39, 0x00);
    expectCheck(cdb::modeSense6(0x05, 255), sense_key::kIllegalRequest, 0x24, 0x00);
    EXPECT_EQ(run(*unit, cdb::modeSense6(page, 0)).transaction.length, 0u);
}

TEST_P(CommonCommands, BufferCommandsAreQuickAndStayConnected)
{
    const Outcome o = run(*unit, cdb::inquiry(36));
    EXPECT_GT(o.transaction.accessTime, 0) << "command overhead";
    // Times are in nanoseconds, so the limit is 1 ms.
    EXPECT_LT(o.transaction.accessTime, 1'000'000);
    EXPECT_EQ(o.transaction.perByteTime, 0);
    EXPECT_FALSE(o.transaction.mayDisconnect);
}

// The kind's name becomes part of the test name, so names must be unique and use only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllDevices, CommonCommands, ::testing::ValuesIn(allKinds()),
                         [](const auto& p) { return kindName(p.param); });

}  // namespace
}  // namespace sim::scsi::test
