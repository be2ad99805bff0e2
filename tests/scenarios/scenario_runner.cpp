// Runs one scenario through voksim for CTest and judges the outcome.
//
//   scenario_runner run    --voksim EXE --source DIR --scenario scenarios/<group>/<name>.json --work DIR
//   scenario_runner broken --voksim EXE --source DIR --scenario scenarios/broken/<name>.json --work DIR
//
// run: voksim runs the scenario twice, in separate processes, once with the shipped image
// and once with the host build, each with a fresh work folder. Both must exit with the
// expected code (0, or the number in <name>.exit beside the scenario), both reports must be
// byte-identical but for their "build" field (the image and the host build behave the same),
// and the image report must equal the checked-in expectation <name>.report.json byte for
// byte. A third run, of the host build with --per-byte-handshakes, must give the host
// report exactly: data bursts on the signal-level bus change nothing a report shows. A fourth,
// of the host build with every trace writer on, must give it exactly too: tracing watches a
// run and never changes it. With VOKSIM_UPDATE_EXPECTED=1 in the environment the expectation
// is rewritten from the image report instead (the builds are still compared).
//
// broken: voksim must refuse the scenario: exit code 2, exactly the one line of
// <name>.expected-error on standard error, nothing on standard output, no report file and
// nothing in the work folder; `voksim check` must refuse it with the same line.
//
// Scenario paths are relative to the source folder, and voksim runs there, so that the
// messages it prints name the files as a user of the project would.
//
// The child runs with address-space randomisation off: where the simulator places its
// device windows must not depend on where the kernel happened to put the heap.
#include <sys/personality.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kRefusedByVoksim = 2;
constexpr std::size_t kContextLines = 3;

struct Options {
    std::string mode;
    fs::path voksim, source, scenario, work;
    fs::path sibling(const char* extension) const  // <name><extension> beside the scenario
    {
        return scenario.parent_path() / (scenario.stem().string() + extension);
    }
};

std::optional<Options> parseOptions(int argc, char** argv)
{
    if (argc < 2 || (argc - 2) % 2 != 0) return std::nullopt;
    Options o;
    o.mode = argv[1];
    if (o.mode != "run" && o.mode != "broken") return std::nullopt;
    std::map<std::string, fs::path*> keys = {
        {"--voksim", &o.voksim}, {"--source", &o.source}, {"--scenario", &o.scenario}, {"--work", &o.work}};
    for (int i = 2; i + 1 < argc; i += 2) {
        auto it = keys.find(argv[i]);
        if (it == keys.end()) return std::nullopt;
        *it->second = argv[i + 1];
    }
    if (o.voksim.empty() || o.source.empty() || o.scenario.empty() || o.work.empty()) return std::nullopt;
    // voksim runs in the source folder; every path the runner itself uses is absolute.
    o.voksim = fs::absolute(o.voksim);
    o.source = fs::absolute(o.source);
    o.work = fs::absolute(o.work);
    return o;
}

std::optional<std::string> readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary);
    return static_cast<bool>(out << text);
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs voksim in `directory` with stdout and stderr sent to files. Returns the exit code, or
// -1 when the child was killed by a signal (reported on stderr).
int runChild(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& directory,
             const fs::path& outFile, const fs::path& errFile)
{
    std::vector<char*> argv;
    std::string programText = program.string();
    argv.push_back(programText.data());
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        std::perror("scenario_runner: fork");
        return -1;
    }
    if (pid == 0) {
        personality(ADDR_NO_RANDOMIZE);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(directory.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) {
        std::perror("scenario_runner: waitpid");
        return -1;
    }
    if (WIFSIGNALED(status)) {
        std::cerr << "voksim was killed by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status)) << ")\n";
        return -1;
    }
    return WEXITSTATUS(status);
}

