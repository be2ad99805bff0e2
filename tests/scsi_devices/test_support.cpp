#include "test_support.h"

#include <gtest/gtest.h>

#include "sim/scsi/devices/scsi_codes.h"

namespace sim::scsi::test {

Outcome run(LogicalUnit& unit, const Bytes& cdbBytes, std::span<const std::uint8_t> dataOut)
{
    Outcome outcome;
    outcome.transaction = unit.begin(cdbBytes);
    const Transaction& t = outcome.transaction;
    EXPECT_EQ(t.opcode, cdbBytes.empty() ? 0 : cdbBytes[0]);
    switch (t.direction) {
    case DataDirection::None:
        EXPECT_EQ(t.length, 0u);
        EXPECT_TRUE(t.ready);
        break;
    case DataDirection::In:
        EXPECT_GT(t.length, 0u);
        EXPECT_EQ(t.dataIn.size(), t.length);
        EXPECT_TRUE(t.ready);
        break;
    case DataDirection::Out:
        EXPECT_GT(t.length, 0u);
        EXPECT_FALSE(t.ready);
        break;
    }
    // Only a tape read moves the data read before the condition it reports.
    if (t.status == status::kCheckCondition && unit.peripheralType() != 0x01) {
        EXPECT_EQ(t.length, 0u) << "CHECK CONDITION with a data phase";
    }
    EXPECT_GE(t.accessTime, 0);
    EXPECT_GE(t.completionTime, 0);
    outcome.status = t.ready ? t.status : unit.finishOut(t, dataOut);
    return outcome;
}

SenseData decodeSense(std::span<const std::uint8_t> b)
{
    SenseData s;
    EXPECT_GE(b.size(), 14u);
    if (b.size() < 14) return s;
    EXPECT_EQ(b[0] & 0x7F, 0x70);
    s.valid = (b[0] & 0x80) != 0;
    s.filemark = (b[2] & 0x80) != 0;
    s.endOfMedium = (b[2] & 0x40) != 0;
    s.incorrectLength = (b[2] & 0x20) != 0;
    s.key = b[2] & 0x0F;
    s.information = be32(b, 3);
    s.asc = b[12];
    s.ascq = b[13];
    return s;
}

SenseData requestSense(LogicalUnit& unit)
{
    const Outcome o = run(unit, cdb::requestSense(18));
    EXPECT_EQ(o.status, status::kGood);
    EXPECT_EQ(o.data().size(), 18u);
    return decodeSense(o.data());
}

void expectSense(LogicalUnit& unit, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    const SenseData s = requestSense(unit);
    EXPECT_EQ(s.key, key);
    EXPECT_EQ(s.asc, asc);
    EXPECT_EQ(s.ascq, ascq);
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
std::uint32_t be24(std::span<const std::uint8_t> b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 16) | (std::uint32_t{b[at + 1]} << 8) | b[at + 2];
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }

}  // namespace sim::scsi::test
