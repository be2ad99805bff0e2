#include "device_set.h"

#include "sim/scsi/devices/device_error.h"

namespace voksim {

std::unique_ptr<sim::scsi::LogicalUnit> DeviceSet::make(std::size_t index) const
{
    const DeviceSpec& spec = specs_[index];
    try {
        if (!spec.config.imagePath.parent_path().empty()) std::filesystem::create_directories(spec.config.imagePath.parent_path());
        return sim::scsi::makeDevice(spec.config);
    } catch (const std::exception& error) {
        throw ScenarioError(spec.path, error.what());
    }
}

void flushUnits(Units& units)
{
    for (auto& unit : units) unit->flush();
}

Json DeviceSet::describe() const
{
    Json devices = Json::array();
    for (const DeviceSpec& spec : specs_) {
        Json j;
        j["id"] = spec.id;
        j["lun"] = spec.lun;
        j["type"] = spec.config.type;
        j["image"] = spec.config.imagePath.filename().string();
        devices.push_back(j);
    }
    return devices;
}

}  // namespace voksim