// Prints where two texts first differ, with a little context, and returns false; true when
// they are equal.
bool sameText(const std::string& expected, const std::string& actual, const std::string& expectedName,
              const std::string& actualName)
{
    if (expected == actual) return true;
    std::vector<std::string> a = splitLines(expected), b = splitLines(actual);
    std::size_t line = 0;
    while (line < a.size() && line < b.size() && a[line] == b[line]) ++line;
    std::cerr << "first difference at line " << line + 1 << ":\n";
    std::size_t from = line >= kContextLines ? line - kContextLines : 0;
    for (std::size_t i = from; i < line; ++i) std::cerr << "    " << a[i] << "\n";
    std::cerr << "  - " << (line < a.size() ? a[line] : "<end of file>") << "    (" << expectedName << ")\n";
    std::cerr << "  + " << (line < b.size() ? b[line] : "<end of file>") << "    (" << actualName << ")\n";
    if (a.size() != b.size()) {
        std::cerr << "(" << expectedName << ": " << a.size() << " lines, " << actualName << ": " << b.size()
                  << " lines)\n";
    }
    return false;
}

// The report with its "build" field stripped, for the comparison of the two builds.
std::string withoutBuild(const std::string& report)
{
    std::string text = report;
    for (const char* line : {"\n  \"build\": \"image\",\n", "\n  \"build\": \"host\",\n"}) {
        std::size_t at = text.find(line);
        if (at != std::string::npos) {
            text.replace(at, std::strlen(line), "\n  \"build\": \"-\",\n");
            break;
        }
    }
    return text;
}

void showStderr(const fs::path& file, const char* what)
{
    std::string text = readFile(file).value_or("");
    if (!text.empty()) std::cerr << "voksim (" << what << ") said: " << text << (text.back() == '\n' ? "" : "\n");
}

bool freshFolder(const fs::path& folder)
{
    std::error_code error;
    fs::remove_all(folder, error);
    if (!fs::create_directories(folder, error) && error) {
        std::cerr << "cannot create " << folder << ": " << error.message() << "\n";
        return false;
    }
    return true;
}

