// A machine with VOK640X boards, disks on their SCSI buses and the port-driver stand-in
// running the driver's host build; helpers to build requests and read the logs.
#pragma once

#include "VOK640X/VOK640X.h"
#include "sim/boards/v640x/v640x_adapter.h"
#include "sim/port/port_driver.h"
#include "sim/scsi/devices/direct_access_disk.h"
#include "tests/support/requests.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace v640x_test {

using sim::boards::V640xAdapter;
using sim::boards::V640xConfig;
using sim::port::ClientRequest;
using sim::port::PortDriver;
using sim::port::PortSettings;

constexpr std::uint32_t kBlock = testsupport::kDiskBlock;

using testsupport::function;
using testsupport::inquiry;
using testsupport::pattern;
using testsupport::read10;
using testsupport::readCapacity;
using testsupport::TempDir;
using testsupport::testUnitReady;
using testsupport::write10;

// The machine, its boards and disks, and the stand-in.
class V640xRig {
public:
    explicit V640xRig(const std::string& tag = "") : dir(tag) {}
    virtual ~V640xRig() = default;

    V640xAdapter& addBoard(V640xConfig config = {});
    // A disk image of `blocks` blocks in the scratch directory, on the board's bus.
    sim::scsi::DirectAccessDisk& addDisk(V640xAdapter& board, std::uint8_t target, std::uint8_t lun = 0,
                                         std::uint64_t blocks = 2048);
    std::filesystem::path imagePath(std::uint8_t board, std::uint8_t target, std::uint8_t lun) const;
    // Bytes of the image file as it is on disk now.
    std::vector<std::uint8_t> imageBytes(std::uint8_t board, std::uint8_t target, std::uint8_t lun, std::uint32_t lba,
                                         std::uint32_t blocks) const;

    // Creates the stand-in and runs DriverEntry (the host build's unless given); returns
    // its status.
    ULONG load(PortSettings settings = {}, sim::port::DriverEntryFn entry = &VOK640X::DriverEntry);
    std::size_t submit(ClientRequest request, std::size_t adapter = 0)
    {
        return port->submit(adapter, std::move(request));
    }
    const sim::port::Completion& runAndGet(std::size_t id);
    // An abort of `request` (on `target`), sent once `request` is with the driver.
    std::size_t abortWhileOutstanding(std::size_t request, std::uint8_t target)
    {
        ClientRequest abort = testsupport::function(SRB_FUNCTION_ABORT_COMMAND, target);
        abort.abortTarget = request;
        return port->submitWhileOutstanding(0, std::move(abort), request);
    }

    VOK640X::V640XDeviceExtension& extension(std::size_t adapter = 0) const;
    VOK640X::V640XLuExtension* luExtension(std::uint8_t target, std::uint8_t lun = 0, std::size_t adapter = 0) const;
    // The CCB of a request the adapter still holds.
    const VOK640X::V640XCcb& ccb(std::size_t id) const;

    // Debug texts at one level, in order; and how often one exact text was printed.
    std::vector<std::string> debugTexts(ULONG level) const;
    std::size_t printed(std::string_view text, ULONG level) const;
    // Error-log unique ids, in order.
    std::vector<ULONG> uniqueIds() const;
    void expectNoViolations() const;

    sim::Machine machine;
    TempDir dir;
    std::vector<std::unique_ptr<V640xAdapter>> boards;
    std::vector<std::unique_ptr<sim::scsi::LogicalUnit>> units;
    std::unique_ptr<PortDriver> port;
};

// Every test fails on a guest error of a board model: the driver touched a board in a way
// the board would not answer as the driver expects.
class V640xSystem : public ::testing::Test, public V640xRig {
protected:
    void TearDown() override { EXPECT_EQ(machine.trace().guestErrors(), 0u) << "guest errors of the board models"; }
};

}  // namespace v640x_test
