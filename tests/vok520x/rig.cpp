// The end-to-end rig of the vok520x tests.
#include "rig.h"

#include "tests/support/port_logs.h"
#include "vok520x/vok520x.h"

#include <stdexcept>

namespace v520xtest {

namespace fs = std::filesystem;

// Assembles the simulated machine piece by piece and drives requests through it. Buses come into
// being when a board or target names them, so these may be added in either order, but boards go in
// before load, which starts the driver. Disk contents live in image files named after bus, target
// and LUN, which lets a test compare delivered data with the file. execute submits one request and
// runs the port driver until it is done, and inquire is built on it.
Rig::Rig(sim::port::PortSettings settings)
    : port_(std::make_unique<sim::port::PortDriver>(machine_, std::move(settings)))
{}

// Members go in reverse order of declaration: the port driver first, then the targets before the
// units attached to them, and the boards before the buses.
Rig::~Rig() = default;

sim::scsi::ScsiBus& Rig::bus(std::size_t index)
{
    // Fills the gap as well: asking for bus 2 on an empty rig makes buses 0, 1 and 2. References
    // handed out stay good as the vector grows, since it holds pointers.
    while (buses_.size() <= index) {
        buses_.push_back(std::make_unique<sim::scsi::ScsiBus>(machine_.clock(), machine_.trace(),
                                                              "bus" + std::to_string(buses_.size())));
    }
    return *buses_[index];
}

sim::boards::V520xBoard& Rig::addBoard(sim::boards::V520xBoardConfig config, std::size_t busIndex)
{
    config.bus = &bus(busIndex);
    if (config.name == "adapter0") config.name = "board" + std::to_string(boards_.size());
    boards_.push_back(std::make_unique<sim::boards::V520xBoard>(machine_, config));
    return *boards_.back();
}

fs::path Rig::diskImage(unsigned targetId, unsigned lun, std::size_t busIndex) const
{
    return dir_.file("bus" + std::to_string(busIndex) + "-t" + std::to_string(targetId) + "-l" + std::to_string(lun) +
                     ".img");
}

Bytes Rig::diskBytes(unsigned targetId, std::uint64_t lba, std::uint32_t blocks, unsigned lun,
                     std::size_t busIndex) const
{
    for (const Unit& u : units_) {
        // Written blocks may still sit in the unit, so it is flushed before the file is read.
        if (u.targetId == targetId && u.lun == lun && u.bus == busIndex) u.unit->flush();
    }
    return readFile(diskImage(targetId, lun, busIndex), lba * 512, blocks * 512u);
}

sim::scsi::ScsiTargetDevice& Rig::target(unsigned targetId, std::size_t busIndex)
{
    for (TargetSlot& t : targets_) {
        if (t.targetId == targetId && t.bus == busIndex) return *t.target;
    }
    throw std::logic_error("no target " + std::to_string(targetId));
}

void Rig::addDiskUnit(sim::scsi::ScsiTargetDevice& target, unsigned lun, sim::scsi::DeviceFaults deviceFaults,
                      sim::scsi::Timing timing)
{
    std::size_t busIndex = 0;
    for (const TargetSlot& t : targets_) {
        if (t.target.get() == &target) busIndex = t.bus;
    }
    const fs::path image = diskImage(target.scsiId(), lun, busIndex);
    // The seed is built from the address, so neighbouring units hold different data: target 1, LUN
    // 3 on bus 0 gives 1 * 16 + 3 = 19.
    writeFile(image, pattern(kDiskBlocks * 512u, target.scsiId() * 16 + lun + 100 * static_cast<unsigned>(busIndex)));
    auto disk = std::make_unique<sim::scsi::DirectAccessDisk>(
        image, kDiskBlocks, sim::scsi::DirectAccessDisk::defaultIdentity(), timing, deviceFaults);
    // Attached before the pointer is moved into units_; the move leaves the disk itself at the
    // same address.
    target.attachUnit(lun, *disk);
    units_.push_back(Unit{target.scsiId(), lun, busIndex, image, std::move(disk)});
}

sim::scsi::ScsiTargetDevice& Rig::addDisk(unsigned targetId, unsigned lun, std::size_t busIndex,
                                          sim::scsi::TargetOptions options, sim::scsi::TargetFaults faults,
                                          sim::scsi::DeviceFaults deviceFaults, sim::scsi::Timing timing)
{
    auto target =
        std::make_unique<sim::scsi::ScsiTargetDevice>(bus(busIndex), machine_.clock(), targetId, options, faults);
    targets_.push_back(TargetSlot{targetId, busIndex, std::move(target)});
    // The slot has to be in targets_ already, as addDiskUnit searches there for the bus and would
    // otherwise take bus 0.
    addDiskUnit(*targets_.back().target, lun, std::move(deviceFaults), timing);
    return *targets_.back().target;
}

sim::scsi::ScsiTargetDevice& Rig::addTape(unsigned targetId, std::size_t busIndex)
{
    auto target = std::make_unique<sim::scsi::ScsiTargetDevice>(bus(busIndex), machine_.clock(), targetId);
    const fs::path image = dir_.file("tape-t" + std::to_string(targetId) + ".tap");
    auto tape = std::make_unique<sim::scsi::SequentialTape>(image);
    target->attachUnit(0, *tape);
    units_.push_back(Unit{targetId, 0, busIndex, image, std::move(tape)});
    targets_.push_back(TargetSlot{targetId, busIndex, std::move(target)});
    return *targets_.back().target;
}

ULONG Rig::load(sim::port::DriverEntryFn entry)
{
    return port_->loadDriver(entry != nullptr ? entry : vok520x::DriverEntry, "vok520x");
}

std::size_t Rig::submit(sim::port::ClientRequest request, std::size_t adapter)
{
    return port_->submit(adapter, std::move(request));
}

const sim::port::Completion& Rig::execute(sim::port::ClientRequest request, std::size_t adapter)
{
    const std::size_t id = submit(std::move(request), adapter);
    port_->run();
    // Throwing here keeps a test from reading the completion of a request that is still open when
    // run returns.
    if (!port_->completed(id)) throw std::runtime_error("request " + std::to_string(id) + " never completed");
    return port_->completion(id);
}

void Rig::inquire(unsigned targetId, unsigned lun, std::size_t adapter)
{
    const sim::port::Completion& c = execute(
        dataIn(cdb::inquiry(36), 36, static_cast<std::uint8_t>(targetId), static_cast<std::uint8_t>(lun)), adapter);
    if (c.srbStatus != SRB_STATUS_SUCCESS) throw std::runtime_error("INQUIRY failed");
}

std::vector<std::string> Rig::debugTexts() const { return testsupport::debugTexts(*port_); }

std::string Rig::violationsText() const { return testsupport::violationsText(*port_); }

}  // namespace v520xtest
