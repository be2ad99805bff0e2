// The setup every vok7160 test shares: one machine, Rel-402x boards in their slots, disks on
// their SCSI buses, the port-driver stand-in running the host build of the driver, and the
// request builders and log queries the tests read from.
#pragma once

#include "sim/boards/v7160/rel402x_adapter.h"
#include "sim/machine/machine.h"
#include "sim/nt/loaded_image.h"
#include "sim/port/port_driver.h"
#include "sim/scsi/devices/device_config.h"
#include "tests/support/requests.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "tests/support/trace_recorder.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vok7160::test {

// A disk slow enough that a request is still with the adapter when the test acts on it.
inline sim::scsi::Timing slowDisk()
{
    sim::scsi::Timing timing = sim::scsi::Timing::disk();
    timing.accessTime = 30 * sim::kMillisecond;
    return timing;
}

using testsupport::Bytes;

constexpr std::uint32_t kBlock = testsupport::kDiskBlock;

class Rig {
public:
    explicit Rig(std::vector<sim::boards::Rel402xConfig> boards, sim::port::PortSettings settings = {});
    ~Rig();

    // A board in `slot` with the default jumpers (port 0x330, IRQ 15, SCSI id 7).
    static sim::boards::Rel402xConfig board(std::uint32_t slot = 0x3000);

    // A disk of `blocks` blocks backed by a fresh image file in the rig's directory.
    sim::scsi::LogicalUnit& addDisk(std::size_t board, std::uint8_t target, std::uint8_t lun,
                                    std::uint32_t blocks = 2048,
                                    std::optional<sim::scsi::Timing> timing = std::nullopt);
    std::filesystem::path imagePath(std::size_t board, std::uint8_t target, std::uint8_t lun) const;

    // Runs DriverEntry through the stand-in: of the host build, or of the shipped image
    // when the environment names it (VOK7160_DRIVER=image; the suite runs once each way).
    ULONG load();
    static bool usingImage();

    // Submits and runs until everything submitted has completed.
    const sim::port::Completion& runOne(sim::port::ClientRequest request, std::size_t adapter = 0);
    // Clears the unit attention every unit reports after the driver's reset.
    void clearUnitAttention(std::uint8_t target, std::uint8_t lun = 0, std::size_t adapter = 0);

    // Debug texts exactly as printed, with their level.
    std::size_t printed(std::string_view text, ULONG level) const;
    std::size_t printedAnyLevel(std::string_view text) const;
    // Error-log entries with this unique id.
    std::vector<sim::port::ErrorLogEntry> logged(ULONG uniqueId) const;
    // Accesses the driver made to one I/O address.
    std::uint64_t accesses(std::uint32_t ioAddress) const;
    // Names of the notifications traced, in order ("NextRequest", "CompleteRequest", ...).
    std::vector<std::string> notifications() const;

private:
    testsupport::TempDir directory_;
    std::optional<sim::nt::LoadedImage> image_;

public:
    sim::Machine machine;
    // Guest errors the test provokes on purpose; any other fails it when the rig goes.
    std::uint64_t expectedGuestErrors = 0;
    testsupport::TraceRecorder trace;
    std::vector<std::unique_ptr<sim::scsi::LogicalUnit>> units;
    std::vector<std::unique_ptr<sim::boards::Rel402xAdapter>> boards;
    sim::port::PortDriver port;
};

// Request builders.
using testsupport::inquiry;
using testsupport::read10;
using testsupport::readCapacity;
using testsupport::testUnitReady;
using testsupport::write10;
sim::port::ClientRequest abortOf(std::size_t requestId, std::uint8_t target, std::uint8_t lun = 0);
sim::port::ClientRequest resetBusRequest();
sim::port::ClientRequest ofFunction(UCHAR function, std::uint8_t target = 0);

using testsupport::pattern;
using testsupport::readFile;

}  // namespace vok7160::test
