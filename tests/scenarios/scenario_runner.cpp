// Runs one scenario through voksim for CTest and judges the outcome.
//
//   scenario_runner run    --voksim EXE --source DIR --scenario REL.json --work DIR
//                          [--expected REL.report.json] [--exit N]
//   scenario_runner broken --voksim EXE --source DIR --scenario REL.json --work DIR
//                          --expected-error REL.expected-error
//
// run: voksim runs the scenario twice, in separate processes, once with the shipped image
// and once with the host build, each with a fresh work folder. Both must exit with the
// expected code (0 unless --exit says otherwise), both reports must be byte-identical but
// for their "build" field (the image and the host build behave the same), and the image
// report must equal the checked-in expectation byte for byte. With VOKSIM_UPDATE_EXPECTED=1
// in the environment the expectation is rewritten from the image report instead (after the
// two builds have been compared).
//
// broken: voksim must refuse the scenario: exit code 2, exactly the expected one line on
// standard error, nothing on standard output and no report file.
//
// Scenario paths are given relative to the source folder, and voksim runs there, so that the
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
    fs::path voksim, source, scenario, work, expected, expectedError;
    int exitCode = 0;
};

std::optional<Options> parseOptions(int argc, char** argv)
{
    if (argc < 2) return std::nullopt;
    Options o;
    o.mode = argv[1];
    if (o.mode != "run" && o.mode != "broken") return std::nullopt;
    std::map<std::string, std::string> values;
    for (int i = 2; i + 1 < argc; i += 2) values[argv[i]] = argv[i + 1];
    if ((argc - 2) % 2 != 0) return std::nullopt;
    auto take = [&](const char* key, fs::path& into, bool required) {
        auto it = values.find(key);
        if (it == values.end()) return !required;
        into = it->second;
        values.erase(it);
        return true;
    };
    bool ok = take("--voksim", o.voksim, true) && take("--source", o.source, true) &&
              take("--scenario", o.scenario, true) && take("--work", o.work, true) &&
              take("--expected", o.expected, false) && take("--expected-error", o.expectedError, o.mode == "broken");
    if (auto it = values.find("--exit"); it != values.end()) {
        o.exitCode = std::atoi(it->second.c_str());
        values.erase(it);
    }
    if (!ok || !values.empty()) return std::nullopt;
    // voksim runs in the source folder; every path the runner itself uses is absolute.
    o.voksim = fs::absolute(o.voksim);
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
        std::cerr << "(" << expectedName << ": " << a.size() << " lines, " << actualName << ": " << b.size() << " lines)\n";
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

// One voksim run of the scenario with the given build; the report goes to <work>/<build>.report.json.
std::optional<std::string> runBuild(const Options& o, const std::string& build, bool& ok)
{
    const fs::path report = o.work / (build + ".report.json");
    const fs::path out = o.work / (build + ".stdout"), err = o.work / (build + ".stderr");
    int code = runChild(o.voksim,
                        {"run", o.scenario.string(), "--build", build, "--work", (o.work / (build + "-work")).string(),
                         "--report", report.string()},
                        o.source, out, err);
    if (code != o.exitCode) {
        std::cerr << "voksim --build " << build << " exited with " << code << ", expected " << o.exitCode << "\n";
        showStderr(err, build.c_str());
        ok = false;
    }
    std::optional<std::string> text = readFile(report);
    if (!text) {
        std::cerr << "voksim --build " << build << " wrote no report (" << report.string() << ")\n";
        ok = false;
    }
    return text;
}

int runScenario(const Options& o)
{
    if (!freshFolder(o.work)) return kExitFailed;
    bool ok = true;
    std::optional<std::string> image = runBuild(o, "image", ok);
    std::optional<std::string> host = runBuild(o, "host", ok);
    if (!image || !host) return kExitFailed;

    if (!sameText(withoutBuild(*image), withoutBuild(*host), "image build", "host build")) {
        std::cerr << "the image and the host build disagree: " << (o.work / "image.report.json").string() << " vs "
                  << (o.work / "host.report.json").string() << "\n";
        ok = false;
    }

    const char* update = std::getenv("VOKSIM_UPDATE_EXPECTED");
    const fs::path expectedFile = o.source / o.expected;
    if (update != nullptr && std::string(update) == "1") {
        if (!writeFile(expectedFile, *image)) {
            std::cerr << "cannot write " << expectedFile.string() << "\n";
            return kExitFailed;
        }
        std::cerr << "updated " << o.expected.string() << "\n";
        return ok ? 0 : kExitFailed;
    }

    std::optional<std::string> expected = readFile(expectedFile);
    if (!expected) {
        std::cerr << "no expected report " << o.expected.string() << " (review " << (o.work / "image.report.json").string()
                  << ", then rerun with VOKSIM_UPDATE_EXPECTED=1)\n";
        return kExitFailed;
    }
    if (!sameText(*expected, *image, o.expected.string(), "this run")) {
        std::cerr << "the report differs from the expectation; this run's report: "
                  << (o.work / "image.report.json").string() << "\n";
        ok = false;
    }
    return ok ? 0 : kExitFailed;
}

int runBroken(const Options& o)
{
    if (!freshFolder(o.work)) return kExitFailed;
    std::optional<std::string> expected = readFile(o.source / o.expectedError);
    if (!expected) {
        std::cerr << "cannot read " << o.expectedError.string() << "\n";
        return kExitFailed;
    }
    const fs::path report = o.work / "report.json";
    const fs::path out = o.work / "stdout", err = o.work / "stderr";
    int code = runChild(o.voksim,
                        {"run", o.scenario.string(), "--work", (o.work / "work").string(), "--report", report.string()},
                        o.source, out, err);
    bool ok = true;
    if (code != kRefusedByVoksim) {
        std::cerr << "voksim exited with " << code << ", expected " << kRefusedByVoksim << " (scenario refused)\n";
        ok = false;
    }
    std::string said = readFile(err).value_or("");
    if (!sameText(*expected, said, o.expectedError.string(), "voksim's standard error")) ok = false;
    if (!readFile(out).value_or("").empty()) {
        std::cerr << "voksim wrote to standard output\n";
        ok = false;
    }
    if (fs::exists(report)) {
        std::cerr << "voksim wrote a report for a refused scenario\n";
        ok = false;
    }
    return ok ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::cerr << "usage: scenario_runner run|broken --voksim EXE --source DIR --scenario FILE --work DIR "
                     "[--expected FILE] [--exit N] [--expected-error FILE]\n";
        return kExitUsage;
    }
    if (options->mode == "run" && options->expected.empty()) {
        std::cerr << "scenario_runner run needs --expected\n";
        return kExitUsage;
    }
    return options->mode == "run" ? runScenario(*options) : runBroken(*options);
}
