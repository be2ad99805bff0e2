// voksim: runs the three miniports in the simulated machine.
//
//   voksim run                  boot the default system and run its workload
//   voksim run SCENARIO.json    run a scenario and write its report
//   voksim check SCENARIO...    read scenarios and report the first problem of each
//   voksim diff A.json B.json   compare two saved reports field by field
//   voksim show REPORT.json     a saved report as a table
//
// Exit codes: 0 success; 1 the run finished but did not succeed (a byte did not verify, a
// request never completed, a contract check fired; for diff: the reports differ); 2 bad usage,
// a scenario or a report refused (nothing written); 3 the run could not be carried out (an
// image that does not load, a file that cannot be written, a work folder that cannot be used,
// a host I/O error, a data or work folder in use); 128 + the signal when stopped by SIGINT
// (130), SIGTERM (143) or SIGHUP (129).
#include "data_folder.h"
#include "default_system.h"
#include "diff_command.h"
#include "driver_source.h"
#include "exit_codes.h"
#include "file_identity.h"
#include "folder_lock.h"
#include "image_places.h"
#include "interrupt_signal.h"
#include "junit_writer.h"
#include "option_suggestion.h"
#include "output_file.h"
#include "printable_text.h"
#include "runner.h"
#include "scenario_loader.h"
#include "show_command.h"
#include "sim/scsi/bus/scsi_bus.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

namespace {

using voksim::kExitCannotRun;
using voksim::kExitFailed;
using voksim::kExitRefused;

// Empty text means that --build was not given, which is kept apart from a choice of "image". Any
// other text but "host" gives Image; the option's own check lets only the two names through.
std::optional<voksim::Build> parseBuild(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    return text == "host" ? voksim::Build::Host : voksim::Build::Image;
}

// Messages go to standard error, so that a report or an output sent to standard output with "-" is
// not mixed with them.
void say(const std::string& file, const std::string& message)
{
    std::cerr << "voksim: " << voksim::printable(file) << ": " << message << "\n";
}

// The options are bound to these fields, so the values here are the defaults. An empty file name
// means that the option was not given, and "-" means standard output; for the report, both mean
// standard output.
struct RunArguments {
    std::string scenarioFile, build, reportFile, traceFile, traceLevel = "events", vcdFile, htmlFile, junitFile,
                                                            imageDirectory;
    std::string dataDirectory = "voksim-data";
    voksim::ImagePlaces images{"voksim-work"};
    bool perByteHandshakes = false;
    bool vcdBits = false;
    bool quiet = false;
};

// Every output is opened before the run, so that one that cannot be written is found before
// any time is spent. Each is written aside and put in place when complete, so that a run that
// is refused or fails leaves the earlier files of those names as they were.
struct Outputs {
    std::optional<voksim::OutputFile> report, junit;
    voksim::RunFiles files;

