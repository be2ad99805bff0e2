/*
 * Gives the logical unit interface its defaulted virtual destructor, out of line.
 */
#include "sim/scsi/devices/logical_unit.h"

namespace sim::scsi {

LogicalUnit::~LogicalUnit() = default;

}  // namespace sim::scsi
