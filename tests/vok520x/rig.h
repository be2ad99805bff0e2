// The end-to-end rig of the vok520x tests: one machine with up to four 5380 boards (each on
// its own SCSI bus), signal-level targets with disks and tapes behind image files, and the
// port-driver stand-in running the host build of the driver.
#pragma once

#include "sim/boards/v520x/v520x_board.h"
#include "sim/port/port_driver.h"
#include "sim/scsi/bus/target_device.h"
#include "sim/scsi/devices/direct_access_disk.h"
#include "sim/scsi/devices/sequential_tape.h"
#include "tests/support/cdb.h"
#include "tests/support/requests.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace v520xtest {

using testsupport::Bytes;
using testsupport::dataIn;
using testsupport::dataOut;
using testsupport::function;
using testsupport::noData;
using testsupport::pattern;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace cdb = testsupport::cdb;

// A board of the given kind at a window that kind can decode.
inline sim::boards::V520xBoardConfig boardOfKind(unsigned kind)
{
    sim::boards::V520xBoardConfig config;
    config.kind = kind;
    config.windowAddress = kind == 4 ? 0xD8000 : 0xC8000;
    return config;
}

class Rig {
public:
    static constexpr std::uint32_t kDiskBlocks = 1024;  // 512 KB images

    explicit Rig(sim::port::PortSettings settings = {});
    ~Rig();

    sim::Machine& machine() { return machine_; }
    sim::port::PortDriver& port() { return *port_; }

    // A board on bus `busIndex` (created on first use). Defaults: kind 1 at 0xC8000.
    sim::boards::V520xBoard& addBoard(sim::boards::V520xBoardConfig config, std::size_t busIndex = 0);
    sim::scsi::ScsiBus& bus(std::size_t index = 0);

    // A target with one disk at `lun`, backed by a patterned image named after it.
    sim::scsi::ScsiTargetDevice& addDisk(unsigned targetId, unsigned lun = 0, std::size_t busIndex = 0,
                                         sim::scsi::TargetOptions options = {}, sim::scsi::TargetFaults faults = {},
                                         sim::scsi::DeviceFaults deviceFaults = {},
                                         sim::scsi::Timing timing = sim::scsi::Timing::disk());
    sim::scsi::ScsiTargetDevice& addTape(unsigned targetId, std::size_t busIndex = 0);
    // A unit added to a target already there.
    void addDiskUnit(sim::scsi::ScsiTargetDevice& target, unsigned lun, sim::scsi::DeviceFaults deviceFaults = {},
                     sim::scsi::Timing timing = sim::scsi::Timing::disk());
    sim::scsi::ScsiTargetDevice& target(unsigned targetId, std::size_t busIndex = 0);

    std::filesystem::path diskImage(unsigned targetId, unsigned lun = 0, std::size_t busIndex = 0) const;
    Bytes diskBytes(unsigned targetId, std::uint64_t lba, std::uint32_t blocks, unsigned lun = 0,
                    std::size_t busIndex = 0) const;

    // Runs the driver's entry point (the host build's, or a loaded image's); returns its status.
    ULONG load(sim::port::DriverEntryFn entry = nullptr);

    std::size_t submit(sim::port::ClientRequest request, std::size_t adapter = 0);
    // Submits and runs until everything is done; returns the completion.
    const sim::port::Completion& execute(sim::port::ClientRequest request, std::size_t adapter = 0);
    void run() { port_->run(); }

    // An INQUIRY on each unit so that the driver knows its type (and may let it disconnect).
    void inquire(unsigned targetId, unsigned lun = 0, std::size_t adapter = 0);

    std::vector<std::string> debugTexts() const;
    std::string violationsText() const;

private:
    struct Unit {
        unsigned targetId, lun;
        std::size_t bus;
        std::filesystem::path image;
        std::unique_ptr<sim::scsi::LogicalUnit> unit;
    };
    struct TargetSlot {
        unsigned targetId;
        std::size_t bus;
        std::unique_ptr<sim::scsi::ScsiTargetDevice> target;
    };

    TempDir dir_;
    sim::Machine machine_;
    std::vector<std::unique_ptr<sim::scsi::ScsiBus>> buses_;
    std::vector<std::unique_ptr<sim::boards::V520xBoard>> boards_;
    std::vector<Unit> units_;
    std::vector<TargetSlot> targets_;
    std::unique_ptr<sim::port::PortDriver> port_;
};

}  // namespace v520xtest