// One voksim run of the scenario with the given build and extra options; the report goes to
// <work>/<label>.report.json, where the label is the build and `variant` (when given).
std::optional<std::string> runBuild(const Options& o, const std::string& build, int exitCode, bool& ok,
                                    const std::string& variant = "", const std::vector<std::string>& extra = {})
{
    const std::string label = variant.empty() ? build : build + variant;
    const fs::path report = o.work / (label + ".report.json");
    const fs::path out = o.work / (label + ".stdout"), err = o.work / (label + ".stderr");
    std::vector<std::string> arguments = {
        "run",      o.scenario.string(), "--build", build, "--work", (o.work / (label + "-work")).string(),
        "--report", report.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    int code = runChild(o.voksim, arguments, o.source, out, err);
    if (code != exitCode) {
        std::cerr << "voksim --build " << build << " " << variant << " exited with " << code << ", expected "
                  << exitCode << "\n";
        showStderr(err, label.c_str());
        ok = false;
    }
    std::optional<std::string> text = readFile(report);
    if (!text) {
        std::cerr << "voksim --build " << build << " " << variant << " wrote no report (" << report.string() << ")\n";
        ok = false;
    }
    return text;
}

// The exit code a scenario's runs must end with: 0, or the number in <name>.exit.
std::optional<int> expectedExitCode(const Options& o)
{
    std::optional<std::string> text = readFile(o.source / o.sibling(".exit"));
    if (!text) return 0;
    std::istringstream in(*text);
    int code = 0;
    if (!(in >> code)) {
        std::cerr << o.sibling(".exit").string() << " does not hold an exit code\n";
        return std::nullopt;
    }
    return code;
}

int runScenario(const Options& o)
{
    if (!freshFolder(o.work)) return kExitFailed;
    std::optional<int> exitCode = expectedExitCode(o);
    if (!exitCode) return kExitFailed;
    bool ok = true;
    std::optional<std::string> image = runBuild(o, "image", *exitCode, ok);
    std::optional<std::string> host = runBuild(o, "host", *exitCode, ok);
    std::optional<std::string> perByte =
        runBuild(o, "host", *exitCode, ok, "--per-byte-handshakes", {"--per-byte-handshakes"});
    // Every trace writer at once, so that every kind of event is wanted; the files themselves
    // are not judged here, only that watching the run left it the same run.
    const std::vector<std::string> traced = {"--trace", (o.work / "traced.jsonl").string(),
                                             "--vcd",   (o.work / "traced.vcd").string(),
                                             "--html",  (o.work / "traced.html").string()};
    std::optional<std::string> tracedHost = runBuild(o, "host", *exitCode, ok, "-traced", traced);
    if (!image || !host || !perByte || !tracedHost) return kExitFailed;

    if (!sameText(*host, *perByte, "host build", "host build with --per-byte-handshakes")) {
        std::cerr << "data bursts changed the report: " << (o.work / "host.report.json").string() << " vs "
                  << (o.work / "host--per-byte-handshakes.report.json").string() << "\n";
        ok = false;
    }
    if (!sameText(*host, *tracedHost, "host build", "host build traced")) {
        std::cerr << "tracing changed the report: " << (o.work / "host.report.json").string() << " vs "
                  << (o.work / "host-traced.report.json").string() << "\n";
        ok = false;
    }

    if (!sameText(withoutBuild(*image), withoutBuild(*host), "image build", "host build")) {
        std::cerr << "the image and the host build disagree: " << (o.work / "image.report.json").string() << " vs "
                  << (o.work / "host.report.json").string() << "\n";
        ok = false;
    }

    const char* update = std::getenv("VOKSIM_UPDATE_EXPECTED");
    const fs::path expectedName = o.sibling(".report.json");
    const fs::path expectedFile = o.source / expectedName;
    if (update != nullptr && std::string(update) == "1") {
        if (!writeFile(expectedFile, *image)) {
            std::cerr << "cannot write " << expectedFile.string() << "\n";
            return kExitFailed;
        }
        std::cerr << "updated " << expectedName.string() << "\n";
        return ok ? 0 : kExitFailed;
    }

    std::optional<std::string> expected = readFile(expectedFile);
    if (!expected) {
        std::cerr << "no expected report " << expectedName.string() << " (review "
                  << (o.work / "image.report.json").string() << ", then rerun with VOKSIM_UPDATE_EXPECTED=1)\n";
        return kExitFailed;
    }
    if (!sameText(*expected, *image, expectedName.string(), "this run")) {
        std::cerr << "the report differs from the expectation; this run's report: "
                  << (o.work / "image.report.json").string() << "\n";
        ok = false;
    }
    return ok ? 0 : kExitFailed;
}

// One refusal: exit code 2, the expected line and nothing else, no output.
bool refusedAsExpected(const Options& o, const char* command, const std::vector<std::string>& arguments,
                       const std::string& expected, const std::string& expectedName)
{
    const fs::path out = o.work / (std::string(command) + ".stdout"), err = o.work / (std::string(command) + ".stderr");
    int code = runChild(o.voksim, arguments, o.source, out, err);
    bool ok = true;
    if (code != kRefusedByVoksim) {
        std::cerr << "voksim " << command << " exited with " << code << ", expected " << kRefusedByVoksim
                  << " (scenario refused)\n";
        ok = false;
    }
    std::string said = readFile(err).value_or("");
    if (!sameText(expected, said, expectedName, std::string("voksim ") + command + "'s standard error")) ok = false;
    if (!readFile(out).value_or("").empty()) {
        std::cerr << "voksim " << command << " wrote to standard output\n";
        ok = false;
    }
    return ok;
}

int runBroken(const Options& o)
{
    if (!freshFolder(o.work)) return kExitFailed;
    const fs::path expectedName = o.sibling(".expected-error");
    std::optional<std::string> expected = readFile(o.source / expectedName);
    if (!expected) {
        std::cerr << "cannot read " << expectedName.string() << "\n";
        return kExitFailed;
    }
    const fs::path report = o.work / "report.json";
    const fs::path work = o.work / "work";
    bool ok =
        refusedAsExpected(o, "run", {"run", o.scenario.string(), "--work", work.string(), "--report", report.string()},
                          *expected, expectedName.string());
    ok = refusedAsExpected(o, "check", {"check", o.scenario.string(), "--work", work.string()}, *expected,
                           expectedName.string()) &&
         ok;
    if (fs::exists(report)) {
        std::cerr << "voksim wrote a report for a refused scenario\n";
        ok = false;
    }
    std::error_code error;
    if (fs::exists(work) && !fs::is_empty(work, error)) {
        std::cerr << "voksim left files in the work folder of a refused scenario: " << work.string() << "\n";
        ok = false;
    }
    return ok ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::cerr << "usage: scenario_runner run|broken --voksim EXE --source DIR --scenario FILE --work DIR\n";
        return kExitUsage;
    }
    return options->mode == "run" ? runScenario(*options) : runBroken(*options);
}
