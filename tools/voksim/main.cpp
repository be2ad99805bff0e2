// voksim: runs the three miniports in the simulated machine.
//
//   voksim run                  boot the default system and run its workload
//   voksim run SCENARIO.json    run a scenario and write its report
//   voksim check SCENARIO...    read scenarios and report the first problem of each
//
// Exit codes: 0 success; 1 the run finished but did not succeed (a byte did not verify, a
// request never completed, a contract check fired); 2 bad usage or a scenario refused
// (nothing written); 3 the run could not be carried out (an image that does not load, a file
// that cannot be written, a host I/O error, a data folder in use); 130 interrupted (Ctrl-C).
#include "data_folder.h"
#include "default_system.h"
#include "driver_source.h"
#include "interrupt_signal.h"
#include "output_file.h"
#include "printable_text.h"
#include "runner.h"
#include "scenario_loader.h"
#include "sim/scsi/bus/scsi_bus.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iomanip>
#include <iostream>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitRefused = 2;
constexpr int kExitCannotRun = 3;

std::optional<voksim::Build> parseBuild(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    return text == "host" ? voksim::Build::Host : voksim::Build::Image;
}

void say(const std::string& file, const std::string& message)
{
    std::cerr << "voksim: " << voksim::printable(file) << ": " << message << "\n";
}

struct RunArguments {
    std::string scenarioFile, build, reportFile, traceFile, traceLevel = "events", vcdFile, htmlFile, imageDirectory;
    std::string dataDirectory = "voksim-data";
    voksim::ImagePlaces images{"voksim-work"};
    bool perByteHandshakes = false;
};

// Every output is opened before the run, so that one that cannot be written is found before
// any time is spent; on failure the ones this call created are removed again.
struct Outputs {
    std::optional<voksim::OutputFile> report;
    voksim::RunFiles files;

    static Outputs open(const RunArguments& a, bool withReport)
    {
        Outputs outputs;
        try {
            if (withReport && !a.reportFile.empty() && a.reportFile != "-") outputs.report.emplace(a.reportFile);
            if (!a.traceFile.empty()) outputs.files.trace.emplace(a.traceFile);
            outputs.files.traceLevel = a.traceLevel == "signals"     ? sim::TraceLevel::Signals
                                       : a.traceLevel == "registers" ? sim::TraceLevel::Registers
                                                                     : sim::TraceLevel::Events;
            if (!a.vcdFile.empty()) outputs.files.vcd.emplace(a.vcdFile);
            if (!a.htmlFile.empty()) outputs.files.html.emplace(a.htmlFile);
        } catch (const voksim::OutputError&) {
            outputs.removeCreated();
            throw;
        }
        return outputs;
    }

    void removeCreated()
    {
        for (std::optional<voksim::OutputFile>* file : {&report, &files.trace, &files.vcd, &files.html}) {
            if (*file && (*file)->created()) {
                std::error_code ignored;
                std::filesystem::remove((*file)->name(), ignored);
            }
        }
    }
};

// An output on the scenario's own file, or two outputs on one file, would destroy what was
// asked for; the message names the two options.
std::optional<std::string> sharedOutputPath(const RunArguments& a)
{
    const std::pair<const char*, const std::string*> files[] = {
        {"the scenario", &a.scenarioFile}, {"--report", &a.reportFile}, {"--trace", &a.traceFile}, {"--vcd", &a.vcdFile},
        {"--html", &a.htmlFile}};
    for (std::size_t i = 0; i < std::size(files); ++i) {
        for (std::size_t j = i + 1; j < std::size(files); ++j) {
            if (files[i].second->empty() || files[j].second->empty() || *files[j].second == "-") continue;
            std::error_code ignored;
            if (std::filesystem::weakly_canonical(*files[i].second, ignored) == std::filesystem::weakly_canonical(*files[j].second, ignored)) {
                return std::string(files[j].first) + " names the same file as " + files[i].first;
            }
        }
    }
    return std::nullopt;
}

