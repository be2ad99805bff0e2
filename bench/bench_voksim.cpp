// voksim's peak memory against the number of requests: one vok7160 disk given N one-block
// READ(6)s, issued 10 ms apart (a steady stream, a few in flight at a time), the run and its
// report written to a file as voksim does it. The scenario is made here rather than read
// from a file, because a scenario file holds at most 10,000 requests. Prints the process's
// peak resident memory; scripts/bench.sh runs it for 10^3 to 10^6 requests.
#include "figure_line.h"
#include "output_file.h"
#include "runner.h"
#include "scenario_loader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr sim::SimTime kSpacing = 10 * sim::kMillisecond;

nlohmann::json oneRequestScenario()
{
    return nlohmann::json::parse(R"({
        "name": "many-small-requests", "description": "one-block reads, 10 ms apart", "driver": "vok7160", "build": "host",
        "runLimit": "1000000s",
        "adapters": [ { "slot": "0x1000", "jumper1": "0x03", "jumper2": "0xC7",
                        "devices": [ { "id": 0, "type": "disk", "image": "disk0.img", "capacityBlocks": 2048 } ] } ],
        "requests": [ { "target": 0, "cdb": "08 00 00 03 01 00", "flags": ["dataIn"], "length": 512 } ]
    })");
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t requests =
        argc == 3 && std::string(argv[1]) == "--requests" ? std::strtoull(argv[2], nullptr, 10) : 0;
    if (requests == 0) {
        std::fprintf(stderr, "usage: bench_voksim --requests N\n");
        return 2;
    }
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("bench_voksim." + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    const voksim::ScenarioSchema schema;
    voksim::LoadedScenario loaded =
        voksim::loadScenario(schema, oneRequestScenario(), work, {work / "images"}, std::nullopt);
    const voksim::RequestSpec first = loaded.scenario.requests.front();
    loaded.scenario.requests.clear();
    loaded.scenario.requests.reserve(requests);
    for (std::size_t i = 0; i < requests; ++i) {
        voksim::RequestSpec request = first;
        request.issue = voksim::IssueKind::At;
        request.at = static_cast<sim::SimTime>(i) * kSpacing;
        loaded.scenario.requests.push_back(std::move(request));
    }
    auto driver = voksim::openDriver(loaded.scenario.family, loaded.scenario.build, voksim::defaultImageDirectory());
    voksim::OutputFile report(work / "report.json");
    voksim::RunOptions options{nullptr, nullptr, nullptr, &report.stream(), false};
    const voksim::RunOutcome outcome = voksim::runScenario(loaded.scenario, *loaded.family, *driver, options);
    report.close();
    const std::uintmax_t reportBytes = std::filesystem::file_size(work / "report.json");
    std::filesystem::remove_all(work);
    if (!outcome.clean) {
        std::fprintf(stderr, "bench_voksim: the run did not end cleanly\n");
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const std::string name = "voksim peak, " + std::to_string(requests) + " small requests";
    std::printf("report: %.1f MB\n", static_cast<double>(reportBytes) / 1e6);
    bench::printFigure(name.c_str(), static_cast<double>(usage.ru_maxrss) / 1024.0, "MB", "aim: at most", 64);
    return 0;
}
