#pragma once
// Builds each kind of device in a test directory, for tests that hold for
// all of them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/scsi/devices/logical_unit.h"
#include "test_support.h"

namespace sim::scsi::test {

enum class Kind { Disk, Tape, CdRom };

struct KindInfo {
    Kind kind;
    const char* name;
    std::uint8_t peripheralType;
    bool removable;
    std::uint32_t blockLength;  // in the mode block descriptor
    std::vector<std::uint8_t> modePages;  // supported pages, ascending
};

const KindInfo& info(Kind kind);
std::vector<Kind> allKinds();
std::string kindName(Kind kind);

// CD-ROM images get 64 blocks of pattern data; disks 2048 blocks.
std::unique_ptr<LogicalUnit> makeUnit(Kind kind, const TempDir& dir);

}  // namespace sim::scsi::test
