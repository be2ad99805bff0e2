#include "device_set.h"

#include "sim/scsi/devices/device_error.h"

namespace voksim {

std::unique_ptr<sim::scsi::LogicalUnit> DeviceSet::make(std::size_t index) const
{
    const DeviceSpec& device = specs_[index];
    try {
        if (!device.config.imagePath.parent_path().empty()) std::filesystem::create_directories(device.config.imagePath.parent_path());
        return sim::scsi::makeDevice(device.config);
    } catch (const std::exception& error) {
        throw ScenarioError(device.path, error.what());
    }
}

void flushUnits(Units& units)
{
    for (auto& unit : units) unit->flush();
}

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
        j["image"] = device.config.imagePath.filename().string();
        devices.push_back(j);
    }
    return devices;
}

}  // namespace voksim
