#pragma once
// Description of a device to build, as read from a machine configuration.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sim/scsi/devices/device_faults.h"
#include "sim/scsi/devices/logical_unit.h"
#include "sim/scsi/devices/timing.h"

namespace sim::scsi {

struct DeviceConfig {
    std::string type;  // "disk", "tape" or "cdrom"
    std::filesystem::path imagePath;
    std::filesystem::path imageFolder;  // disk and tape: the folder the image must stay inside (empty: anywhere)
    std::uint64_t capacityBlocks = 204800;  // disk only: size of a new image (100 MB)
    std::string vendor;  // empty: the device's default
    std::string product;  // empty: the device's default
    std::string revision;  // empty: the device's default
    std::optional<Timing> timing;  // empty: the defaults for the type
    DeviceFaults faults;
};

// Builds the device described by `config`. Throws DeviceError for an
// unknown type or an unusable image.
std::unique_ptr<LogicalUnit> makeDevice(const DeviceConfig& config);

}  // namespace sim::scsi
