// Runs lives of one driver, on the host build or the shipped image, the way `voksim run`
// runs a scenario, each in a fresh machine with fresh device images, and checks them.
#pragma once

#include "driver_source.h"
#include "life_invariants.h"
#include "report.h"
#include "scenario.h"
#include "scenario_loader.h"
#include "scenario_schema.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vokfuzz {

class LifeRunner {
public:
    // The device images of each life go to a folder of this process's own, emptied before
    // every life (so that no life sees another's data) and removed at the end.
    LifeRunner(voksim::Family family, voksim::Build build, const std::filesystem::path& imageDirectory);
    ~LifeRunner();
    LifeRunner(const LifeRunner&) = delete;
    LifeRunner& operator=(const LifeRunner&) = delete;

    voksim::Family family() const { return family_; }

    // The two checks of a life that judge our own tools rather than the driver, voksim's
    // schema (every life is a scenario voksim accepts) and, on the 5380 board, the life run
    // again with every handshake byte (data bursts change nothing), together cost as much as
    // the rest of the life. By default every life gets them; sampled, one life in
    // `kCostlyCheckPeriod` does, chosen by a hash of its input so that a finding reproduces.
    static constexpr std::uint32_t kCostlyCheckPeriod = 8;
    void sampleCostlyChecks() { sampleCostlyChecks_ = true; }

    // Runs a scenario document (a decoded life or a reproducer) and returns what broke.
    // A life whose requests name an adapter that discovery did not find cannot be run (voksim
    // refuses it too); it counts as one without findings.
    std::vector<Finding> run(const nlohmann::json& life) { return run(life, true); }
    // Decodes the input and runs it.
    std::vector<Finding> runInput(std::span<const std::uint8_t> input);
    // voksim's report of the last life run (none when it could not be run).
    const std::optional<voksim::Json>& lastReport() const { return lastReport_; }

private:
    std::vector<Finding> run(const nlohmann::json& life, bool costlyChecks);
    std::optional<voksim::Json> report(const nlohmann::json& life, bool checkSchema, std::vector<Finding>& refusal);

    voksim::Family family_;
    voksim::Build build_;
    voksim::ScenarioSchema schema_;  // voksim's own checks, so that every life it runs voksim accepts
    std::unique_ptr<voksim::DriverSource> driver_;
    std::filesystem::path work_;
    std::optional<voksim::Json> lastReport_;
    bool sampleCostlyChecks_ = false;
};

// Prints each finding of a life on stderr, one line each, after a line naming the life.
void printFindings(const std::string& what, const std::vector<Finding>& findings);

}  // namespace vokfuzz
