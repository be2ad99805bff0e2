// A saved report as a terminal reads it (`voksim show`): a heading with the scenario, driver,
// build and simulated time, the verdict, one row per request in id order (unit, CDB, times,
// statuses, bytes, sense), then the error log and the contract checks that fired.
#pragma once

#include "report.h"

#include <string>

namespace voksim {

std::string reportTable(const Json& report);

}  // namespace voksim
