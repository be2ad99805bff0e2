#include "v640x_fixture.h"

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace v640x_test {

TempDir::TempDir(const std::string& tag)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "vok640x_";
    if (info != nullptr) name += std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    path_ = std::filesystem::temp_directory_path() / (name + tag + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> pattern(std::uint32_t bytes, std::uint8_t seed)
{
    std::vector<std::uint8_t> data(bytes);
    for (std::uint32_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<std::uint8_t>(seed * 31 + (i / kBlock) * 7 + i * 13 + (i >> 8));
    }
    return data;
}

ClientRequest inquiry(std::uint8_t target, std::uint8_t lun)
{
    ClientRequest r;
    r.targetId = target;
    r.lun = lun;
    r.cdb = {0x12, 0, 0, 0, 36, 0};
    r.srbFlags = SRB_FLAGS_DATA_IN;
    r.dataLength = 36;
    return r;
}

ClientRequest readCapacity(std::uint8_t target, std::uint8_t lun)
{
    ClientRequest r;
    r.targetId = target;
    r.lun = lun;
    r.cdb = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    r.srbFlags = SRB_FLAGS_DATA_IN;
    r.dataLength = 8;
    return r;
}

ClientRequest testUnitReady(std::uint8_t target, std::uint8_t lun)
{
    ClientRequest r;
    r.targetId = target;
    r.lun = lun;
    r.cdb = {0x00, 0, 0, 0, 0, 0};
    return r;
}

ClientRequest read10(std::uint8_t target, std::uint8_t lun, std::uint32_t lba, std::uint16_t blocks)
{
    ClientRequest r;
    r.targetId = target;
    r.lun = lun;
    r.cdb = {0x28,
             0,
             static_cast<std::uint8_t>(lba >> 24),
             static_cast<std::uint8_t>(lba >> 16),
             static_cast<std::uint8_t>(lba >> 8),
             static_cast<std::uint8_t>(lba),
             0,
             static_cast<std::uint8_t>(blocks >> 8),
             static_cast<std::uint8_t>(blocks),
             0};
    r.srbFlags = SRB_FLAGS_DATA_IN;
    r.dataLength = blocks * kBlock;
    return r;
}

ClientRequest write10(std::uint8_t target, std::uint8_t lun, std::uint32_t lba, std::vector<std::uint8_t> data)
{
    const auto blocks = static_cast<std::uint16_t>(data.size() / kBlock);
    ClientRequest r = read10(target, lun, lba, blocks);
    r.cdb[0] = 0x2A;
    r.srbFlags = SRB_FLAGS_DATA_OUT;
    r.dataOut = std::move(data);
    return r;
}

ClientRequest function(UCHAR fn, std::uint8_t target, std::uint8_t lun)
{
    ClientRequest r;
    r.function = fn;
    r.targetId = target;
    r.lun = lun;
    return r;
}

V640xAdapter& V640xRig::addBoard(V640xConfig config)
{
    if (config.name == "adapter0") config.name = "adapter" + std::to_string(boards.size());
    boards.push_back(std::make_unique<V640xAdapter>(machine, std::move(config)));
    return *boards.back();
}

std::filesystem::path V640xRig::imagePath(std::uint8_t board, std::uint8_t target, std::uint8_t lun) const
{
    return dir.path() / ("disk_" + std::to_string(board) + "_" + std::to_string(target) + "_" + std::to_string(lun) + ".img");
}

sim::scsi::DirectAccessDisk& V640xRig::addDisk(V640xAdapter& board, std::uint8_t target, std::uint8_t lun,
                                                  std::uint64_t blocks)
{
    std::uint8_t index = 0;
    while (boards[index].get() != &board) ++index;
    auto disk = std::make_unique<sim::scsi::DirectAccessDisk>(imagePath(index, target, lun), blocks);
    auto& ref = *disk;
    board.attach(target, lun, ref);
    units.push_back(std::move(disk));
    return ref;
}

std::vector<std::uint8_t> V640xRig::imageBytes(std::uint8_t board, std::uint8_t target, std::uint8_t lun,
                                                  std::uint32_t lba, std::uint32_t blocks) const
{
    std::ifstream file(imagePath(board, target, lun), std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(blocks) * kBlock, 0);
    file.seekg(static_cast<std::streamoff>(lba) * kBlock);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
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

std::vector<std::string> V640xRig::debugTexts(ULONG level) const
{
    std::vector<std::string> texts;
    for (const auto& entry : port->debugLog()) {
        if (entry.level == level) texts.push_back(entry.text);
    }
    return texts;
}

std::size_t V640xRig::printed(ULONG level, const std::string& text) const
{
    std::size_t n = 0;
    for (const auto& entry : port->debugLog()) n += entry.level == level && entry.text == text;
    return n;
}

std::vector<ULONG> V640xRig::uniqueIds() const
{
    std::vector<ULONG> ids;
    for (const auto& entry : port->errorLog()) ids.push_back(entry.uniqueId);
    return ids;
}

void V640xRig::expectNoViolations() const
{
    for (const auto& v : port->violations()) ADD_FAILURE() << v.check << ": " << v.message;
}

}  // namespace v640x_test
