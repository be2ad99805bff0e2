// A logical unit for the bus tests: a small disk whose timing, disconnect wish and status
// the test sets, and which records what the target asked of it.
#pragma once

#include "sim/scsi/devices/logical_unit.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sim::scsi::testing {

class FakeUnit final : public LogicalUnit {
public:
    static constexpr std::uint32_t kBlockSize = 512;

    explicit FakeUnit(std::uint8_t type = 0, std::uint32_t blocks = 16);

    Transaction begin(std::span<const std::uint8_t> cdb) override;
    std::uint8_t finishOut(const Transaction& transaction, std::span<const std::uint8_t> dataOut) override;
    void abortTransaction(const Transaction&) override { ++aborts; }
    void busReset() override { ++resets; }
    std::uint8_t peripheralType() const override { return type; }
    std::string_view vendor() const override { return "FAKE"; }
    std::string_view product() const override { return "BUS TEST UNIT"; }

    // The byte stored at media offset i before any write: differs from its neighbours and
    // from the byte 256 places on, so a shifted or repeated transfer shows.
    static std::uint8_t pattern(std::uint32_t i) { return static_cast<std::uint8_t>(i * 7 + i / 256 + 1); }

    std::uint8_t type;
    SimTime accessTime = 0;
    SimTime perByteTime = 0;
    SimTime completionTime = 0;
    bool mayDisconnect = false;
    std::vector<std::uint8_t> media;
    std::vector<std::vector<std::uint8_t>> cdbs;  // every CDB begun
    std::uint32_t bytesWritten = 0;
    unsigned aborts = 0;
    unsigned resets = 0;
};

// CDBs the tests send.
std::vector<std::uint8_t> read10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t lun = 0);
std::vector<std::uint8_t> write10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t lun = 0);
std::vector<std::uint8_t> inquiry(std::uint8_t lun, std::uint8_t allocation);
std::vector<std::uint8_t> testUnitReady(std::uint8_t lun = 0);

}  // namespace sim::scsi::testing
