/*
 * Turns the device specifications of a scenario into simulated units and describes them as JSON.
 * make() builds the unit for one specification, while describe() and targets() work from the
 * specifications alone and need no unit to exist. The two free functions act on units already
 * built: one flushes them, the other looks for a host I/O failure among them.
 */
#include "device_set.h"

#include "sim/scsi/devices/device_error.h"

#include <algorithm>

namespace voksim {

namespace {

Json senseJson(const sim::scsi::ForcedSense& sense)
{
    return Json{{"key", hex(sense.key, 2)}, {"asc", hex(sense.asc, 2)}, {"ascq", hex(sense.ascq, 2)}};
}

Json timingJson(const sim::scsi::Timing& t)
{
    Json j{{"commandOverhead", t.commandOverhead},
           {"access", t.accessTime},
           {"perByte", t.perByteTime},
           {"disconnectThreshold", t.disconnectThreshold},
           {"start", t.startTime},
           {"repositionPerByte", t.repositionPerByte}};
    // A disk's seek and rotation, added to `access` on every media access.
    if (t.cylinders > 0) {
        j["mechanics"] = Json{{"cylinders", t.cylinders},
                              {"trackToTrackSeek", t.trackToTrackSeek},
                              {"fullStrokeSeek", t.fullStrokeSeek},
                              {"rotationPeriod", t.rotationPeriod}};
    }
    return j;
}

// Holds only the faults that are set. With none, the result is an empty object, which
// describeSettings() leaves out.
Json faultsJson(const sim::scsi::DeviceFaults& f)
{
    Json j = Json::object();
    if (f.busyCommands) j["busyCommands"] = f.busyCommands;
    if (f.checkCommands) {
        j["checkCommands"] = f.checkCommands;
        j["checkSense"] = senseJson(f.checkSense);
    }
    for (const sim::scsi::OpcodeCheck& check : f.opcodeChecks) {
        Json rule{{"opcode", hex(check.opcode, 2)}, {"sense", senseJson(check.sense)}};
        // Tests whether a count is present, not its value, so a count of 0 would be written too.
        if (check.times) rule["times"] = *check.times;
        // The key is created as null by operator[], and push_back() turns null into an array, so
        // the list appears only when it has an entry.
        j["opcodeChecks"].push_back(rule);
    }
    for (const sim::scsi::MediumErrorRange& range : f.mediumErrors) {
        j["mediumErrors"].push_back(Json{{"lba", range.firstLba}, {"blocks", range.blockCount}});
    }
    return j;
}

// Everything else the scenario set for the device, with the defaults it did not set: the
// capacity of a new disk, the timing in simulated ns, the faults and the bus settings.
void describeSettings(const DeviceSpec& device, Json& j)
{
    const sim::scsi::DeviceConfig& c = device.config;
    if (c.type == "disk") j["capacityBlocks"] = c.capacityBlocks;
    if (!c.vendor.empty()) j["vendor"] = c.vendor;
    if (!c.product.empty()) j["product"] = c.product;
    if (!c.revision.empty()) j["revision"] = c.revision;
    // Any type other than tape and cdrom is described with the disk timing.
    const sim::scsi::Timing defaults = c.type == "tape"    ? sim::scsi::Timing::tape()
                                       : c.type == "cdrom" ? sim::scsi::Timing::cdrom()
                                                           : sim::scsi::Timing::disk();
    j["timing"] = timingJson(c.timing.value_or(defaults));
    Json faults = faultsJson(c.faults);
    if (!faults.empty()) j["faults"] = faults;
    if (device.bus) j["bus"] = device.bus->value;
}

}  // namespace

// `index` is not checked and must be below the number of specifications. Any standard exception on
// the way, from creating folders or from makeDevice(), becomes a ScenarioError that carries the
// device's place in the scenario.
std::unique_ptr<sim::scsi::LogicalUnit> DeviceSet::make(std::size_t index) const
{
    const DeviceSpec& device = specs_[index];
    try {
        // An image kept inside a folder makes the folders on its way itself, beneath that folder.
        const std::filesystem::path folders =
            device.config.imageFolder.empty() ? device.config.imagePath.parent_path() : device.config.imageFolder;
        // A bare file name has an empty parent path, which create_directories() would not accept.
        // Folders that already exist are no error.
        if (!folders.empty()) std::filesystem::create_directories(folders);
        return sim::scsi::makeDevice(device.config);
    } catch (const std::exception& error) {
        throw ScenarioError(device.path, error.what());
    }
}

void flushUnits(Units& units)
{
    for (auto& unit : units) unit->flush();
}

// Returns the first failure in unit order, or an empty string when there is none.
std::string hostFailure(const Units& units)
{
    for (const auto& unit : units) {
        if (!unit->hostFailure().empty()) return std::string(unit->hostFailure());
    }
    return {};
}

Json DeviceSet::describe() const
{
    Json devices = Json::array();
    for (const DeviceSpec& device : specs_) {
        Json j;
        j["id"] = device.id;
        j["lun"] = device.lun;
        j["type"] = device.config.type;
        // Only the file name is given, without the host folder it lies in.
        j["image"] = device.config.imagePath.filename().string();
        describeSettings(device, j);
        devices.push_back(j);
    }
    return devices;
}

std::vector<std::uint8_t> DeviceSet::targets() const
{
    std::vector<std::uint8_t> ids;
    for (const DeviceSpec& device : specs_) ids.push_back(device.id);
    std::sort(ids.begin(), ids.end());
    // std::unique() drops only adjacent duplicates, hence the sort before it. Devices at id 3 LUN
    // 0, id 3 LUN 1 and id 0 give the targets 0 and 3.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace voksim
