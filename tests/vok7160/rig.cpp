/*
 * Builds one simulated machine with its boards, disks and port driver, and offers the calls that
 * run requests and read back what happened. Boards and port driver are built on the same machine,
 * whose trace feeds the recorder that notifications reads; the log, text and register queries ask
 * the port driver instead. A test adds its disks, loads the driver, then submits requests. The
 * destructor compares the guest errors counted by the trace with the number the test expected.
 */
#include "rig.h"

#include "tests/support/port_logs.h"
#include "vok7160/vok7160.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace vok7160::test {

Rig::Rig(std::vector<sim::boards::Rel402xConfig> configs, sim::port::PortSettings settings)
    : port(machine, std::move(settings))
{
    // The recorder is attached before the boards are built, so whatever their construction traces
    // is recorded too.
    machine.trace().addSink(trace);
    for (sim::boards::Rel402xConfig& config : configs) {
        // The size is taken before the push, so the name carries the index addDisk expects: the
        // first board is adapter0. A name set by the caller is overwritten.
        config.name = "adapter" + std::to_string(boards.size());
        boards.push_back(std::make_unique<sim::boards::Rel402xAdapter>(machine, std::move(config)));
    }
}

Rig::~Rig()
{
    EXPECT_EQ(machine.trace().guestErrors(), expectedGuestErrors) << "guest errors of the adapter models";
    // The recorder is declared after the machine and destroyed before it, so the machine must let
    // go of it here.
    machine.trace().removeSink(trace);
}

sim::boards::Rel402xConfig Rig::board(std::uint32_t slot)
{
    sim::boards::Rel402xConfig config;
    config.slotBase = slot;
    return config;
}

std::filesystem::path Rig::imagePath(std::size_t board, std::uint8_t target, std::uint8_t lun) const
{
    return directory_.file("disk-" + std::to_string(board) + "-" + std::to_string(target) + "-" + std::to_string(lun) +
                           ".img");
}

sim::scsi::LogicalUnit& Rig::addDisk(std::size_t board, std::uint8_t target, std::uint8_t lun, std::uint32_t blocks,
                                     std::optional<sim::scsi::Timing> timing)
{
    sim::scsi::DeviceConfig config;
    config.type = "disk";
    config.imagePath = imagePath(board, target, lun);
    config.capacityBlocks = blocks;
    config.timing = timing;
    // The rig owns the device and the board is handed a reference. Members are destroyed in
    // reverse order, so units, declared before boards, outlives them.
    units.push_back(sim::scsi::makeDevice(config));
    boards.at(board)->attach(target, lun, *units.back());
    return *units.back();
}

bool Rig::usingImage()
{
    const char* driver = std::getenv("VOK7160_DRIVER");
    return driver != nullptr && std::string_view(driver) == "image";
}

ULONG Rig::load()
{
    if (!usingImage()) return port.loadDriver(vok7160::DriverEntry, "vok7160");
#ifdef VOK7160_IMAGE
    // Held in a member declared before port, so the image outlives the port driver that was given
    // its entry point.
    image_.emplace(std::filesystem::path(VOK7160_IMAGE), sim::port::imageRoutines());
    return port.loadDriver(image_->entryPoint(), "vok7160.sys");
#else
    ADD_FAILURE() << "VOK7160_DRIVER=image, but this test program was built without the image";
    return static_cast<ULONG>(STATUS_NO_SUCH_DEVICE);
#endif
}

const sim::port::Completion& Rig::runOne(sim::port::ClientRequest request, std::size_t adapter)
{
    std::size_t id = port.submit(adapter, std::move(request));
    port.run();
    return port.completion(id);
}

void Rig::clearUnitAttention(std::uint8_t target, std::uint8_t lun, std::size_t adapter)
{
    const sim::port::Completion& done = runOne(testUnitReady(target, lun), adapter);
    // The error is the wanted answer here. A failed ASSERT leaves only this helper; the calling
    // test goes on.
    ASSERT_EQ(done.srbStatus, SRB_STATUS_ERROR);
    ASSERT_EQ(done.scsiStatus, SCSISTAT_CHECK_CONDITION);
}

std::size_t Rig::printed(std::string_view text, ULONG level) const { return testsupport::printed(port, text, level); }

std::size_t Rig::printedAnyLevel(std::string_view text) const { return testsupport::printed(port, text); }

std::vector<sim::port::ErrorLogEntry> Rig::logged(ULONG uniqueId) const
{
    std::vector<sim::port::ErrorLogEntry> found;
    for (const auto& entry : port.errorLog()) {
        if (entry.uniqueId == uniqueId) found.push_back(entry);
    }
    return found;
}

std::uint64_t Rig::accesses(std::uint32_t ioAddress) const
{
    char key[32];
    // The key must match the counters' spelling, uppercase hex without padding: 0x33A becomes
    // io:0x33A. An address with no entry counts as 0 accesses.
    std::snprintf(key, sizeof key, "io:0x%X", ioAddress);
    const auto& counts = port.counters().registerAccesses;
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

std::vector<std::string> Rig::notifications() const
{
    std::vector<std::string> names;
    for (const sim::TraceEvent& event : trace.events) {
        if (event.kind == sim::TraceKind::Notification) names.push_back(event.name);
    }
    return names;
}

sim::port::ClientRequest abortOf(std::size_t requestId, std::uint8_t target, std::uint8_t lun)
{
    sim::port::ClientRequest request = testsupport::function(SRB_FUNCTION_ABORT_COMMAND, target, lun);
    request.abortTarget = requestId;
    return request;
}

sim::port::ClientRequest resetBusRequest() { return ofFunction(SRB_FUNCTION_RESET_BUS); }

sim::port::ClientRequest ofFunction(UCHAR function, std::uint8_t target)
{
    return testsupport::function(function, target);
}

}  // namespace vok7160::test
