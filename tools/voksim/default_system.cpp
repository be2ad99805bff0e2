/*
 * Boots three drivers in turn on one simulated machine, runs a write, read and verify workload
 * through each, and prints the outcome. runDefaultSystem builds the hardware for all three first,
 * then loads the drivers one after another; for every adapter a driver adds, a Workload scans the
 * bus and exercises the units that answer. Test data is computed from run number, block and
 * offset, so a later run can check an earlier one's data without a stored copy. The journal is
 * read before this run's start replaces it, and the finish is recorded only if neither an
 * interruption nor a host failure cut the run short. A failed verification does not throw; it
 * clears a flag that decides the result.
 */
#include "default_system.h"

#include "class_driver.h"
#include "driver_source.h"
#include "family.h"
#include "image_places.h"
#include "report.h"

#include "trace_outputs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace voksim {

namespace {

// The workload computes with these block sizes; what READ CAPACITY reports is only printed.
constexpr std::uint32_t kBlock = 512;
constexpr std::uint32_t kCdBlock = 2048;
// 64 blocks of 2048 bytes make an image of 131072 bytes. Workload::cdrom() reads blocks 8 to 23,
// so at least 24 are needed.
constexpr std::uint32_t kCdBlocks = 64;
// Block 0 of a disk starts with these 17 characters and their terminating NUL (sizeof counts both,
// 18), followed by the run number in host byte order at bytes 18 to 21.
constexpr char kRunMagic[] = "VOKSIM-RUN-RECORD";

constexpr char kCdImageName[] = "VOK640X-cdrom5.iso";

// The default hardware, one document per family, as a scenario would describe it; its images
// are named inside the data folder.
nlohmann::json defaultHardware(Family family)
{
    // nlohmann::json takes a braced list for an object when every element is a pair starting with
    // a string, and for an array otherwise, so adding or dropping a brace level below can change
    // the shape of the document.
    auto image = [](const char* name) { return std::string(name); };
    switch (family) {
    case Family::V520x:
        return {{"driver", "vok520x"},
                {"adapters",
                 {{{"window", "0xC8000"},
                   {"kind", 1},
                   {"scsiId", 7},
                   {"interruptSelect", 5},
                   {"devices",
                    {{{"id", 0}, {"type", "disk"}, {"image", image("vok520x-disk0.img")}, {"capacityBlocks", 40960}},
                     {{"id", 4}, {"type", "tape"}, {"image", image("vok520x-tape4.img")}}}}}}}};
    case Family::V640x:
        return {{"driver", "VOK640X"},
                {"adapters",
                 {{{"port", "0x330"},
                   {"slot", 1},
                   {"product", "0x39"},
                   {"scsiId", 7},
                   {"interruptLevel", 15},
                   {"dmaChannel", 5},
                   {"devices",
                    {{{"id", 0}, {"type", "disk"}, {"image", image("VOK640X-disk0.img")}, {"capacityBlocks", 81920}},
                     {{"id", 5}, {"type", "cdrom"}, {"image", image(kCdImageName)}}}}}}}};
    case Family::V7160:
        return {
            {"driver", "vok7160"},
            {"adapters",
             {{{"slot", "0x2000"},
               {"jumper1", 1},
               {"jumper2", "0x47"},
               {"devices",
                {{{"id", 0}, {"type", "disk"}, {"image", image("vok7160-disk0.img")}, {"capacityBlocks", 81920}}}}}}}};
    }
    return {};
}

// Mixes the three inputs so that neighbouring blocks, offsets and runs give different-looking
// bytes: a block that landed in the wrong place, or that stems from another run, is then very
// likely to fail the comparison. The unsigned arithmetic is meant to wrap. Nothing but the
// arguments enters the result, which lets disk() recompute an earlier run's data; after a change
// to the formula, disks written before it fail that check.
std::uint8_t patternByte(std::uint32_t run, std::uint32_t lba, std::uint32_t offset)
{
    std::uint32_t x = run * 0x9E3779B1u ^ lba * 0x85EBCA77u ^ offset * 0xC2B2AE3Du;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return static_cast<std::uint8_t>(x);
}

// `lba` is the block of the first byte; each later byte is computed from the block it falls in.
// With lba 9, byte 1000 belongs to block 10 at offset 488. A block's contents therefore do not
// depend on the size of the transfer that carried it.
std::vector<std::uint8_t> pattern(std::uint32_t run, std::uint32_t lba, std::uint32_t bytes)
{
    std::vector<std::uint8_t> data(bytes);
    for (std::uint32_t i = 0; i < bytes; ++i) data[i] = patternByte(run, lba + i / kBlock, i % kBlock);
    return data;
}

// Each block starts 29 higher than the one before, modulo 256: block 8 starts with 232 and block 9
// with 5 (261 - 256). ensureCdImage() keeps an existing image of the right size, so a change here
// does not reach images already made.
std::uint8_t cdByte(std::uint32_t offset)
{
    return static_cast<std::uint8_t>((offset / kCdBlock) * 29 + (offset % kCdBlock) * 3);
}

// The CD-ROM's contents are fixed, so one of another size (left by a run that failed before
// files were written whole) is simply made again.
void ensureCdImage(const DataFolder& data)
{
    std::error_code error;
    // For a missing file, file_size() sets `error` and returns the largest uintmax_t, which never
    // equals the wanted size, so that case goes on to write the image.
    if (std::filesystem::file_size(data.path() / kCdImageName, error) == kCdBlock * kCdBlocks) return;
    std::vector<std::uint8_t> bytes(kCdBlock * kCdBlocks);
    for (std::uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = cdByte(i);
    data.writeWhole(kCdImageName, bytes);
}

// Builds a 10-byte command block with address and count in big-endian order. READ(10) of 16 blocks
// at block 8 becomes 28 00 00 00 00 08 00 00 10 00. The count is in the device's own blocks: 512
// bytes on the disks, 2048 on the CD-ROM.
std::vector<std::uint8_t> rw10(UCHAR opcode, std::uint32_t lba, std::uint16_t blocks)
{
    return {opcode,     0, UCHAR(lba >> 24),   UCHAR(lba >> 16), UCHAR(lba >> 8),
            UCHAR(lba), 0, UCHAR(blocks >> 8), UCHAR(blocks),    0};
}

// The 6-byte form has room for a 21-bit address and an 8-bit count; higher address bits are masked
// off here without notice, and a count of 0 means 256 blocks in SCSI. The caller has to check both
// limits first, as disk() does with `small`.
std::vector<std::uint8_t> rw6(UCHAR opcode, std::uint32_t lba, std::uint8_t blocks)
{
    return {opcode, UCHAR((lba >> 16) & 0x1F), UCHAR(lba >> 8), UCHAR(lba), blocks, 0};
}

// Only whole multiples of 1024 are shown in KB: 4096 gives "4 KB", 1536 gives "1536 bytes".
std::string sizeText(std::uint64_t bytes)
{
    return bytes >= 1024 && bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KB" : std::to_string(bytes) + " bytes";
}

// One device that answered the scan. `blocks` stays 0 when the capacity was not asked for or could
// not be read, and the listing then leaves it out.
struct Unit {
    UCHAR target = 0;
    UCHAR type = 0;
    std::string identity;
    std::uint32_t blocks = 0;
    std::uint32_t blockLength = 0;
};

// The workload for one adapter: scan() finds the units, and the caller passes each to the method
// for its type. Verdicts gather in ok_, which starts true and never returns to true once cleared.
// WorkloadStopped from the class driver passes through these methods uncaught, and ok() still
// tells what was found up to then. The tally belongs to the caller and adds up over all adapters
// of one driver.
class Workload {
public:
    Workload(sim::port::PortDriver& port, std::size_t adapter, const std::string& driver, Tally& tally,
             const std::function<bool()>& interrupted)
        : scsi_(port, adapter, tally, interrupted), driver_(driver)
    {}

    bool ok() const { return ok_; }
    // Counts the disks whose pass in disk() ran to its end, whether or not the data matched; a
    // mismatch shows in ok().
    std::size_t disksVerified() const { return disks_; }

    // Asks LUN 0 of each of the eight ids except the adapter's own. The units come back in
    // ascending order of target id.
    std::vector<Unit> scan(UCHAR ownId)
    {
        std::vector<Unit> units;
        for (UCHAR target = 0; target < 8; ++target) {
            if (target == ownId) continue;
            // INQUIRY for the 36 bytes of standard data. It goes through probe() because an empty
            // id is expected here and is not an error.
            CommandResult inquiry = scsi_.probe(target, 0, {0x12, 0, 0, 0, 36, 0}, 36);
            // The top three bits of byte 0 are the peripheral qualifier; 3 means that the target
            // has no device at this LUN, as in the common answer 0x7F.
            if (!inquiry.ok() || inquiry.data.size() < 36 || (inquiry.data[0] >> 5) == 3) continue;
            Unit unit;
            unit.target = target;
            unit.type = inquiry.data[0] & 0x1F;
            // Vendor (8 characters), product (16) and revision (4) lie side by side in bytes 8 to
            // 35, so the 36 bytes required above are just enough.
            unit.identity = std::string(reinterpret_cast<const char*>(&inquiry.data[8]), 28);
            if (unit.type == 0 || unit.type == 5) {
                // READ CAPACITY, for disks and CD-ROMs only. If it fails, the unit is still listed
                // and still gets its workload.
                CommandResult capacity = scsi_.execute(target, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
                if (capacity.ok() && capacity.data.size() >= 8) {
                    const auto& d = capacity.data;
                    // The device reports the address of its last block, big-endian, hence the + 1:
                    // a disk of 40960 blocks answers 00 00 9F FF.
                    unit.blocks = ((d[0] << 24) | (d[1] << 16) | (d[2] << 8) | d[3]) + 1;
                    unit.blockLength = (d[4] << 24) | (d[5] << 16) | (d[6] << 8) | d[7];
                }
            }
            units.push_back(unit);
        }
        return units;
    }

    // Checks the data the disk's run record names, then writes this run's. The journal says
    // which run that must be: after a run that finished, a disk without its record (block 0
    // overwritten, the image replaced) has lost that run's data, which is a failure, not a
    // first run. After a run that did not finish, the data may be half of one run and half
    // of another and is not checked.
    void disk(const Unit& unit, std::uint32_t run, const DataFolder::LastRun& last)
    {
        const std::string name = driver_ + " disk " + std::to_string(unit.target);
        // 0 stands for "no run record". It cannot be mistaken for a run, because runDefaultSystem
        // numbers runs from 1.
        std::uint32_t previousRun = 0;
        CommandResult record = scsi_.execute(unit.target, 0, rw10(0x28, 0, 1), kBlock);
        const bool recordRead = record.ok();
        if (recordRead && std::memcmp(record.data.data(), kRunMagic, sizeof kRunMagic) == 0) {
            std::memcpy(&previousRun, &record.data[sizeof kRunMagic], sizeof previousRun);
        }
        // Without a journal, lastRun() gives number 0 and finished true: a first run in this
        // folder, which has nothing to miss.
        const bool journalNamesRun = last.finished && !last.journalDamaged && last.number > 0;
        if (journalNamesRun && previousRun != last.number) {
            const std::string found = !recordRead        ? "its run record cannot be read"
                                      : previousRun == 0 ? "it holds no run record"
                                                         : "its run record names run " + std::to_string(previousRun);
            progress(name,
                     "data of run " + std::to_string(last.number) + " expected, but " + found +
                         " (block 0 was overwritten or the image replaced); this run writes its own",
                     false);
        }
        // The data is checked against the run that the disk itself names. If the journal names run
        // 4, a disk with record 4 is checked, while one with record 3 was already reported above
        // and is skipped. With no journal, a disk that carries a record is still checked. After an
        // unfinished run or a damaged journal, `finished` is false and nothing is checked.
        if (previousRun > 0 && last.finished && (!journalNamesRun || previousRun == last.number)) {
            bool same = true;
            // This walk has to match the write loop below: from block 1, past the run record,
            // through kSizes in order. The transfers cover blocks 1, 2 to 9, 10 to 41 and 42 to
            // 169.
            std::uint32_t lba = 1;
            for (std::uint32_t bytes : kSizes) {
                CommandResult back = scsi_.execute(unit.target, 0, rw10(0x28, lba, UCHAR(bytes / kBlock)), bytes);
                // Comparing whole vectors also compares their lengths, so a short read counts as a
                // mismatch. The remaining reads are still sent after a failure.
                same = same && back.ok() && back.data == pattern(previousRun, lba, bytes);
                lba += bytes / kBlock;
            }
            progress(name, "data of run " + std::to_string(previousRun) + " found on the image", same);
        }
        std::uint32_t lba = 1;
        int step = 0;
        for (std::uint32_t bytes : kSizes) {
            std::vector<std::uint8_t> data = pattern(run, lba, bytes);
            const std::uint16_t blocks = static_cast<std::uint16_t>(bytes / kBlock);
            // The limits of the 6-byte commands: an 8-bit count and a 21-bit address. A transfer
            // beyond them falls back to the 10-byte form.
            const bool small = blocks <= 255 && lba + blocks < (1u << 21);
            // Vary the commands the way a file system does: WRITE(6)/READ(6) for small
            // transfers, WRITE AND VERIFY for one, WRITE(10)/READ(10) for the rest.
            std::vector<std::uint8_t> write = step == 0 && small ? rw6(0x0A, lba, UCHAR(blocks))
                                              : step == 2        ? rw10(0x2E, lba, blocks)
                                                                 : rw10(0x2A, lba, blocks);
            std::vector<std::uint8_t> read =
                step == 1 && small ? rw6(0x08, lba, UCHAR(blocks)) : rw10(0x28, lba, blocks);
            // The read is sent even when the write failed; the step passes only if both succeed
            // and the data matches.
            bool wrote = scsi_.execute(unit.target, 0, write, 0, data).ok();
            CommandResult back = scsi_.execute(unit.target, 0, read, bytes);
            progress(name, "write, read and verify " + sizeText(bytes) + " at block " + std::to_string(lba),
                     wrote && back.ok() && back.data == data);
            lba += blocks;
            ++step;
        }
        // The record goes out after all the data. A run stopped before this point leaves the old
        // record above partly new data, and its missing finish entry in the journal keeps the next
        // run from checking that mixture.
        std::vector<std::uint8_t> header(kBlock, 0);
        std::memcpy(header.data(), kRunMagic, sizeof kRunMagic);
        std::memcpy(&header[sizeof kRunMagic], &run, sizeof run);
        progress(name, "run record " + std::to_string(run) + " written",
                 scsi_.execute(unit.target, 0, rw10(0x2A, 0, 1), 0, header).ok());
        ++disks_;
    }

    // The pattern has a fixed run number, as nothing from an earlier run is looked for on the
    // tape: each run rewinds and writes from the start. Every step up to the second rewind is sent
    // only if the one before it succeeded.
    void tape(const Unit& unit)
    {
        const std::string name = driver_ + " tape " + std::to_string(unit.target);
        std::vector<std::uint8_t> data = pattern(7, 0, 4096);
        bool ok = scsi_.execute(unit.target, 0, {0x01, 0, 0, 0, 0, 0}, 0).ok();  // REWIND
        // The fixed bit in byte 1 is 0, so the length field counts bytes: 00 10 00 is one record
        // of 4096 bytes.
        ok = ok && scsi_.execute(unit.target, 0, {0x0A, 0, 0x00, 0x10, 0x00, 0}, 0, data).ok();  // WRITE(6) 4096 bytes
        ok = ok && scsi_.execute(unit.target, 0, {0x10, 0, 0, 0, 1, 0}, 0).ok();  // WRITE FILEMARKS 1
        ok = ok && scsi_.execute(unit.target, 0, {0x01, 0, 0, 0, 0, 0}, 0).ok();  // REWIND
        CommandResult back = scsi_.execute(unit.target, 0, {0x08, 0, 0x00, 0x10, 0x00, 0}, 4096);
        progress(name, "write a 4 KB record and a filemark, rewind, read and verify",
                 ok && back.ok() && back.data == data);
    }

    void cdrom(const Unit& unit)
    {
        const std::string name = driver_ + " CD-ROM " + std::to_string(unit.target);
        const std::uint32_t blocks = 16;
        CommandResult back = scsi_.execute(unit.target, 0, rw10(0x28, 8, blocks), blocks * kCdBlock);
        bool same = back.ok();
        // Block 8 starts at byte 16384 of the image, which is the offset cdByte() needs. Starting
        // from back.ok() keeps the loop away from the data of a failed command, and the first
        // wrong byte ends it.
        for (std::uint32_t i = 0; same && i < blocks * kCdBlock; ++i) same = back.data[i] == cdByte(8 * kCdBlock + i);
        progress(name, "read and verify 32 KB at block 8", same);
    }

private:
    // disk() chooses its commands by position in this list, and narrows a size in blocks to UCHAR
    // when it checks old data. Each size must therefore be a whole number of 512-byte blocks and
    // at most 255 of them; 65536 bytes are 128. New sizes or another order also move the data, so
    // disks from earlier runs would fail their check.
    static constexpr std::uint32_t kSizes[] = {512, 4096, 16384, 65536};

    // Prints one verdict and folds it into ok_. std::endl flushes, so that the line is handed on
    // at once during a long run.
    void progress(const std::string& name, const std::string& what, bool good)
    {
        std::cout << "  " << name << ": " << what << " ... " << (good ? "ok" : "FAILED") << std::endl;
        ok_ = ok_ && good;
    }

    ClassDriver scsi_;
    std::string driver_;
    bool ok_ = true;
    std::size_t disks_ = 0;
};

const char* typeName(UCHAR type)
{
    switch (type) {
    case 0: return "disk";
    case 1: return "tape";
    case 5: return "CD-ROM";
    }
    // A unit of another type is listed, but gets no workload.
    return "device";
}

std::string describeRanges(const PORT_CONFIGURATION_INFORMATION& configuration)
{
    std::string text;
    const ACCESS_RANGE* ranges = *configuration.AccessRanges;
    for (ULONG i = 0; i < configuration.NumberOfAccessRanges; ++i) {
        // An entry of length 0 describes no range and is skipped.
        if (ranges[i].RangeLength == 0) continue;
        char line[80];
        // The end is inclusive: start 0x330 with length 4 prints as 0x330-0x333.
        std::snprintf(line, sizeof line, "%s%s 0x%lX-0x%lX", text.empty() ? "" : ", ",
                      ranges[i].RangeInMemory ? "memory" : "ports",
                      static_cast<unsigned long>(ranges[i].RangeStart.u.LowPart),
                      static_cast<unsigned long>(ranges[i].RangeStart.u.LowPart + ranges[i].RangeLength - 1));
        text += line;
    }
    return text;
}

// The three families share one machine, each adapter under its own name ("adapter0" to
// "adapter2"): a signal they both declare the same way (an interrupt line) is drawn once
// (their turns do not overlap), one driven differently gets the driver's name.
std::vector<sim::VcdSignal> combinedVcdSignals(const std::vector<std::unique_ptr<FamilySystem>>& systems,
                                               const Family* families)
{
    // `families` must run parallel to `systems`, as families[f] supplies the name for the signals
    // of systems[f]. The first system to declare a signal keeps the plain name.
    std::vector<sim::VcdSignal> combined;
    for (std::size_t f = 0; f < systems.size(); ++f) {
        for (sim::VcdSignal signal : systems[f]->vcdSignals()) {
            auto same = std::find_if(combined.begin(), combined.end(), [&](const sim::VcdSignal& s) {
                return s.scope == signal.scope && s.name == signal.name;
            });
            if (same == combined.end()) {
                combined.push_back(std::move(signal));
            } else if (same->kind != signal.kind || same->event != signal.event || same->width != signal.width) {
                // Same scope and name but another kind, event or width: one trace cannot show
                // both, so the later one gets its driver's name as a suffix.
                signal.name += std::string("_") + familyDriverName(families[f]);
                combined.push_back(std::move(signal));
            }
        }
    }
    return combined;
}

// A disk image of another size than the default system makes (a truncated or replaced file)
// would give the disk that size, and every run would fail on it without saying why.
void refuseDamagedDisks(const std::vector<Scenario>& scenarios, const std::filesystem::path& data)
{
    for (const Scenario& scenario : scenarios) {
        for (const AdapterSpec& adapter : scenario.adapters) {
            for (const DeviceSpec& device : adapter.devices) {
                // The message thrown here already says how to start afresh. As a plain
                // std::runtime_error it passes the ScenarioError handler in runDefaultSystem,
                // which would add that advice again.
                if (std::optional<std::string> mismatch = diskImageSizeMismatch(device)) {
                    throw std::runtime_error(
                        "data folder " + data.string() + ": " + device.config.imagePath.filename().string() + ": " +
                        *mismatch +
                        " (truncated or replaced); move it out of the data folder (or give another "
                        "--data folder) to start afresh");
                }
            }
        }
    }
}

}  // namespace

DefaultSystemResult runDefaultSystem(const DataFolder& dataFolder, Build build,
                                     const std::filesystem::path& imageDirectory, const RunOptions& options)
{
    const std::filesystem::path data = std::filesystem::absolute(dataFolder.path());
    ensureCdImage(dataFolder);

    // The index into this array is shared by `scenarios`, `systems`, `drivers` and `hardware`, and
    // the driver loop below counts to 3: a family added here must be added there too.
    const Family families[] = {Family::V520x, Family::V640x, Family::V7160};
    sim::Machine machine;  // outlives the boards built into it
    std::vector<Scenario> scenarios;
    std::vector<std::unique_ptr<FamilySystem>> systems;
    std::vector<std::unique_ptr<DriverSource>> drivers;
    std::vector<std::unique_ptr<Hardware>> hardware;
    std::size_t adapterNumber = 0;
    try {
        for (Family family : families) {
            scenarios.push_back(readScenario(defaultHardware(family), data, data, build, false, ImageFolder::Data));
            // Adapters are numbered on across the families, so that with one adapter each they
            // become 0, 1 and 2 and keep separate names in the shared machine.
            scenarios.back().firstAdapterNumber = adapterNumber;
            adapterNumber += scenarios.back().adapters.size();
            systems.push_back(readFamily(scenarios.back()));
            drivers.push_back(openDriver(family, build, imageDirectory));
        }
        // The image sizes are checked for all families before the first board is built.
        refuseDamagedDisks(scenarios, data);
        for (std::size_t f = 0; f < systems.size(); ++f)
            hardware.push_back(buildHardware(scenarios[f], *systems[f], machine));
    } catch (const ScenarioError& error) {
        // The user wrote no scenario here: what is wrong is a file in the data folder.
        // Each run would fail on it again: say how to start afresh.
        throw std::runtime_error(
            "data folder " + data.string() + ": " + error.reason() +
            "; move the damaged file out of the data folder (or give another --data folder) to start afresh");
    }

    RunFiles noFiles;
    TraceOutputs outputs(machine, options.files ? *options.files : noFiles, combinedVcdSignals(systems, families));
    auto hostFailure = [&] {
        for (const auto& built : hardware) {
            if (std::string failure = built->hostFailure(); !failure.empty()) return failure;
        }
        return std::string();
    };

    // The class drivers take the data of their own requests as they complete.
    sim::port::PortSettings settings;
    settings.keepCompletionData = false;
    sim::port::PortDriver port(machine, settings);
    // A host failure stops the port driver, after which the class driver throws WorkloadStopped.
    // It thus leaves the workload the same way as a user's interruption; the check near the end
    // tells the two apart.
    port.stopWhen([&] { return !hostFailure().empty(); });
    std::cout << "voksim: booting vok520x, VOK640X and vok7160 (" << buildName(build) << " build), images in "
              << data.string() << "\n";
    // This has to come before recordStart(), which replaces the journal entry of the last run.
    const DataFolder::LastRun last = dataFolder.lastRun();
    if (last.journalDamaged) {
        std::cout << "voksim: the run journal " << DataFolder::kJournalName
                  << " cannot be read; the data on the disks is not checked\n";
    } else if (!last.finished) {
        std::cout << "voksim: run " << last.number << " did not finish; its data is not checked\n";
    }
    // After a damaged journal `number` is 0 and counting starts again at 1. lastRun() accepts only
    // numbers below the 32-bit maximum, so the addition cannot wrap.
    const std::uint32_t run = last.number + 1;
    // Recorded before the first request can change a disk, so that a run that dies at any later
    // point is known as unfinished.
    dataFolder.recordStart(run);
    bool allOk = true;
    bool interrupted = false;
    struct Row {
        std::string driver;
        Tally tally;
        std::size_t errorLog = 0;
        double hostSeconds = 0;
    };
    std::vector<Row> rows;
    for (std::size_t f = 0; f < 3 && !interrupted; ++f) {
        const char* name = familyDriverName(families[f]);
        Row row;
        row.driver = name;
        auto hostStart = std::chrono::steady_clock::now();
        // Clock, adapter list and error log are shared by all three drivers. What this driver adds
        // is the difference from the values taken here.
        sim::SimTime simStart = machine.clock().now();
        std::size_t adaptersBefore = port.adapterCount();
        std::size_t logBefore = port.errorLog().size();
        ULONG status = port.loadDriver(drivers[f]->entry(), name);
        std::cout << "\n"
                  << name << " (" << drivers[f]->describe() << "): DriverEntry returned " << hex(status, 8) << "\n";
        // The verdict rests on whether an adapter was added; the DriverEntry status is only
        // printed.
        if (port.adapterCount() == adaptersBefore) {
            std::cout << "  no adapter found\n";
            allOk = false;
        }
        std::size_t disksVerified = 0;
        for (std::size_t a = adaptersBefore; a < port.adapterCount() && !interrupted; ++a) {
            const PORT_CONFIGURATION_INFORMATION& configuration = port.configuration(a);
            const UCHAR ownId = static_cast<UCHAR>(configuration.InitiatorBusId[0]);
            std::cout << "  adapter " << a << ": interrupt " << configuration.BusInterruptLevel << ", SCSI id "
                      << int(ownId) << ", " << describeRanges(configuration)
                      << (port.initialized(a) ? "" : " (initialisation failed)") << "\n";
            Workload workload(port, a, name, row.tally, options.interrupted);
            std::vector<Unit> units;
            try {
                units = workload.scan(ownId);
                for (const Unit& unit : units) {
                    std::cout << "    target " << int(unit.target) << ": " << typeName(unit.type) << " \""
                              << unit.identity << "\"";
                    if (unit.blocks) std::cout << ", " << unit.blocks << " blocks of " << unit.blockLength << " bytes";
                    std::cout << "\n";
                }
                for (const Unit& unit : units) {
                    if (unit.type == 0) workload.disk(unit, run, last);
                    if (unit.type == 1) workload.tape(unit);
                    if (unit.type == 5) workload.cdrom(unit);
                }
            } catch (const WorkloadStopped&) {
                // Set for a user's interruption and for a host failure alike. It ends both loops,
                // but the table row for this driver is still completed.
                interrupted = true;
            }
            allOk = allOk && workload.ok();
            disksVerified += workload.disksVerified();
        }
        // A disk that never answered the scan prints no failed step, so the count is held against
        // the disks configured. After an interruption the count is bound to be short and says
        // nothing.
        std::size_t disksConfigured = 0;
        for (const AdapterSpec& adapter : scenarios[f].adapters) {
            for (const DeviceSpec& device : adapter.devices) disksConfigured += device.config.type == "disk";
        }
        if (disksVerified < disksConfigured && !interrupted) {
            std::cout << "  " << disksConfigured - disksVerified << " of the " << disksConfigured << " disks on "
                      << name << " were not found and verified\n";
            allOk = false;
        }
        row.tally.simulatedTime = machine.clock().now() - simStart;
        row.errorLog = port.errorLog().size() - logBefore;
        row.hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
        rows.push_back(row);
    }
    // Flushing comes before the last hostFailure() check, so that a host error recorded while
    // flushing still keeps the run from being journalled as finished.
    for (auto& built : hardware) built->flush();

    std::cout << "\n"
              << "driver    requests      bytes  errors  error-log  simulated s  simulated MB/s    host ms\n";
    for (const Row& row : rows) {
        // Simulated time is in nanoseconds. 2,000,000 bytes in 0.5 simulated seconds give 4.000
        // MB/s; a driver that used no simulated time shows 0 instead of dividing by zero.
        double seconds = static_cast<double>(row.tally.simulatedTime) / 1e9;
        char line[160];
        std::snprintf(line, sizeof line, "%-8s %9llu %10llu %7llu %10zu %12.3f %15.3f %10.3f\n", row.driver.c_str(),
                      static_cast<unsigned long long>(row.tally.requests),
                      static_cast<unsigned long long>(row.tally.bytes),
                      static_cast<unsigned long long>(row.tally.errors), row.errorLog, seconds,
                      seconds > 0 ? static_cast<double>(row.tally.bytes) / 1e6 / seconds : 0.0, row.hostSeconds * 1e3);
        std::cout << line;
    }
    // A breach of the port driver's contract fails the run even when all data was read back
    // correctly.
    for (const sim::port::ContractViolation& violation : port.violations()) {
        std::cout << "contract check " << violation.check << ": " << violation.message << "\n";
        allOk = false;
    }
    outputs.finish(std::cout);
    // Tested before `interrupted`, which a host failure sets as well; the other way round, an I/O
    // error would be reported as a user's interruption. The trace has been finished by then.
    if (std::string failure = hostFailure(); !failure.empty()) throw std::runtime_error("the run stopped: " + failure);
    if (interrupted) {
        std::cout << "interrupted: run " << run << " did not finish; the next run does not check its data\n";
        return DefaultSystemResult::Interrupted;
    }
    // Also reached when something failed to verify: the run did write its data to the end, so the
    // next run is to check it.
    dataFolder.recordFinish(run);
    std::cout << (allOk ? "every byte verified\n" : "NOT every byte verified\n");
    return allOk ? DefaultSystemResult::Verified : DefaultSystemResult::Failed;
}

}  // namespace voksim
