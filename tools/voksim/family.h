// The adapters of one driver family as a scenario describes them: read (and checked) before
// anything is built, then built into a machine with their devices.
#pragma once

#include "report.h"
#include "scenario.h"
#include "sim/machine/machine.h"
#include "sim/trace/vcd_writer.h"

#include <memory>

namespace voksim {

// The adapters and devices built into one machine; it must go before the machine does.
class Hardware {
public:
    virtual ~Hardware() = default;
    // Push written data to the image files.
    virtual void flush() = 0;
    // The first host I/O error on an image file, empty when none.
    virtual std::string hostFailure() const = 0;
};

class FamilySystem {
public:
    virtual ~FamilySystem() = default;
    // Build every adapter and device into the machine; device images are created here.
    virtual std::unique_ptr<Hardware> build(sim::Machine& machine) const = 0;
    // The hardware as configured, for the report and the listing.
    virtual Json describe() const = 0;
    // The interrupt lines the adapters are jumpered to.
    virtual std::vector<unsigned> interruptLines() const = 0;
    // What the waveform shows of these adapters: each one's SCSI bus as its model knows it,
    // and the interrupt lines; nothing a model never drives.
    virtual std::vector<sim::VcdSignal> vcdSignals() const = 0;
};

// The adapter as the family describes it, with every other setting the scenario gave it
// (as written there).
Json withBoardSettings(Json described, const nlohmann::json& settings);

// One wire per interrupt line, each line once.
std::vector<sim::VcdSignal> interruptSignals(const std::vector<unsigned>& lines);

// Reads the family-specific parts of the scenario (the adapters' settings and the devices'
// bus behaviour). Throws ScenarioError naming the place of the first problem.
std::unique_ptr<FamilySystem> readFamily(const Scenario& scenario);

std::unique_ptr<FamilySystem> readV520xFamily(const Scenario& scenario);
std::unique_ptr<FamilySystem> readV640xFamily(const Scenario& scenario);
std::unique_ptr<FamilySystem> readV7160Family(const Scenario& scenario);

}  // namespace voksim
