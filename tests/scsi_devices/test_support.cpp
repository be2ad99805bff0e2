#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "sim/scsi/devices/scsi_codes.h"

namespace sim::scsi::test {

namespace {

std::string testDirectoryName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "scsi_devices_";
  if (info != nullptr) {
    name += std::string(info->test_suite_name()) + "_" + info->name();
  }
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '_';
    if (!plain) c = '_';
  }
  return name;
}

Bytes group0(std::uint8_t op, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
             std::uint8_t b4) {
  return {op, b1, b2, b3, b4, 0};
}

Bytes group1(std::uint8_t op, std::uint8_t flags, std::uint32_t lba, std::uint16_t count) {
  return {op,
          flags,
          static_cast<std::uint8_t>(lba >> 24),
          static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8),
          static_cast<std::uint8_t>(lba),
          0,
          static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count),
          0};
}

std::uint8_t byte(std::uint32_t v, int shift) { return static_cast<std::uint8_t>(v >> shift); }

}  // namespace

TempDir::TempDir() : path_(std::filesystem::temp_directory_path() / testDirectoryName()) {
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Outcome run(LogicalUnit& unit, const Bytes& cdbBytes, std::span<const std::uint8_t> dataOut) {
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

SenseData decodeSense(std::span<const std::uint8_t> b) {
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

SenseData requestSense(LogicalUnit& unit) {
  const Outcome o = run(unit, cdb::requestSense(18));
  EXPECT_EQ(o.status, status::kGood);
  EXPECT_EQ(o.data().size(), 18u);
  return decodeSense(o.data());
}

Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint32_t be24(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 16) | (std::uint32_t{b[at + 1]} << 8) | b[at + 2];
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 8) | b[at + 1];
}

namespace cdb {

Bytes testUnitReady(std::uint8_t control) { return {opcode::kTestUnitReady, 0, 0, 0, 0, control}; }
Bytes requestSense(std::uint8_t allocation) {
  return group0(opcode::kRequestSense, 0, 0, 0, allocation);
}
Bytes inquiry(std::uint8_t allocation, bool evpd, std::uint8_t page) {
  return group0(opcode::kInquiry, evpd ? 1 : 0, page, 0, allocation);
}
Bytes modeSense6(std::uint8_t page, std::uint8_t allocation, std::uint8_t pageControl,
                 bool disableBlockDescriptors) {
  return group0(opcode::kModeSense6, disableBlockDescriptors ? 0x08 : 0,
                static_cast<std::uint8_t>((pageControl << 6) | (page & 0x3F)), 0, allocation);
}
Bytes startStop(bool start, bool loadEject, bool immediate) {
  return group0(opcode::kStartStopUnit, immediate ? 1 : 0, 0, 0,
                static_cast<std::uint8_t>((start ? 1 : 0) | (loadEject ? 2 : 0)));
}
Bytes preventAllow(bool prevent) {
  return group0(opcode::kPreventAllowRemoval, 0, 0, 0, prevent ? 1 : 0);
}
Bytes readCapacity(std::uint32_t lba, bool pmi) {
  Bytes c = group1(opcode::kReadCapacity10, 0, lba, 0);
  c[8] = pmi ? 1 : 0;
  return c;
}
Bytes read6(std::uint32_t lba, std::uint8_t blocks) {
  return group0(opcode::kRead6, byte(lba, 16) & 0x1F, byte(lba, 8), byte(lba, 0), blocks);
}
Bytes write6(std::uint32_t lba, std::uint8_t blocks) {
  return group0(opcode::kWrite6, byte(lba, 16) & 0x1F, byte(lba, 8), byte(lba, 0), blocks);
}
Bytes read10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags) {
  return group1(opcode::kRead10, flags, lba, blocks);
}
Bytes write10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags) {
  return group1(opcode::kWrite10, flags, lba, blocks);
}
Bytes writeAndVerify10(std::uint32_t lba, std::uint16_t blocks) {
  return group1(opcode::kWriteAndVerify10, 0, lba, blocks);
}
Bytes verify10(std::uint32_t lba, std::uint16_t blocks, bool byteCheck, std::uint8_t flags) {
  return group1(opcode::kVerify10, static_cast<std::uint8_t>(flags | (byteCheck ? 2 : 0)), lba,
                blocks);
}
Bytes synchronizeCache(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags) {
  return group1(opcode::kSynchronizeCache10, flags, lba, blocks);
}
Bytes rezeroUnit() { return group0(opcode::kRezeroUnit, 0, 0, 0, 0); }
Bytes readToc(bool msf, std::uint8_t startTrack, std::uint16_t allocation) {
  Bytes c = group1(opcode::kReadToc, msf ? 2 : 0, 0, allocation);
  c[6] = startTrack;
  return c;
}
Bytes tapeRead(bool fixed, std::uint32_t length, bool suppressIncorrectLength) {
  return group0(opcode::kRead6,
                static_cast<std::uint8_t>((fixed ? 1 : 0) | (suppressIncorrectLength ? 2 : 0)),
                byte(length, 16), byte(length, 8), byte(length, 0));
}
Bytes tapeWrite(bool fixed, std::uint32_t length) {
  return group0(opcode::kWrite6, fixed ? 1 : 0, byte(length, 16), byte(length, 8),
                byte(length, 0));
}
Bytes writeFilemarks(std::uint32_t count) {
  return group0(opcode::kWriteFilemarks, 0, byte(count, 16), byte(count, 8), byte(count, 0));
}
Bytes space(std::uint8_t code, std::int32_t count) {
  const auto raw = static_cast<std::uint32_t>(count);
  return group0(opcode::kSpace, code, byte(raw, 16), byte(raw, 8), byte(raw, 0));
}
Bytes rewind(bool immediate) { return group0(opcode::kRewind, immediate ? 1 : 0, 0, 0, 0); }
Bytes loadUnload(bool load, bool immediate) {
  return group0(opcode::kLoadUnload, immediate ? 1 : 0, 0, 0, load ? 1 : 0);
}
Bytes readBlockLimits() { return group0(opcode::kReadBlockLimits, 0, 0, 0, 0); }

}  // namespace cdb

}  // namespace sim::scsi::test