    static Outputs open(const RunArguments& a, bool withReport)
    {
        auto opened = [](const std::string& file) {
            return file == "-" ? voksim::OutputFile::standardOutput() : voksim::OutputFile(file);
        };
        Outputs outputs;
        // Left unset for standard output as well as for no --report; runScenarioCommand then
        // supplies standard output itself.
        if (withReport && !a.reportFile.empty() && a.reportFile != "-") outputs.report.emplace(a.reportFile);
        if (!a.traceFile.empty()) outputs.files.trace.emplace(opened(a.traceFile));
        // "events" and any other text give Events; the option's check admits just the three names.
        outputs.files.traceLevel = a.traceLevel == "signals"     ? sim::TraceLevel::Signals
                                   : a.traceLevel == "registers" ? sim::TraceLevel::Registers
                                                                 : sim::TraceLevel::Events;
        if (!a.vcdFile.empty()) outputs.files.vcd.emplace(opened(a.vcdFile));
        if (a.vcdBits) outputs.files.vcdVectors = sim::VcdVectors::Bits;
        if (!a.junitFile.empty()) outputs.junit.emplace(opened(a.junitFile));
        if (!a.htmlFile.empty()) outputs.files.html.emplace(opened(a.htmlFile));
        return outputs;
    }
};

// An output on the scenario's own file, two outputs on one file, or two on standard output
// would destroy what was asked for; the message names the two options. Files are compared by
// device and inode, so that another spelling or a hard link of one is found too.
std::optional<std::string> sharedOutputPath(const RunArguments& a, bool reportOnStandardOutput)
{
    // The order matters: the scenario comes first because the loop below leaves index 0 out of the
    // "-" test, and a message names the later of two options first.
    const std::pair<const char*, const std::string*> files[] = {
        {"the scenario", &a.scenarioFile}, {"--report", &a.reportFile},
        {"--trace", &a.traceFile},         {"--vcd", &a.vcdFile},
        {"--html", &a.htmlFile},           {"--junit", &a.junitFile}};
    // What already uses standard output before the options are looked at; null when the report
    // goes to a file.
    const char* onStandardOutput =
        reportOnStandardOutput ? (a.scenarioFile.empty() ? "the table" : "the report") : nullptr;
    for (std::size_t i = 0; i < std::size(files); ++i) {
        if (i > 0 && *files[i].second == "-") {
            // --report with "-" is the very report already noted above, so it does not clash with
            // itself. With the report in a file, "--trace - --vcd -" first notes --trace, then
            // returns "--vcd - and --trace both go to standard output".
            if (onStandardOutput && std::string(files[i].first) != "--report") {
                return std::string(files[i].first) + " - and " + onStandardOutput + " both go to standard output";
            }
            onStandardOutput = files[i].first;
            continue;
        }
        for (std::size_t j = i + 1; j < std::size(files); ++j) {
            // Options not given and those on standard output name no file; the latter were
            // compared above.
            if (files[i].second->empty() || files[j].second->empty() || *files[j].second == "-" ||
                *files[i].second == "-")
                continue;
            if (voksim::sameFile(*files[i].second, *files[j].second)) {
                return std::string(files[j].first) + " names the same file as " + files[i].first;
            }
        }
    }
    return std::nullopt;
}

// Loads the scenario, opens the outputs, takes the work folder, runs, and turns the outcome into
// an exit code. The order of the steps decides what a failure leaves behind: whatever is found
// wrong with the arguments, the scenario or the work folder comes up before any output is opened.
int runScenarioCommand(const voksim::ScenarioSchema& schema, const RunArguments& a)
{
    if (std::optional<std::string> shared = sharedOutputPath(a, a.reportFile.empty() || a.reportFile == "-")) {
        std::cerr << "voksim: " << voksim::printable(*shared) << "\n";
        return kExitRefused;
    }
    // Installed before anything is opened: a signal from here on lets the run put its outputs
    // in place or leave the earlier ones.
    voksim::InterruptSignal interrupt;
    // Declared outside the first try because the second one uses it. The two are separate so that
    // a scenario refused while loading returns before the work folder is looked at.
    voksim::LoadedScenario loaded;
    try {
        loaded = voksim::loadScenarioFile(schema, a.scenarioFile, a.images, parseBuild(a.build));
    } catch (const voksim::ScenarioError& error) {
        say(a.scenarioFile, error.what());
        return kExitRefused;
    }
    if (std::optional<std::string> unusable = voksim::unusableWorkFolder(a.images.workDirectory)) {
        say(a.scenarioFile, *unusable);
        return kExitCannotRun;
    }
    try {
        // Lives to the end of the try block, past the run that writes through it. Opened before
        // the driver and the work folder, so a bad output path stops the command before that
        // folder is created.
        Outputs outputs = Outputs::open(a, true);
        auto driver = voksim::openDriver(
            loaded.scenario.family, loaded.scenario.build,
            a.imageDirectory.empty() ? voksim::defaultImageDirectory() : std::filesystem::path(a.imageDirectory));
        std::filesystem::create_directories(a.images.workDirectory);
        // The folder must exist before it can be locked, and the lock is taken before the existing
        // images are listed. It is held to the end of this block, so it covers the whole run and
        // the writing of the report.
        voksim::FolderLock workLock(a.images.workDirectory, "work folder", "--work");
        for (const std::filesystem::path& image : voksim::existingImages(loaded.scenario)) {
            say(a.scenarioFile, "the image " + voksim::shortened(image.string(), voksim::kQuotedPathLimit) +
                                    " already existed; the run starts from what it holds");
        }
        for (const voksim::AdapterSpec& adapter : loaded.scenario.adapters) {
            for (const voksim::DeviceSpec& device : adapter.devices) {
                // Only a notice: the run goes on with the size of the image, not the one the
                // scenario asks for.
                if (std::optional<std::string> mismatch = voksim::diskImageSizeMismatch(device)) {
                    say(a.scenarioFile, device.path + ": " + *mismatch + "; the disk has the image's size");
                }
            }
        }
        voksim::ProgressLine progress(!a.quiet);
        voksim::OutputFile report = outputs.report ? std::move(*outputs.report) : voksim::OutputFile::standardOutput();
        // The report is written as it is made, never held whole, unless the JUnit output needs it.
        voksim::RunOptions options{&outputs.files, [&] { return interrupt.raised(); }, &progress, &report.stream(),
                                   outputs.junit.has_value()};
        // `options` holds the addresses of the output files, the progress line and the report's
        // stream, and its stop test refers to `interrupt`; all of them are declared earlier and
        // outlive this call.
        voksim::RunOutcome outcome = voksim::runScenario(loaded.scenario, *loaded.family, *driver, options);
        // Closed before the outcome is looked at, so that a run that was interrupted or stopped by
        // a host error still puts its partial report in place. The JUnit file below follows the
        // same rule.
        report.close();
        if (outputs.junit) {
            // Needs the report as a whole, which is why the last field of `options` is set when
            // --junit was given.
            voksim::writeJunit(outputs.junit->stream(), "voksim run", {voksim::junitCaseOfRun(outcome.report)});
            outputs.junit->close();
        }
        // The first of the tests that decide the exit code: a failed output comes before a host
        // error, that before an interrupt, and that before the verdict. So an interrupted run
        // whose trace could not be written ends with kExitCannotRun, through the handler below.
        if (!outcome.outputFailure.empty()) throw voksim::OutputError(outcome.outputFailure);
        if (!outcome.hostFailure.empty()) {
            say(a.scenarioFile, "the run stopped: " + outcome.hostFailure);
            return kExitCannotRun;
        }
        if (outcome.interrupted) {
            say(a.scenarioFile, "interrupted; the report holds what was done");
            return interrupt.exitCode();
        }
        // Only explains the result; the exit code still follows `clean` below. A scenario without
        // requests has nothing that was left unissued, so nothing is said.
        if (outcome.adaptersFound == 0 && !loaded.scenario.requests.empty()) {
            say(a.scenarioFile, "the driver found no adapter (DriverEntry returned " +
                                    voksim::hex(outcome.driverEntryStatus, 8) + "); the requests were never issued");
        }
        if (!outcome.clean)
            say(a.scenarioFile, "the run did not end cleanly (see \"violations\" and \"requests\" in the report)");
        return outcome.clean ? 0 : kExitFailed;
    } catch (const voksim::ScenarioError& error) {
        // This handler has to stand before the one for std::exception, from which ScenarioError
        // derives; otherwise a refused scenario would end with the code of a run that could not be
        // carried out.
        say(a.scenarioFile, error.what());
        return kExitRefused;
    } catch (const std::exception& error) {
        std::cerr << "voksim: " << voksim::printable(error.what()) << "\n";
        return kExitCannotRun;
    }
}

// Runs the built-in system on the images in the data folder. There is no report here, only a table
// on standard output, so the options that need a report are refused before anything is opened. Of
// the scenario command's steps it keeps the shared-file test, the interrupt flag and the early
// opening of outputs.
int runDefaultCommand(const RunArguments& a)
{
    if (!a.reportFile.empty() || !a.junitFile.empty()) {
        std::cerr << "voksim: --report and --junit are for a scenario run; the default system prints its table\n";
        return kExitRefused;
    }
    // The table takes standard output, so "--trace -" is refused here with a message that names
    // both.
    if (std::optional<std::string> shared = sharedOutputPath(a, true)) {
        std::cerr << "voksim: " << voksim::printable(*shared) << "\n";
        return kExitRefused;
    }
    voksim::InterruptSignal interrupt;
    try {
        Outputs outputs = Outputs::open(a, false);
        voksim::DataFolder data(a.dataDirectory);
        voksim::RunOptions options{&outputs.files, [&] { return interrupt.raised(); }};
        voksim::DefaultSystemResult result = voksim::runDefaultSystem(
            data, parseBuild(a.build).value_or(voksim::Build::Image),
            a.imageDirectory.empty() ? voksim::defaultImageDirectory() : std::filesystem::path(a.imageDirectory),
            options);
        // Standard output is buffered, so a full disk or a closed pipe may show only when it is
        // flushed. This is done before the result is looked at, so that a lost table is not
        // reported as success.
        if (!std::cout.flush())
            throw voksim::OutputError(std::string("cannot write standard output: ") + std::strerror(errno));
        if (result == voksim::DefaultSystemResult::Interrupted) return interrupt.exitCode();
        return result == voksim::DefaultSystemResult::Verified ? 0 : kExitFailed;
    } catch (const std::exception& error) {
        std::cerr << "voksim: " << voksim::printable(error.what()) << "\n";
        return kExitCannotRun;
    }
}

// Reads every file even after one fails, and returns the most serious result. With one file
// refused (2), one in order (0) and one that could not be read for another reason (3), the status
// goes 2, 2, 3.
int checkCommand(const voksim::ScenarioSchema& schema, const std::vector<std::string>& files,
                 const voksim::ImagePlaces& images, const std::string& junitFile)
{
    // Found once, as it is the same for all the files, but reported for each one that loads, so
    // that each JUnit case carries its own failure.
    const std::optional<std::string> unusable = voksim::unusableWorkFolder(images.workDirectory);
    // With the JUnit file on standard output, the lines for the files go to standard error, so
    // that standard output holds the XML alone.
    const bool junitOnStandardOutput = junitFile == "-";
    std::ostream& lines = junitOnStandardOutput ? std::cerr : std::cout;
    for (const std::string& file : files) {
        // Tested for all the files before the JUnit output is opened, since the XML would
        // otherwise take the place of a scenario.
        if (!junitFile.empty() && !junitOnStandardOutput && voksim::sameFile(file, junitFile)) {
            std::cerr << "voksim: --junit names the same file as the scenario " << voksim::printable(file) << "\n";
            return kExitRefused;
        }
    }
    std::optional<voksim::OutputFile> junit;
    try {
        if (junitOnStandardOutput)
            junit.emplace(voksim::OutputFile::standardOutput());
        else if (!junitFile.empty())
            junit.emplace(junitFile);
    } catch (const voksim::OutputError& error) {
        std::cerr << "voksim: " << voksim::printable(error.what()) << "\n";
        return kExitCannotRun;
    }
    int status = 0;
    std::vector<voksim::JunitCase> cases;
    for (const std::string& file : files) {
        voksim::JunitCase c{"voksim.check", file, 0, std::nullopt, ""};
        try {
            // The loaded scenario is dropped; what counts is whether loading throws. No build is
            // passed, as this command has no --build.
            voksim::loadScenarioFile(schema, file, images, std::nullopt);
            if (unusable) {
                say(file, *unusable);
                c.failure = *unusable;
                status = std::max(status, kExitCannotRun);
            } else {
                lines << voksim::printable(file) << ": ok\n";
            }
        } catch (const voksim::ScenarioError& error) {
            say(file, error.what());
            c.failure = error.what();
            status = std::max(status, kExitRefused);
        } catch (const std::exception& error) {
            say(file, error.what());
            c.failure = error.what();
            status = std::max(status, kExitCannotRun);
        }
        // Reached whether the file passed or failed, so there is one case per file, in the order
        // given.
        cases.push_back(std::move(c));
    }
    // Brings out a failed write now, so that the test of std::cout at the end sees it.
    std::cout.flush();
    if (junit) {
        try {
            voksim::writeJunit(junit->stream(), "voksim check", cases);
            junit->close();
        } catch (const voksim::OutputError& error) {
            std::cerr << "voksim: " << voksim::printable(error.what()) << "\n";
            return kExitCannotRun;
        }
    }
    // Lines that could not be written make the command fail even when every file was in order.
    return std::cout ? status : kExitCannotRun;
}

// Shared by run and check, so that both judge image paths by the same options. The options write
// into `images` while the arguments are parsed, so it must still exist then.
void addImagePlaceOptions(CLI::App& command, voksim::ImagePlaces& images)
{
    command.add_option("--work", images.workDirectory, "Folder for a scenario's disk and tape images (created)")
        ->capture_default_str();
    command.add_flag("--images-anywhere", images.anywhere,
                     "Allow disk and tape images outside the work folder (absolute paths, \"..\")");
}

// Names each argument that no command knows, with the option most likely meant; false when
// the arguments that were not expected are not options (a second scenario file, say).
bool refuseUnknownArguments(const CLI::App& app, int argc, char** argv)
{
    std::vector<std::string> known;
    // The empty filter asks for all subcommands, not just the one that was parsed. An option of
    // another command therefore counts as known: for "check --vcd x" nothing is printed here, and
    // the caller falls back on the parser's own message.
    for (const CLI::App* command : app.get_subcommands({})) {
        for (const CLI::Option* option : command->get_options()) {
            for (const std::string& name : option->get_lnames()) known.push_back("--" + name);
        }
    }
    bool refused = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Skips file names, short options such as -q and a bare "--"; only long options are
        // compared.
        if (argument.rfind("--", 0) != 0 || argument.size() == 2) continue;
        // The value is cut off so that the name alone is compared: "--reprt=a.json" is looked up
        // as "--reprt". Without "=" the whole argument is the name.
        const std::string name = argument.substr(0, argument.find('='));
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        std::cerr << "voksim: unknown option " << voksim::printable(name);
        if (std::optional<std::string> meant = voksim::closestOption(name, known))
            std::cerr << "; did you mean " << *meant << "?";
        std::cerr << " (voksim --help lists the options)\n";
        refused = true;
    }
    return refused;
}

}  // namespace

