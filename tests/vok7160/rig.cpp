#include "rig.h"

#include "vok7160/vok7160.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace vok7160::test {

namespace {

std::filesystem::path freshDirectory()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "vok7160-" + std::to_string(getpid());
    if (info != nullptr) name += std::string("-") + info->test_suite_name() + "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

sim::port::ClientRequest execute(std::uint8_t target, std::uint8_t lun, Bytes cdb, ULONG flags, ULONG length)
{
    sim::port::ClientRequest request;
    request.targetId = target;
    request.lun = lun;
    request.cdb = std::move(cdb);
    request.srbFlags = flags;
    request.dataLength = length;
    return request;
}

}  // namespace

Rig::Rig(std::vector<sim::boards::Rel402xConfig> configs, sim::port::PortSettings settings)
    : directory_(freshDirectory()), port(machine, std::move(settings))
{
    machine.trace().addSink(trace);
    for (sim::boards::Rel402xConfig& config : configs) {
        config.name = "adapter" + std::to_string(boards.size());
        boards.push_back(std::make_unique<sim::boards::Rel402xAdapter>(machine, std::move(config)));
    }
}

Rig::~Rig()
{
    machine.trace().removeSink(trace);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

sim::boards::Rel402xConfig Rig::board(std::uint32_t slot)
{
    sim::boards::Rel402xConfig config;
    config.slotBase = slot;
    return config;
}

std::filesystem::path Rig::imagePath(std::size_t board, std::uint8_t target, std::uint8_t lun) const
{
    return directory_ / ("disk-" + std::to_string(board) + "-" + std::to_string(target) + "-" + std::to_string(lun) + ".img");
}

sim::scsi::LogicalUnit& Rig::addDisk(std::size_t board, std::uint8_t target, std::uint8_t lun, std::uint32_t blocks,
                                     std::optional<sim::scsi::Timing> timing)
{
    sim::scsi::DeviceConfig config;
    config.type = "disk";
    config.imagePath = imagePath(board, target, lun);
    config.capacityBlocks = blocks;
    config.timing = timing;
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
    ASSERT_EQ(done.srbStatus, SRB_STATUS_ERROR);
    ASSERT_EQ(done.scsiStatus, SCSISTAT_CHECK_CONDITION);
}

std::size_t Rig::printed(std::string_view text, ULONG level) const
{
    return static_cast<std::size_t>(std::count_if(port.debugLog().begin(), port.debugLog().end(),
                                                  [&](const auto& e) { return e.text == text && e.level == level; }));
}

std::size_t Rig::printedAnyLevel(std::string_view text) const
{
    return static_cast<std::size_t>(std::count_if(port.debugLog().begin(), port.debugLog().end(),
                                                  [&](const auto& e) { return e.text == text; }));
}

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

sim::port::ClientRequest inquiry(std::uint8_t target, std::uint8_t lun, std::uint8_t allocation)
{
    return execute(target, lun, {0x12, 0, 0, 0, allocation, 0}, SRB_FLAGS_DATA_IN, allocation);
}

sim::port::ClientRequest testUnitReady(std::uint8_t target, std::uint8_t lun)
{
    return execute(target, lun, {0x00, 0, 0, 0, 0, 0}, SRB_FLAGS_NO_DATA_TRANSFER, 0);
}

sim::port::ClientRequest readCapacity(std::uint8_t target, std::uint8_t lun)
{
    return execute(target, lun, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SRB_FLAGS_DATA_IN, 8);
}

sim::port::ClientRequest read10(std::uint8_t target, std::uint8_t lun, std::uint32_t lba, std::uint16_t blocks,
                                std::uint32_t bufferBytes)
{
    Bytes cdb = {0x28, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                 static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
                 static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks), 0};
    return execute(target, lun, std::move(cdb), SRB_FLAGS_DATA_IN, bufferBytes != 0 ? bufferBytes : blocks * kBlock);
}

sim::port::ClientRequest write10(std::uint8_t target, std::uint8_t lun, std::uint32_t lba, const Bytes& data)
{
    const auto blocks = static_cast<std::uint16_t>(data.size() / kBlock);
    Bytes cdb = {0x2A, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                 static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
                 static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks), 0};
    sim::port::ClientRequest request =
        execute(target, lun, std::move(cdb), SRB_FLAGS_DATA_OUT, static_cast<ULONG>(data.size()));
    request.dataOut = data;
    return request;
}

sim::port::ClientRequest abortOf(std::size_t requestId, std::uint8_t target, std::uint8_t lun)
{
    sim::port::ClientRequest request = ofFunction(SRB_FUNCTION_ABORT_COMMAND, target);
    request.lun = lun;
    request.abortTarget = requestId;
    return request;
}

sim::port::ClientRequest resetBusRequest() { return ofFunction(SRB_FUNCTION_RESET_BUS); }

sim::port::ClientRequest ofFunction(UCHAR function, std::uint8_t target)
{
    sim::port::ClientRequest request;
    request.function = function;
    request.targetId = target;
    return request;
}

Bytes pattern(std::size_t bytes, std::uint8_t seed)
{
    Bytes data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
    return data;
}

Bytes readImage(const std::filesystem::path& path, std::uint64_t offset, std::size_t bytes)
{
    Bytes data(bytes);
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
    return data;
}

}  // namespace vok7160::test
