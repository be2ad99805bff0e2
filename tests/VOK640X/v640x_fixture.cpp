/*
 * Implements the rig that builds a simulated machine, loads the driver on it and reads back what
 * happened. addBoard and addDisk fill the vectors that own boards and disks, and a board's
 * position in its vector becomes part of the image file name that imageBytes later reads. load
 * creates the port object, so the methods that go through port, from runAndGet down to
 * expectNoViolations, need load to have run first.
 */
#include "v640x_fixture.h"

#include "tests/support/port_logs.h"

namespace v640x_test {

V640xAdapter& V640xRig::addBoard(V640xConfig config)
{
    // Only the exact name "adapter0" is replaced, using the count before the push: the first board
    // keeps it, and a third board becomes "adapter2".
    if (config.name == "adapter0") config.name = "adapter" + std::to_string(boards.size());
    boards.push_back(std::make_unique<V640xAdapter>(machine, std::move(config)));
    return *boards.back();
}

std::filesystem::path V640xRig::imagePath(std::uint8_t board, std::uint8_t target, std::uint8_t lun) const
{
    return dir.path() /
           ("disk_" + std::to_string(board) + "_" + std::to_string(target) + "_" + std::to_string(lun) + ".img");
}

sim::scsi::DirectAccessDisk& V640xRig::addDisk(V640xAdapter& board, std::uint8_t target, std::uint8_t lun,
                                               std::uint64_t blocks)
{
    // Finds the board by address, so it must be one that addBoard returned on this rig; the loop
    // has no other end.
    std::uint8_t index = 0;
    while (boards[index].get() != &board) ++index;
    auto disk = std::make_unique<sim::scsi::DirectAccessDisk>(imagePath(index, target, lun), blocks);
    auto& ref = *disk;
    board.attach(target, lun, ref);
    // Moving the unique_ptr leaves the disk where it is, so the reference already given to the
    // board stays valid.
    units.push_back(std::move(disk));
    return ref;
}

std::vector<std::uint8_t> V640xRig::imageBytes(std::uint8_t board, std::uint8_t target, std::uint8_t lun,
                                               std::uint32_t lba, std::uint32_t blocks) const
{
    return testsupport::readFile(imagePath(board, target, lun), std::uint64_t{lba} * kBlock,
                                 static_cast<std::size_t>(blocks) * kBlock);
}

ULONG V640xRig::load(PortSettings settings, sim::port::DriverEntryFn entry)
{
    port = std::make_unique<PortDriver>(machine, std::move(settings));
    return port->loadDriver(entry, "VOK640X");
}

const sim::port::Completion& V640xRig::runAndGet(std::size_t id)
{
    port->run();
    EXPECT_TRUE(port->completed(id)) << "request " << id << " never completed";
    // Static, so that the returned reference outlives the call when the request did not complete;
    // the test then records a failure and goes on with an empty completion.
    static const sim::port::Completion none{};
    return port->completed(id) ? port->completion(id) : none;
}

VOK640X::V640XDeviceExtension& V640xRig::extension(std::size_t adapter) const
{
    return *static_cast<VOK640X::V640XDeviceExtension*>(port->deviceExtension(adapter));
}

VOK640X::V640XLuExtension* V640xRig::luExtension(std::uint8_t target, std::uint8_t lun, std::size_t adapter) const
{
    return static_cast<VOK640X::V640XLuExtension*>(port->logicalUnitExtension(adapter, 0, target, lun));
}

const VOK640X::V640XCcb& V640xRig::ccb(std::size_t id) const
{
    return *static_cast<const VOK640X::V640XCcb*>(port->srb(id).SrbExtension);
}

std::vector<std::string> V640xRig::debugTexts(ULONG level) const { return testsupport::debugTexts(*port, level); }

std::size_t V640xRig::printed(std::string_view text, ULONG level) const
{
    return testsupport::printed(*port, text, level);
}

std::vector<ULONG> V640xRig::uniqueIds() const { return testsupport::uniqueIds(*port); }

void V640xRig::expectNoViolations() const
{
    for (const auto& v : port->violations()) ADD_FAILURE() << v.check << ": " << v.message;
}

}  // namespace v640x_test
