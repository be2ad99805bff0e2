#pragma once
// Helpers shared by the device model tests: a per-test scratch directory,
// CDB builders and a driver that runs a command the way a target does.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "sim/scsi/devices/logical_unit.h"

namespace sim::scsi::test {

using Bytes = std::vector<std::uint8_t>;

// A directory under the system temp directory named after the running
// test, emptied on creation and removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct Outcome {
  Transaction transaction;
  std::uint8_t status = 0;
  const Bytes& data() const { return transaction.dataIn; }
};

// begin(); for a data-out command, finishOut() with `dataOut`. Checks the
// invariants every transaction must keep.
Outcome run(LogicalUnit& unit, const Bytes& cdb, std::span<const std::uint8_t> dataOut = {});

// REQUEST SENSE with an 18-byte allocation, decoded.
SenseData requestSense(LogicalUnit& unit);
SenseData decodeSense(std::span<const std::uint8_t> bytes);

// Deterministic non-trivial bytes; different seeds give different contents.
Bytes pattern(std::size_t size, std::uint32_t seed);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at);
std::uint32_t be24(std::span<const std::uint8_t> b, std::size_t at);
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at);

namespace cdb {
Bytes testUnitReady(std::uint8_t control = 0);
Bytes requestSense(std::uint8_t allocation);
Bytes inquiry(std::uint8_t allocation, bool evpd = false, std::uint8_t page = 0);
Bytes modeSense6(std::uint8_t page, std::uint8_t allocation, std::uint8_t pageControl = 0,
                 bool disableBlockDescriptors = false);
Bytes startStop(bool start, bool loadEject = false, bool immediate = false);
Bytes preventAllow(bool prevent);
Bytes readCapacity(std::uint32_t lba = 0, bool pmi = false);
Bytes read6(std::uint32_t lba, std::uint8_t blocks);
Bytes write6(std::uint32_t lba, std::uint8_t blocks);
Bytes read10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags = 0);
Bytes write10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags = 0);
Bytes writeAndVerify10(std::uint32_t lba, std::uint16_t blocks);
Bytes verify10(std::uint32_t lba, std::uint16_t blocks, bool byteCheck = false,
               std::uint8_t flags = 0);
Bytes synchronizeCache(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags = 0);
Bytes rezeroUnit();
Bytes readToc(bool msf, std::uint8_t startTrack, std::uint16_t allocation);
// Sequential access.
Bytes tapeRead(bool fixed, std::uint32_t length, bool suppressIncorrectLength = false);
Bytes tapeWrite(bool fixed, std::uint32_t length);
Bytes writeFilemarks(std::uint32_t count);
Bytes space(std::uint8_t code, std::int32_t count);
Bytes rewind(bool immediate = false);
Bytes loadUnload(bool load, bool immediate = false);
Bytes readBlockLimits();
}  // namespace cdb

}  // namespace sim::scsi::test