int runScenarioCommand(const voksim::ScenarioSchema& schema, const RunArguments& a)
{
    if (std::optional<std::string> shared = sharedOutputPath(a)) {
        std::cerr << "voksim: " << voksim::printable(*shared) << "\n";
        return kExitRefused;
    }
    voksim::LoadedScenario loaded;
    try {
        loaded = voksim::loadScenarioFile(schema, a.scenarioFile, a.images, parseBuild(a.build));
    } catch (const voksim::ScenarioError& error) {
        say(a.scenarioFile, error.what());
        return kExitRefused;
    }
    try {
        Outputs outputs = Outputs::open(a, true);
        std::filesystem::create_directories(a.images.workDirectory);
        auto driver = voksim::openDriver(loaded.scenario.family, loaded.scenario.build,
                                         a.imageDirectory.empty() ? voksim::defaultImageDirectory() : std::filesystem::path(a.imageDirectory));
        voksim::InterruptSignal interrupt;
        voksim::RunOptions options{&outputs.files, [&] { return interrupt.raised(); }};
        voksim::RunOutcome outcome = voksim::runScenario(loaded.scenario, *loaded.family, *driver, options);
        voksim::OutputFile report = outputs.report ? std::move(*outputs.report) : voksim::OutputFile::standardOutput();
        // Streamed as it is serialised: a report of many requests is never held as one string.
        report.stream() << std::setw(2) << outcome.report << "\n";
        report.close();
        if (!outcome.outputFailure.empty()) throw voksim::OutputError(outcome.outputFailure);
        if (!outcome.hostFailure.empty()) {
            say(a.scenarioFile, "the run stopped: " + outcome.hostFailure);
            return kExitCannotRun;
        }
        if (outcome.interrupted) {
            say(a.scenarioFile, "interrupted; the report holds what was done");
            return voksim::kExitInterrupted;
        }
        if (!outcome.clean) say(a.scenarioFile, "the run did not end cleanly (see \"violations\" and \"requests\" in the report)");
        return outcome.clean ? 0 : kExitFailed;
    } catch (const voksim::ScenarioError& error) {
        say(a.scenarioFile, error.what());
        return kExitRefused;
    } catch (const std::exception& error) {
        std::cerr << "voksim: " << voksim::printable(error.what()) << "\n";
        return kExitCannotRun;
    }
}

int runDefaultCommand(const RunArguments& a)
{
    if (!a.reportFile.empty()) {
        std::cerr << "voksim: --report is for a scenario run; the default system prints its table\n";
        return kExitRefused;
    }
    if (std::optional<std::string> shared = sharedOutputPath(a)) {
        std::cerr << "voksim: " << voksim::printable(*shared) << "\n";
        return kExitRefused;
    }
    try {
        Outputs outputs = Outputs::open(a, false);
        voksim::DataFolder data(a.dataDirectory);
        voksim::InterruptSignal interrupt;
        voksim::RunOptions options{&outputs.files, [&] { return interrupt.raised(); }};
        voksim::DefaultSystemResult result =
            voksim::runDefaultSystem(data, parseBuild(a.build).value_or(voksim::Build::Image),
                                     a.imageDirectory.empty() ? voksim::defaultImageDirectory() : std::filesystem::path(a.imageDirectory),
                                     options);
        if (!std::cout.flush()) throw voksim::OutputError(std::string("cannot write standard output: ") + std::strerror(errno));
        if (result == voksim::DefaultSystemResult::Interrupted) return voksim::kExitInterrupted;
        return result == voksim::DefaultSystemResult::Verified ? 0 : kExitFailed;
    } catch (const std::exception& error) {
        std::cerr << "voksim: " << voksim::printable(error.what()) << "\n";
        return kExitCannotRun;
    }
}

