// Runs one scenario: builds the machine, loads the driver, issues the requests at their
// times, and gathers the report.
#pragma once

#include "driver_source.h"
#include "family.h"
#include "progress_line.h"
#include "report.h"
#include "scenario.h"
#include "trace_outputs.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <ostream>

namespace voksim {

struct RunOptions {
    RunFiles* files = nullptr;  // trace and waveform, opened before the run
    std::function<bool()> interrupted;  // the user asked the run to stop (Ctrl-C)
    ProgressLine* progress = nullptr;  // kept up to date while the run lasts
    // Where the report is written once the run ends (none: not written). Unless it is also
    // kept, its debug log goes aside as it comes and no list of it is ever held whole.
    std::ostream* report = nullptr;
    bool keepReport = true;  // RunOutcome::report holds the whole report (so it does for a page)
};

struct RunOutcome {
    Json report;  // when RunOptions::keepReport
    std::size_t adaptersFound = 0;
    ULONG driverEntryStatus = 0;
    bool clean = false;  // every request completed and no contract check fired
    bool interrupted = false;  // stopped early at the user's request
    std::string hostFailure;  // stopped by a host I/O error on an image file
    std::string outputFailure;  // the trace or the waveform could not be written
};

// Builds the scenario's hardware into the machine; the disk and tape images it creates are
// removed again when a device cannot be made, so that a refusal leaves nothing behind.
std::unique_ptr<Hardware> buildHardware(const Scenario& scenario, const FamilySystem& family, sim::Machine& machine);

RunOutcome runScenario(const Scenario& scenario, const FamilySystem& family, const DriverSource& driver,
                       const RunOptions& options);

}  // namespace voksim
