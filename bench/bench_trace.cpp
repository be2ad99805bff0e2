// What tracing costs: checked-in scenarios of the three drivers (host build) run without a
// trace and with a trace at each level. Prints the host time (best of a few runs), its ratio to
// the run without a trace, and the trace's size and events. The size line voksim prints for
// each traced run goes to standard error.
#include "runner.h"
#include "scenario_loader.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

constexpr int kRepeats = 3;

// With no trace, bytes and events keep their zeros, and main prints dashes in those columns.
struct Figures {
    double hostSeconds = 0;
    std::uintmax_t bytes = 0;
    std::size_t events = 0;
};

// An empty level means no trace: files then stays as constructed, and the size and event count are
// skipped.
Figures run(const voksim::ScenarioSchema& schema, const std::filesystem::path& file, const std::filesystem::path& work,
            std::optional<sim::TraceLevel> level)
{
    const std::filesystem::path trace = work / "trace.jsonl";
    Figures best;
    for (int i = 0; i < kRepeats; ++i) {
        // Each pass clears the images and the trace left by the one before, so no repeat starts
        // from another's output.
        std::filesystem::remove_all(work / "images");
        std::filesystem::remove(trace);
        voksim::LoadedScenario loaded = voksim::loadScenarioFile(schema, file, {work / "images"}, voksim::Build::Host);
        auto driver =
            voksim::openDriver(loaded.scenario.family, loaded.scenario.build, voksim::defaultImageDirectory());
        voksim::RunFiles files;
        if (level) {
            files.trace.emplace(trace);
            files.traceLevel = *level;
        }
        voksim::RunOptions options{&files, nullptr};
        // The clock starts only after the scenario is loaded and the driver opened, so that setup
        // stays out of the figure.
        const auto start = std::chrono::steady_clock::now();
        voksim::runScenario(loaded.scenario, *loaded.family, *driver, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // hostSeconds starts at 0, which no measured time can undercut, so the first pass has to
        // store its time unconditionally.
        if (i == 0 || seconds < best.hostSeconds) best.hostSeconds = seconds;
    }
    // These figures come from the last pass, whose trace is the one still on disk, while the time
    // may come from an earlier pass. An event is counted as one line of the file.
    if (level) {
        best.bytes = std::filesystem::file_size(trace);
        std::ifstream in(trace);
        std::string line;
        while (std::getline(in, line)) ++best.events;
    }
    return best;
}

}  // namespace

int main()
{
    const std::filesystem::path source = VOKSIM_SOURCE_DIR;
    // The process id in the name keeps benchmarks running at the same time out of each other's
    // files.
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("bench_trace." + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    const voksim::ScenarioSchema schema;
    std::printf("%-34s %-10s %10s %8s %11s %11s\n", "scenario", "trace", "host ms", "x none", "trace MB", "events");
    for (const char* name : {"vok520x/disconnect-read", "VOK640X/read-write-data", "vok7160/read-write-data"}) {
        const std::filesystem::path file = source / "scenarios" / (std::string(name) + ".json");
        // The untraced run comes first because every traced row below divides by its time: 40 ms
        // here and 60 ms with a trace print as 1.50.
        const Figures none = run(schema, file, work, std::nullopt);
        std::printf("%-34s %-10s %10.3f %8s %11s %11s\n", name, "none", none.hostSeconds * 1e3, "1.00", "-", "-");
        const std::pair<const char*, sim::TraceLevel> levels[] = {{"events", sim::TraceLevel::Events},
                                                                  {"registers", sim::TraceLevel::Registers},
                                                                  {"signals", sim::TraceLevel::Signals}};
        for (const auto& [label, level] : levels) {
            const Figures traced = run(schema, file, work, level);
            // Megabytes are decimal here, so a trace of 2,500,000 bytes prints as 2.500.
            std::printf("%-34s %-10s %10.3f %8.2f %11.3f %11zu\n", name, label, traced.hostSeconds * 1e3,
                        traced.hostSeconds / none.hostSeconds, static_cast<double>(traced.bytes) / 1e6, traced.events);
        }
    }
    std::filesystem::remove_all(work);
    return 0;
}
