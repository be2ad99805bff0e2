#pragma once
// Errors a user can cause while setting up a device (missing or unusable
// image file, bad path, unknown device type). Raised at construction time;
// errors during a command are reported to the initiator as SCSI status.
#include <stdexcept>

namespace sim::scsi {

class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace sim::scsi