int main(int argc, char** argv)
{
    // A file-size limit then shows as a write error that voksim reports, not as a kill.
    std::signal(SIGXFSZ, SIG_IGN);

    CLI::App app{"voksim: runs the vok520x, VOK640X and vok7160 SCSI miniports in a simulated machine", "voksim"};
    // Exactly one command has to be given, so once parsing succeeds one of the four is set; the
    // dispatch at the end relies on it.
    app.require_subcommand(1);
    app.set_version_flag("--version", [] {
        return std::string("voksim ") + VOKSIM_VERSION + "\nimages: " + voksim::defaultImageDirectory().string();
    });
    app.footer(
        "Exit codes: 0 success (diff: equal), 1 run did not succeed (diff: different), 2 bad usage, scenario or report "
        "refused, "
        "3 run could not be carried out, 128+N stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).");

    // The options added below keep references to these fields, so the object has to live until
    // parsing is done.
    RunArguments a;
    CLI::App* run = app.add_subcommand("run", "Run a scenario, or the default system when none is given");
    run->add_option("scenario", a.scenarioFile, "Scenario file (JSON); none: the default system");
    run->add_option("--build", a.build, "Which build of the driver runs: image (the shipped .sys, default) or host")
        ->check(CLI::IsMember({"host", "image"}));
    run->add_option("--report", a.reportFile, "Write the report here instead of standard output");
    addImagePlaceOptions(*run, a.images);
    run->add_option("--data", a.dataDirectory, "Folder for the default system's images (created and kept)")
        ->capture_default_str();
    run->add_option(
        "--images", a.imageDirectory,
        "Folder holding vok520x.sys, VOK640X.sys and vok7160.sys (default: the one voksim --version names)");
    // Kept so that --trace-level can require it: a level without a trace file is refused by the
    // parser.
    CLI::Option* traceOption =
        run->add_option("--trace", a.traceFile,
                        "Write the run's events as JSON lines (requests, calls, phases, interrupts, resets, logs)");
    run->add_option("--trace-level", a.traceLevel,
                    "What --trace writes: events, registers (adds every register access) or signals (adds every bus "
                    "signal edge too)")
        ->check(CLI::IsMember({"events", "registers", "signals"}))
        ->capture_default_str()
        ->needs(traceOption);
    run->add_option(
        "--vcd", a.vcdFile,
        "Write the adapters' buses (signals or phases, resets, mailbox codes) and interrupt lines as a VCD waveform");
    run->add_option("--html", a.htmlFile,
                    "Write the run's timeline page (one self-contained HTML file; scenarios only)");
    run->add_flag(
           "--vcd-bits", a.vcdBits,
           "Write every multi-bit signal of --vcd (DATA, phases, mailbox codes) as single-bit wires NAME_0..NAME_n, "
           "for readers that take only single bits")
        ->needs(run->get_option("--vcd"));
    run->add_option("--junit", a.junitFile, "Write the run's verdict as JUnit XML, for CI (scenarios only)");
    run->add_flag(
        "--per-byte-handshakes", a.perByteHandshakes,
        "Run every REQ/ACK handshake of the 5380 board's bus as its own events, with no data bursts (slower; the "
        "report is the same)");

    run->add_flag("--quiet,-q", a.quiet, "No progress line on a terminal while a long scenario runs");

    CLI::App* check = app.add_subcommand("check", "Read scenarios and report the first problem of each");
    std::vector<std::string> checkFiles;
    // Separate from the places in `a`, because each command binds its own --work and
    // --images-anywhere.
    voksim::ImagePlaces checkImages{"voksim-work"};
    check->add_option("scenarios", checkFiles, "Scenario files")->required();
    addImagePlaceOptions(*check, checkImages);
    std::string checkJunit;
    check->add_option("--junit", checkJunit,
                      "Write one JUnit XML test case per scenario file, for CI (-: standard output, the per-file lines "
                      "then go to standard error)");

    voksim::DiffArguments diffArguments;
    CLI::App* diff = app.add_subcommand("diff", "Compare two saved reports field by field (exit 0 equal, 1 different)");
    diff->add_option("a", diffArguments.a, "The first report (JSON)")->required();
    diff->add_option("b", diffArguments.b, "The second report (JSON)")->required();
    diff->add_option(
            "--time-tolerance", diffArguments.timeTolerance,
            "How far measured times may differ and still count as equal: a time (500ns, 2us, 1ms) or a share (0.5%)")
        ->capture_default_str();
    diff->add_option("--ignore", diffArguments.ignored,
                     "Leave a report field out of the comparison (counters, debugLog, ...); repeatable");

    std::string showFile;
    CLI::App* show = app.add_subcommand("show", "Print a saved report as a table");
    show->add_option("report", showFile, "The report (JSON)")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError& error) {
        // ExtrasError is a kind of ParseError, so it is caught first. If an unknown option was
        // named above, that message is enough; otherwise the parser prints its own, and any code
        // but 0 becomes kExitRefused.
        return refuseUnknownArguments(app, argc, argv) ? kExitRefused : app.exit(error) == 0 ? 0 : kExitRefused;
    } catch (const CLI::ParseError& error) {
        // --help and --version arrive here as well, with code 0 after their text is printed. The
        // parser's other codes are its own, so they are all turned into kExitRefused to keep to
        // the codes this program documents.
        int code = app.exit(error);
        return code == 0 ? 0 : kExitRefused;
    }

    // A command converts to true when it was the one given. These two only read saved reports, so
    // they return before the simulator's settings and the scenario schema are needed.
    if (*diff) return voksim::diffCommand(diffArguments, std::cout, std::cerr);
    if (*show) return voksim::showCommand(showFile, std::cout, std::cerr);
    // The option turns bursts off, hence the negation. It is set here, before either form of run
    // starts.
    sim::scsi::ScsiBus::burstsByDefault(!a.perByteHandshakes);
    if (*run && a.scenarioFile.empty()) {
        // Refused instead of ignored, so that nobody waits for a page that the default system does
        // not draw.
        if (!a.htmlFile.empty()) {
            std::cerr << "voksim: --html draws the run of a scenario; give a scenario file\n";
            return kExitRefused;
        }
        return runDefaultCommand(a);
    }
    const voksim::ScenarioSchema schema;
    if (*check) return checkCommand(schema, checkFiles, checkImages, checkJunit);
    // Only run with a scenario file is left: the other commands and the default system have
    // returned by now.
    return runScenarioCommand(schema, a);
}