int checkCommand(const voksim::ScenarioSchema& schema, const std::vector<std::string>& files, const voksim::ImagePlaces& images)
{
    int status = 0;
    for (const std::string& file : files) {
        try {
            voksim::loadScenarioFile(schema, file, images, std::nullopt);
            std::cout << voksim::printable(file) << ": ok\n";
        } catch (const voksim::ScenarioError& error) {
            say(file, error.what());
            status = kExitRefused;
        }
    }
    std::cout.flush();
    return std::cout ? status : kExitCannotRun;
}

void addImagePlaceOptions(CLI::App& command, voksim::ImagePlaces& images)
{
    command.add_option("--work", images.workDirectory, "Folder for a scenario's disk and tape images (created)")->capture_default_str();
    command.add_flag("--images-anywhere", images.anywhere, "Allow disk and tape images outside the work folder (absolute paths, \"..\")");
}

}  // namespace

int main(int argc, char** argv)
{
    // A file-size limit then shows as a write error that voksim reports, not as a kill.
    std::signal(SIGXFSZ, SIG_IGN);

    CLI::App app{"voksim: runs the vok520x, VOK640X and vok7160 SCSI miniports in a simulated machine"};
    app.require_subcommand(1);
    app.footer("Exit codes: 0 success, 1 run did not succeed, 2 bad usage or scenario refused, 3 run could not be carried out, "
               "130 interrupted.");

    RunArguments a;
    CLI::App* run = app.add_subcommand("run", "Run a scenario, or the default system when none is given");
    run->add_option("scenario", a.scenarioFile, "Scenario file (JSON); none: the default system");
    run->add_option("--build", a.build, "Which build of the driver runs: image (the shipped .sys, default) or host")
        ->check(CLI::IsMember({"host", "image"}));
    run->add_option("--report", a.reportFile, "Write the report here instead of standard output");
    addImagePlaceOptions(*run, a.images);
    run->add_option("--data", a.dataDirectory, "Folder for the default system's images (created and kept)")->capture_default_str();
    run->add_option("--images", a.imageDirectory, "Folder holding vok520x.sys, VOK640X.sys and vok7160.sys");
    CLI::Option* traceOption =
        run->add_option("--trace", a.traceFile, "Write the run's events as JSON lines (requests, calls, phases, interrupts, resets, logs)");
    run->add_option("--trace-level", a.traceLevel,
                    "What --trace writes: events, registers (adds every register access) or signals (adds every bus signal edge too)")
        ->check(CLI::IsMember({"events", "registers", "signals"}))
        ->capture_default_str()
        ->needs(traceOption);
    run->add_option("--vcd", a.vcdFile, "Write the adapters' buses (signals or phases, resets, mailbox codes) and interrupt lines as a VCD waveform");
    run->add_option("--html", a.htmlFile, "Write the run's timeline page (one self-contained HTML file; scenarios only)");
    run->add_flag("--per-byte-handshakes", a.perByteHandshakes,
                  "Run every REQ/ACK handshake of the 5380 board's bus as its own events, with no data bursts (slower; the "
                  "report is the same)");

    CLI::App* check = app.add_subcommand("check", "Read scenarios and report the first problem of each");
    std::vector<std::string> checkFiles;
    voksim::ImagePlaces checkImages{"voksim-work"};
    check->add_option("scenarios", checkFiles, "Scenario files")->required();
    addImagePlaceOptions(*check, checkImages);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int code = app.exit(error);
        return code == 0 ? 0 : kExitRefused;
    }

    sim::scsi::ScsiBus::burstsByDefault(!a.perByteHandshakes);
    if (*run && a.scenarioFile.empty()) {
        if (!a.htmlFile.empty()) {
            std::cerr << "voksim: --html draws the run of a scenario; give a scenario file\n";
            return kExitRefused;
        }
        return runDefaultCommand(a);
    }
    const voksim::ScenarioSchema schema;
    if (*check) return checkCommand(schema, checkFiles, checkImages);
    return runScenarioCommand(schema, a);
}
