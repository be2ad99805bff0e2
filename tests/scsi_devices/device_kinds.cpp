/*
 * Keeps the expected properties of each device kind in one table and builds units whose image
 * files lie in the caller's directory.
 */
#include "device_kinds.h"

#include "sim/scsi/devices/cd_rom.h"
#include "sim/scsi/devices/direct_access_disk.h"
#include "sim/scsi/devices/sequential_tape.h"

namespace sim::scsi::test {

const KindInfo& info(Kind kind)
{
    static const KindInfo kinds[] = {
        {Kind::Disk, "Disk", 0x00, false, 512, {0x01, 0x03, 0x04, 0x08}},
        {Kind::Tape, "Tape", 0x01, true, 512, {0x10}},
        {Kind::CdRom, "CdRom", 0x05, true, 2048, {0x01, 0x0D}},
    };
    // The enum value is the index, so the rows must stay in the order of Kind.
    return kinds[static_cast<int>(kind)];
}

std::vector<Kind> allKinds() { return {Kind::Disk, Kind::Tape, Kind::CdRom}; }

std::string kindName(Kind kind) { return info(kind).name; }

std::unique_ptr<LogicalUnit> makeUnit(Kind kind, const TempDir& dir)
{
    switch (kind) {
    case Kind::Disk: return std::make_unique<DirectAccessDisk>(dir.file("disk.img"), 2048);
    case Kind::Tape: return std::make_unique<SequentialTape>(dir.file("tape.img"));
    case Kind::CdRom: {
        const auto path = dir.file("cd.iso");
        // The CD-ROM needs an existing image, whereas the disk creates its own.
        writeFile(path, pattern(64 * CdRom::kBlockSize, 7));
        return std::make_unique<CdRom>(path);
    }
    }
    // Reached only with a value outside the enum.
    return nullptr;
}

}  // namespace sim::scsi::test
