// voksim: runs the three miniports in the simulated machine.
//
//   voksim run                  boot the default system and run its workload
//   voksim run SCENARIO.json    run a scenario and write its report
//   voksim check SCENARIO...    read scenarios and report the first problem of each
//
// Exit codes: 0 success; 1 the run finished but did not succeed (a byte did not verify, a
// request never completed, a contract check fired); 2 bad usage or a scenario refused
// (nothing written); 3 the run could not be carried out (an image that does not load, a file
// that cannot be written).
#include "default_system.h"
#include "driver_source.h"
#include "family.h"
#include "runner.h"
#include "scenario.h"

#include <CLI/CLI.hpp>

#include <fstream>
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

int runScenarioCommand(const std::string& file, const std::string& build, const std::string& reportFile,
                       const std::string& workDirectory, const std::string& imageDirectory, const voksim::RunOptions& options)
{
    voksim::Scenario scenario;
    std::unique_ptr<voksim::FamilySystem> family;
    try {
        scenario = voksim::readScenarioFile(file, workDirectory, parseBuild(build));
        family = voksim::readFamily(scenario);
    } catch (const voksim::ScenarioError& error) {
        std::cerr << "voksim: " << file << ": " << error.what() << "\n";
        return kExitRefused;
    }
    try {
        std::filesystem::create_directories(workDirectory);
        auto driver = voksim::openDriver(scenario.family, scenario.build,
                                         imageDirectory.empty() ? voksim::defaultImageDirectory() : std::filesystem::path(imageDirectory));
        voksim::RunOutcome outcome = voksim::runScenario(scenario, *family, *driver, options);
        std::string text = outcome.report.dump(2) + "\n";
        if (reportFile.empty() || reportFile == "-") {
            std::cout << text;
        } else {
            std::ofstream out(reportFile);
            if (!(out << text)) throw std::runtime_error("cannot write " + reportFile);
        }
        if (!outcome.clean) std::cerr << "voksim: " << file << ": the run did not end cleanly (see \"violations\" and \"requests\" in the report)\n";
        return outcome.clean ? 0 : kExitFailed;
    } catch (const voksim::ScenarioError& error) {
        std::cerr << "voksim: " << file << ": " << error.what() << "\n";
        return kExitRefused;
    } catch (const std::exception& error) {
        std::cerr << "voksim: " << error.what() << "\n";
        return kExitCannotRun;
    }
}

int checkCommand(const std::vector<std::string>& files)
{
    int status = 0;
    for (const std::string& file : files) {
        try {
            voksim::Scenario scenario = voksim::readScenarioFile(file, std::filesystem::temp_directory_path(), std::nullopt);
            voksim::readFamily(scenario);
            std::cout << file << ": ok\n";
        } catch (const voksim::ScenarioError& error) {
            std::cerr << "voksim: " << file << ": " << error.what() << "\n";
            status = kExitRefused;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"voksim: runs the vok520x, VOK640X and vok7160 SCSI miniports in a simulated machine"};
    app.require_subcommand(1);
    app.footer("Exit codes: 0 success, 1 run did not succeed, 2 bad usage or scenario refused, 3 run could not be carried out.");

    CLI::App* run = app.add_subcommand("run", "Run a scenario, or the default system when none is given");
    std::string scenarioFile, build, reportFile, workDirectory = "voksim-work", dataDirectory = "voksim-data", imageDirectory;
    std::string traceFile, traceLevel = "events", vcdFile, htmlFile;
    run->add_option("scenario", scenarioFile, "Scenario file (JSON); none: the default system")->check(CLI::ExistingFile);
    run->add_option("--build", build, "Which build of the driver runs: image (the shipped .sys, default) or host")
        ->check(CLI::IsMember({"host", "image"}));
    run->add_option("--report", reportFile, "Write the report here instead of standard output");
    run->add_option("--work", workDirectory, "Folder for a scenario's disk and tape images (created)")->capture_default_str();
    run->add_option("--data", dataDirectory, "Folder for the default system's images (created and kept)")->capture_default_str();
    run->add_option("--images", imageDirectory, "Folder holding vok520x.sys, VOK640X.sys and vok7160.sys");
    CLI::Option* traceOption =
        run->add_option("--trace", traceFile, "Write the run's events as JSON lines (requests, calls, phases, interrupts, resets, logs)");
    run->add_option("--trace-level", traceLevel, "What --trace writes: events, registers (adds every register access) or signals (adds every bus signal edge too)")
        ->check(CLI::IsMember({"events", "registers", "signals"}))
        ->capture_default_str()
        ->needs(traceOption);
    run->add_option("--vcd", vcdFile, "Write the adapters' buses (signals or phases, resets, mailbox codes) and interrupt lines as a VCD waveform");
    run->add_option("--html", htmlFile, "Write the run's timeline page (one self-contained HTML file; scenarios only)");

    CLI::App* check = app.add_subcommand("check", "Read scenarios and report the first problem of each");
    std::vector<std::string> checkFiles;
    check->add_option("scenarios", checkFiles, "Scenario files")->required()->check(CLI::ExistingFile);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int code = app.exit(error);
        return code == 0 ? 0 : kExitRefused;
    }

    voksim::RunOptions options;
    if (!traceFile.empty()) options.outputs.trace = traceFile;
    options.outputs.traceLevel = traceLevel == "signals"     ? sim::TraceLevel::Signals
                                 : traceLevel == "registers" ? sim::TraceLevel::Registers
                                                             : sim::TraceLevel::Events;
    if (!vcdFile.empty()) options.outputs.vcd = vcdFile;
    if (!htmlFile.empty()) {
        if (scenarioFile.empty()) {
            std::cerr << "voksim: --html draws the run of a scenario; give a scenario file\n";
            return kExitRefused;
        }
        options.outputs.html = htmlFile;
    }

    if (*check) return checkCommand(checkFiles);
    if (!scenarioFile.empty()) return runScenarioCommand(scenarioFile, build, reportFile, workDirectory, imageDirectory, options);
    try {
        return voksim::runDefaultSystem(dataDirectory, parseBuild(build).value_or(voksim::Build::Image),
                                        imageDirectory.empty() ? voksim::defaultImageDirectory() : std::filesystem::path(imageDirectory),
                                        options)
                   ? 0
                   : kExitFailed;
    } catch (const std::exception& error) {
        std::cerr << "voksim: " << error.what() << "\n";
        return kExitCannotRun;
    }
}
