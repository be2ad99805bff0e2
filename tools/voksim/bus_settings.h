// The signal-level behaviour of a target on the 5380 board's bus, and the other initiators
// that share that bus, as a scenario gives them.
#pragma once

#include "json_reader.h"
#include "sim/scsi/bus/other_initiator.h"
#include "sim/scsi/bus/target_device.h"

namespace voksim {

struct TargetBusSettings {
    sim::scsi::TargetOptions options;
    sim::scsi::TargetFaults faults;
};

TargetBusSettings readTargetBusSettings(JsonObject object);
sim::scsi::OtherInitiatorOptions readOtherInitiator(JsonObject object);

}  // namespace voksim
