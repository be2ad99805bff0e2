#pragma once
// Helpers of the device model tests: a driver that runs a command the way a
// target does and the decoding of what comes back; the scratch directory,
// test data and CDB builders are the suites' shared ones.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "sim/scsi/devices/logical_unit.h"
#include "tests/support/cdb.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace sim::scsi::test {

using Bytes = std::vector<std::uint8_t>;

using testsupport::pattern;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace cdb = testsupport::cdb;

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
// REQUEST SENSE reports this key, ASC and ASCQ.
void expectSense(LogicalUnit& unit, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at);
std::uint32_t be24(std::span<const std::uint8_t> b, std::size_t at);
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at);

}  // namespace sim::scsi::test
