// The end-to-end rig of the vok520x tests.
#include "rig.h"

#include "vok520x/vok520x.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>
#include <stdexcept>

namespace v520xtest {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "rig";
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    // The process id keeps concurrent runs of the same test (several build trees) apart.
    path_ = fs::temp_directory_path() / ("vok520x-tests-" + std::to_string(::getpid())) / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    fs::remove(path_.parent_path(), ignored);   // only once it is empty
}

Bytes pattern(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<std::uint8_t>(x >> 23);
    }
    return bytes;
}

Bytes readFile(const fs::path& path, std::uint64_t offset, std::size_t size)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    Bytes bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

void writeFile(const fs::path& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace cdb {

Bytes testUnitReady() { return {0x00, 0, 0, 0, 0, 0}; }
Bytes inquiry(std::uint8_t allocation) { return {0x12, 0, 0, 0, allocation, 0}; }
Bytes requestSense(std::uint8_t allocation) { return {0x03, 0, 0, 0, allocation, 0}; }
Bytes modeSense6(std::uint8_t page, std::uint8_t allocation) { return {0x1A, 0, page, 0, allocation, 0}; }
Bytes readCapacity() { return {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

Bytes read6(std::uint32_t lba, std::uint8_t blocks)
{
    return {0x08, static_cast<std::uint8_t>((lba >> 16) & 0x1F), static_cast<std::uint8_t>(lba >> 8),
            static_cast<std::uint8_t>(lba), blocks, 0};
}

Bytes write6(std::uint32_t lba, std::uint8_t blocks)
{
    Bytes c = read6(lba, blocks);
    c[0] = 0x0A;
    return c;
}

static Bytes group1(std::uint8_t op, std::uint32_t lba, std::uint16_t blocks)
{
    return {op,
            0,
            static_cast<std::uint8_t>(lba >> 24),
            static_cast<std::uint8_t>(lba >> 16),
            static_cast<std::uint8_t>(lba >> 8),
            static_cast<std::uint8_t>(lba),
            0,
            static_cast<std::uint8_t>(blocks >> 8),
            static_cast<std::uint8_t>(blocks),
            0};
}

Bytes read10(std::uint32_t lba, std::uint16_t blocks) { return group1(0x28, lba, blocks); }
Bytes write10(std::uint32_t lba, std::uint16_t blocks) { return group1(0x2A, lba, blocks); }
Bytes writeVerify10(std::uint32_t lba, std::uint16_t blocks) { return group1(0x2E, lba, blocks); }

Bytes tapeRead6Fixed(std::uint32_t blocks)
{
    return {0x08, 0x01, static_cast<std::uint8_t>(blocks >> 16), static_cast<std::uint8_t>(blocks >> 8),
            static_cast<std::uint8_t>(blocks), 0};
}

Bytes tapeWrite6Fixed(std::uint32_t blocks)
{
    Bytes c = tapeRead6Fixed(blocks);
    c[0] = 0x0A;
    return c;
}

Bytes rewind() { return {0x01, 0, 0, 0, 0, 0}; }

}  // namespace cdb

sim::port::ClientRequest dataIn(Bytes cdb, std::uint32_t length, std::uint8_t target, std::uint8_t lun)
{
    sim::port::ClientRequest r;
    r.targetId = target;
    r.lun = lun;
    r.cdb = std::move(cdb);
    r.dataLength = length;
    r.srbFlags = SRB_FLAGS_DATA_IN;
    return r;
}

sim::port::ClientRequest dataOut(Bytes cdb, Bytes data, std::uint8_t target, std::uint8_t lun)
{
    sim::port::ClientRequest r;
    r.targetId = target;
    r.lun = lun;
    r.cdb = std::move(cdb);
    r.dataLength = static_cast<ULONG>(data.size());
    r.dataOut = std::move(data);
    r.srbFlags = SRB_FLAGS_DATA_OUT;
    return r;
}

sim::port::ClientRequest noData(Bytes cdb, std::uint8_t target, std::uint8_t lun)
{
    sim::port::ClientRequest r;
    r.targetId = target;
    r.lun = lun;
    r.cdb = std::move(cdb);
    return r;
}

sim::port::ClientRequest function(UCHAR function, std::uint8_t target, std::uint8_t lun)
{
    sim::port::ClientRequest r;
    r.function = function;
    r.targetId = target;
    r.lun = lun;
    return r;
}

Rig::Rig(sim::port::PortSettings settings) : port_(std::make_unique<sim::port::PortDriver>(machine_, std::move(settings)))
{
}

Rig::~Rig() = default;

sim::scsi::ScsiBus& Rig::bus(std::size_t index)
{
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

void Rig::addDiskUnit(sim::scsi::ScsiTargetDevice& target, unsigned lun, sim::scsi::DeviceFaults deviceFaults)
{
    std::size_t busIndex = 0;
    for (const TargetSlot& t : targets_) {
        if (t.target.get() == &target) busIndex = t.bus;
    }
    const fs::path image = diskImage(target.scsiId(), lun, busIndex);
    writeFile(image, pattern(kDiskBlocks * 512u, target.scsiId() * 16 + lun + 100 * static_cast<unsigned>(busIndex)));
    auto disk = std::make_unique<sim::scsi::DirectAccessDisk>(image, kDiskBlocks,
                                                              sim::scsi::DirectAccessDisk::defaultIdentity(),
                                                              sim::scsi::Timing::disk(), deviceFaults);
    target.attachUnit(lun, *disk);
    units_.push_back(Unit{target.scsiId(), lun, busIndex, image, std::move(disk)});
}

sim::scsi::ScsiTargetDevice& Rig::addDisk(unsigned targetId, unsigned lun, std::size_t busIndex,
                                          sim::scsi::TargetOptions options, sim::scsi::TargetFaults faults,
                                          sim::scsi::DeviceFaults deviceFaults)
{
    auto target = std::make_unique<sim::scsi::ScsiTargetDevice>(bus(busIndex), machine_.clock(), targetId, options,
                                                                faults);
    targets_.push_back(TargetSlot{targetId, busIndex, std::move(target)});
    addDiskUnit(*targets_.back().target, lun, std::move(deviceFaults));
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
    if (!port_->completed(id)) throw std::runtime_error("request " + std::to_string(id) + " never completed");
    return port_->completion(id);
}

void Rig::inquire(unsigned targetId, unsigned lun, std::size_t adapter)
{
    const sim::port::Completion& c = execute(dataIn(cdb::inquiry(36), 36, static_cast<std::uint8_t>(targetId),
                                                    static_cast<std::uint8_t>(lun)),
                                             adapter);
    if (c.srbStatus != SRB_STATUS_SUCCESS) throw std::runtime_error("INQUIRY failed");
}

std::vector<std::string> Rig::debugTexts() const
{
    std::vector<std::string> texts;
    for (const sim::port::DebugLogEntry& e : port_->debugLog()) texts.push_back(e.text);
    return texts;
}

std::string Rig::violationsText() const
{
    std::string text;
    for (const sim::port::ContractViolation& v : port_->violations()) text += v.check + ": " + v.message + "\n";
    return text;
}

}  // namespace v520xtest
