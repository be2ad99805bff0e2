/*
 * Turns a device configuration into a logical unit, choosing the class by the type string and
 * filling whatever the configuration leaves out from that class's defaults. The caller owns the
 * unit returned.
 */
#include <string>

#include "sim/scsi/devices/cd_rom.h"
#include "sim/scsi/devices/device_config.h"
#include "sim/scsi/devices/device_error.h"
#include "sim/scsi/devices/direct_access_disk.h"
#include "sim/scsi/devices/sequential_tape.h"

namespace sim::scsi {

namespace {

// Works on its own copy of the defaults and replaces field by field: a configuration with just a
// product keeps the default vendor and revision. An empty string means "not set", so it cannot
// blank a field.
Identity identityFor(const DeviceConfig& config, Identity defaults)
{
    if (!config.vendor.empty()) defaults.vendor = config.vendor;
    if (!config.product.empty()) defaults.product = config.product;
    if (!config.revision.empty()) defaults.revision = config.revision;
    return defaults;
}

}  // namespace

std::unique_ptr<LogicalUnit> makeDevice(const DeviceConfig& config)
{
    // The comparison is exact, so "Disk" matches no branch and ends in the exception below.
    if (config.type == "disk") {
        return std::make_unique<DirectAccessDisk>(ImagePlace(config.imagePath, config.imageFolder),
                                                  config.capacityBlocks,
                                                  identityFor(config, DirectAccessDisk::defaultIdentity()),
                                                  config.timing.value_or(Timing::disk()), config.faults);
    }
    if (config.type == "tape") {
        return std::make_unique<SequentialTape>(ImagePlace(config.imagePath, config.imageFolder),
                                                identityFor(config, SequentialTape::defaultIdentity()),
                                                config.timing.value_or(Timing::tape()), config.faults);
    }
    if (config.type == "cdrom") {
        return std::make_unique<CdRom>(config.imagePath, identityFor(config, CdRom::defaultIdentity()),
                                       config.timing.value_or(Timing::cdrom()), config.faults);
    }
    throw DeviceError("unknown SCSI device type '" + config.type + "' (expected disk, tape or cdrom)");
}

}  // namespace sim::scsi
