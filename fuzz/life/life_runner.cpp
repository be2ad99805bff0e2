#include "life_runner.h"

#include "life_decoder.h"
#include "life_requests.h"
#include "runner.h"
#include "sim/scsi/bus/scsi_bus.h"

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

// The life as voksim reads it: without the SRB fields its scenario form refuses.
nlohmann::json withoutUncheckedFields(const nlohmann::json& life)
{
    nlohmann::json readable = life;
    for (auto& request : readable["requests"]) request.erase(kUncheckedKey);
    return readable;
}

// Puts the refused SRB fields of each request into the SRB the port driver sends.
void applyUncheckedFields(const nlohmann::json& life, voksim::Scenario& scenario)
{
    const auto& requests = life["requests"];
    for (std::size_t i = 0; i < requests.size() && i < scenario.requests.size(); ++i) {
        if (!requests[i].contains(kUncheckedKey)) continue;
        const auto& unchecked = requests[i][kUncheckedKey];
        sim::port::ClientRequest& request = scenario.requests[i].request;
        if (unchecked.contains("path")) request.pathId = unchecked["path"].get<UCHAR>();
        if (unchecked.contains("target")) request.targetId = unchecked["target"].get<UCHAR>();
        if (unchecked.contains("lun")) request.lun = unchecked["lun"].get<UCHAR>();
        if (unchecked.contains("cdbLength")) request.cdbLength = unchecked["cdbLength"].get<UCHAR>();
    }
}

// FNV-1a: the same input gets the same checks in every process.
std::uint32_t inputHash(std::span<const std::uint8_t> input)
{
    std::uint32_t hash = 2166136261u;
    for (std::uint8_t byte : input) hash = (hash ^ byte) * 16777619u;
    return hash;
}

bool hasCdRom(const nlohmann::json& life)
{
    for (const auto& board : life["adapters"]) {
        for (const auto& device : board["devices"]) {
            if (device["type"] == "cdrom") return true;
        }
    }
    return false;
}

}  // namespace

LifeRunner::LifeRunner(voksim::Family family, voksim::Build build, const std::filesystem::path& imageDirectory)
    : family_(family),
      build_(build),
      driver_(voksim::openDriver(family, build, imageDirectory)),
      work_(scratchRoot() / ("vok-life-" + std::to_string(getpid())))
{}

LifeRunner::~LifeRunner()
{
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
}

// One run of the life in fresh images: its report, or nothing when it cannot be run (then
// `refusal` holds a finding when voksim refused the life).
std::optional<voksim::Json> LifeRunner::report(const nlohmann::json& life, bool checkSchema,
                                               std::vector<Finding>& refusal)
{
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
    if (hasCdRom(life)) writeCdRomImage(work_);
    voksim::LoadedScenario loaded;
    try {
        const nlohmann::json readable = withoutUncheckedFields(life);
        if (checkSchema) {
            loaded = voksim::loadScenario(schema_, readable, work_, voksim::ImagePlaces{work_}, build_);
        } else {
            // The reader's own checks still hold every life to what voksim runs.
            loaded.scenario = voksim::readScenario(readable, work_, work_, build_);
            loaded.family = voksim::readFamily(loaded.scenario);
        }
    } catch (const voksim::ScenarioError& error) {
        // Every life must be a scenario voksim accepts, or it could not be replayed.
        refusal = {{"life-refused", std::string("voksim refuses the life: ") + error.what()}};
        return std::nullopt;
    }
    applyUncheckedFields(life, loaded.scenario);
    nlohmann::ordered_json report = voksim::runScenario(loaded.scenario, *loaded.family, *driver_, {}).report;
    // A request for an adapter that discovery did not find is never issued: such a life has
    // nothing of the driver's to judge.
    for (const auto& request : report["requests"]) {
        if (request.value("neverIssued", false)) return std::nullopt;
    }
    return report;
}

std::vector<Finding> LifeRunner::run(const nlohmann::json& life, bool costlyChecks)
{
    std::vector<Finding> findings;
    const std::optional<voksim::Json> withBursts = report(life, costlyChecks, findings);
    lastReport_ = withBursts;
    if (!withBursts) return findings;
    findings = lifeFindings(life, *withBursts);
    // On the 5380 board's signal-level bus, data bursts must leave the life exactly as the
    // per-byte handshake does.
    if (costlyChecks && family_ == voksim::Family::V520x) {
        struct PerByte {
            PerByte() { sim::scsi::ScsiBus::burstsByDefault(false); }
            ~PerByte() { sim::scsi::ScsiBus::burstsByDefault(true); }
        } perByte;
        std::vector<Finding> ignored;
        const std::optional<voksim::Json> handshakes = report(life, false, ignored);
        if (handshakes && handshakes->dump() != withBursts->dump()) {
            findings.push_back({"bursts-change-the-life",
                                "the report with data bursts differs from the one with every handshake byte by byte"});
        }
    }
    return findings;
}

std::vector<Finding> LifeRunner::runInput(std::span<const std::uint8_t> input)
{
    const bool costlyChecks = !sampleCostlyChecks_ || inputHash(input) % kCostlyCheckPeriod == 0;
    return run(decodeLife(family_, input), costlyChecks);
}

void printFindings(const std::string& what, const std::vector<Finding>& findings)
{
    if (findings.empty()) return;
    std::fprintf(stderr, "finding in %s:\n", what.c_str());
    for (const Finding& finding : findings)
        std::fprintf(stderr, "  %s: %s\n", finding.check.c_str(), finding.message.c_str());
}

}  // namespace vokfuzz
