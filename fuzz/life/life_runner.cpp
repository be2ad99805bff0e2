#include "life_runner.h"

#include "life_decoder.h"
#include "runner.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace vokfuzz {

namespace {

// Device images are made and dropped at every life: in memory where the host has a memory
// file system, for speed.
std::filesystem::path scratchRoot()
{
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

}  // namespace

LifeRunner::LifeRunner(voksim::Family family, voksim::Build build, const std::filesystem::path& imageDirectory)
    : family_(family),
      build_(build),
      driver_(voksim::openDriver(family, build, imageDirectory)),
      work_(scratchRoot() / ("vok-life-" + std::to_string(getpid())))
{
}

LifeRunner::~LifeRunner()
{
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
}

std::vector<Finding> LifeRunner::run(const nlohmann::json& life)
{
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
    voksim::LoadedScenario loaded;
    try {
        loaded = voksim::loadScenario(schema_, life, work_, voksim::ImagePlaces{work_}, build_);
    } catch (const voksim::ScenarioError& error) {
        // Every life must be a scenario voksim accepts, or it could not be replayed.
        return {{"life-refused", std::string("voksim refuses the life: ") + error.what()}};
    }
    voksim::RunOutcome outcome;
    try {
        outcome = voksim::runScenario(loaded.scenario, *loaded.family, *driver_, {});
    } catch (const std::out_of_range&) {
        return {};  // a request for an adapter that discovery did not find
    }
    return lifeFindings(life, outcome.report);
}

std::vector<Finding> LifeRunner::runInput(std::span<const std::uint8_t> input) { return run(decodeLife(family_, input)); }

void printFindings(const std::string& what, const std::vector<Finding>& findings)
{
    if (findings.empty()) return;
    std::fprintf(stderr, "finding in %s:\n", what.c_str());
    for (const Finding& finding : findings) std::fprintf(stderr, "  %s: %s\n", finding.check.c_str(), finding.message.c_str());
}

}  // namespace vokfuzz
