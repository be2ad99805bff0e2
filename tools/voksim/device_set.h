// The devices of one adapter, made from their descriptions when the machine is built, and kept
// for the run's length.
#pragma once

#include "report.h"
#include "scenario.h"
#include "sim/scsi/devices/logical_unit.h"

#include <memory>
#include <vector>

namespace voksim {

using Units = std::vector<std::unique_ptr<sim::scsi::LogicalUnit>>;

class DeviceSet {
public:
    explicit DeviceSet(std::vector<DeviceSpec> devices) : specs_(std::move(devices)) {}

    // Makes every device (creating disk and tape images as needed); `attach` puts each on
    // its adapter. A device that cannot be made (an unusable image) is a ScenarioError at
    // its place in the file.
    template <class Attach>
    Units build(Attach attach) const
    {
        Units units;
        for (std::size_t i = 0; i < specs_.size(); ++i) {
            units.push_back(make(i));
            attach(specs_[i], *units.back());
        }
        return units;
    }
    Json describe() const;
    // The SCSI ids that have a device, each once, in ascending order.
    std::vector<std::uint8_t> targets() const;

private:
    std::unique_ptr<sim::scsi::LogicalUnit> make(std::size_t index) const;

    std::vector<DeviceSpec> specs_;
};

void flushUnits(Units& units);
// The first host I/O error on one of the units' images, empty when none.
std::string hostFailure(const Units& units);

// Reads an optional field into `target` with the reader's conversion.
template <class T, class Read>
void readInto(JsonObject& object, const char* key, T& target, Read read)
{
    if (auto value = object.find(key)) target = static_cast<T>(read(*value));
}

}  // namespace voksim
