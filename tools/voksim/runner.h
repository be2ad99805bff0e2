// Runs one scenario: builds the machine, loads the driver, issues the requests at their
// times, and gathers the report.
#pragma once

#include "driver_source.h"
#include "family.h"
#include "report.h"
#include "scenario.h"
#include "trace_outputs.h"

#include <filesystem>
#include <optional>

namespace voksim {

struct RunOptions {
    OutputFiles outputs;
};

struct RunOutcome {
    Json report;
    bool clean = false;  // every request completed and no contract check fired
};

RunOutcome runScenario(const Scenario& scenario, const FamilySystem& family, const DriverSource& driver,
                       const RunOptions& options);

}  // namespace voksim
