// life_replay: the driver fuzzers' lives outside libFuzzer, on the shipped images (through
// the PE loader) or the host build, with the same checks.
//
//   life_replay run DRIVER INPUT...             every input (files, or folders of them)
//   life_replay random DRIVER --seed S --count N [--keep DIR]
//                                               N lives from inputs drawn with seed S; the
//                                               inputs of lives with findings go to DIR, and
//                                               DIR/running holds the input of the life that
//                                               runs (the one that crashed, after a crash)
//   life_replay scenario DRIVER INPUT -o FILE   the life of an input as a scenario file,
//                                               the reproducer `voksim run` replays
//   life_replay stats DRIVER INPUT...           what the lives of a corpus do: requests per
//                                               life, SRB functions, lives that moved data
//
// Exit codes: 0 no finding; 1 a life broke a check (each finding is printed); 2 bad usage
// or an input that cannot be read; 3 the driver cannot be loaded.
#include "corpus_files.h"
#include "corpus_stats.h"
#include "life_decoder.h"
#include "life_requests.h"
#include "life_runner.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

namespace {

constexpr int kExitFinding = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCannotLoad = 3;
constexpr std::size_t kLongestRandomInput = 600;

voksim::Family familyOf(const std::string& driver)
{
    if (driver == "vok520x") return voksim::Family::V520x;
    if (driver == "VOK640X") return voksim::Family::V640x;
    return voksim::Family::V7160;
}

struct Tally {
    std::size_t lives = 0;
    std::size_t broken = 0;

    // True when the life had findings.
    bool add(const std::string& what, const std::vector<vokfuzz::Finding>& findings)
    {
        ++lives;
        if (findings.empty()) return false;
        ++broken;
        vokfuzz::printFindings(what, findings);
        return true;
    }
    int finish(const std::string& what) const
    {
        std::printf("life_replay: %s: %zu lives, %zu with findings\n", what.c_str(), lives, broken);
        return broken == 0 ? 0 : kExitFinding;
    }
};

int replayInputs(vokfuzz::LifeRunner& runner, const std::vector<std::filesystem::path>& arguments,
                 const std::string& what)
{
    Tally tally;
    for (const std::filesystem::path& file : vokfuzz::corpusFiles(arguments)) {
        std::optional<std::vector<std::uint8_t>> bytes = vokfuzz::readInput(file);
        if (!bytes) {
            std::fprintf(stderr, "life_replay: cannot read %s\n", file.c_str());
            return kExitUsage;
        }
        tally.add(file.string(), runner.runInput(*bytes));
    }
    return tally.finish(what);
}

void writeInput(const std::filesystem::path& file, const std::vector<std::uint8_t>& input)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

int replayRandom(vokfuzz::LifeRunner& runner, std::uint32_t seed, std::size_t count, const std::string& keep,
                 const std::string& what)
{
    std::mt19937 random(seed);
    Tally tally;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> input(random() % (kLongestRandomInput + 1));
        for (std::uint8_t& byte : input) byte = static_cast<std::uint8_t>(random());
        std::string name = "seed" + std::to_string(seed) + "-life" + std::to_string(i);
        // Written before the life runs, so that a life that crashes leaves its input behind.
        std::filesystem::path running = std::filesystem::path(keep) / "running";
        if (!keep.empty()) writeInput(running, input);
        if (tally.add("random life " + name, runner.runInput(input)) && !keep.empty()) {
            std::filesystem::rename(running, std::filesystem::path(keep) / name);
        }
    }
    if (!keep.empty()) std::filesystem::remove(std::filesystem::path(keep) / "running");
    return tally.finish(what + ", seed " + std::to_string(seed));
}

int writeScenario(voksim::Family family, const std::filesystem::path& input, const std::string& output,
                  const std::string& name, const std::string& description)
{
    std::optional<std::vector<std::uint8_t>> bytes = vokfuzz::readInput(input);
    if (!bytes) {
        std::fprintf(stderr, "life_replay: cannot read %s\n", input.c_str());
        return kExitUsage;
    }
    nlohmann::json life = vokfuzz::decodeLife(family, *bytes);
    life.erase("build");  // voksim runs the shipped image unless told otherwise
    for (std::size_t i = 0; i < life["requests"].size(); ++i) {
        nlohmann::json& request = life["requests"][i];
        if (!request.contains(vokfuzz::kUncheckedKey)) continue;
        std::fprintf(
            stderr,
            "life_replay: request %zu sends an SRB a scenario cannot hold (%s); the scenario sends it as a class "
            "driver would, `life_replay run` replays it as the fuzzer did\n",
            i, request[vokfuzz::kUncheckedKey].dump().c_str());
        request.erase(vokfuzz::kUncheckedKey);
    }
    if (!name.empty()) life["name"] = name;
    if (!description.empty()) life["description"] = description;
    std::string text = life.dump(2) + "\n";
    if (output.empty() || output == "-") {
        std::cout << text;
        return 0;
    }
    std::ofstream out(output);
    if (!(out << text)) {
        std::fprintf(stderr, "life_replay: cannot write %s\n", output.c_str());
        return kExitUsage;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"life_replay: runs the driver fuzzers' lives on the shipped images or the host build"};
    app.require_subcommand(1);
    app.footer("Exit codes: 0 no finding, 1 findings, 2 bad usage or unreadable input, 3 driver cannot be loaded.");
    std::string driver, build = "image", imageDirectory, output, name, description, keep;
    std::vector<std::filesystem::path> inputs;
    std::uint32_t seed = 1;
    std::size_t count = 100;

    auto addDriver = [&](CLI::App* command) {
        command->add_option("driver", driver, "vok520x, VOK640X or vok7160")
            ->required()
            ->check(CLI::IsMember({"vok520x", "VOK640X", "vok7160"}));
    };
    auto addBuild = [&](CLI::App* command) {
        command->add_option("--build", build, "image (the shipped .sys, default) or host")
            ->check(CLI::IsMember({"host", "image"}));
        command->add_option("--images", imageDirectory, "Folder holding the .sys images");
    };
    CLI::App* run = app.add_subcommand("run", "Run every input (files, or folders of inputs)");
    addDriver(run);
    addBuild(run);
    run->add_option("inputs", inputs, "Inputs")->required()->check(CLI::ExistingPath);
    CLI::App* random = app.add_subcommand("random", "Run lives decoded from random inputs");
    addDriver(random);
    addBuild(random);
    random->add_option("--seed", seed, "Seed of the inputs")->capture_default_str();
    random->add_option("--count", count, "Number of lives")->capture_default_str();
    random->add_option("--keep", keep, "Folder for the inputs of lives with findings");
    CLI::App* scenario = app.add_subcommand("scenario", "Write the life of an input as a scenario file");
    addDriver(scenario);
    scenario->add_option("inputs", inputs, "The input")->required()->expected(1)->check(CLI::ExistingFile);
    scenario->add_option("-o,--output", output, "Scenario file to write (default: standard output)");
    scenario->add_option("--name", name, "The scenario's name");
    scenario->add_option("--description", description, "What a correct driver does in it");
    CLI::App* stats = app.add_subcommand("stats", "Count what the lives of a corpus do");
    addDriver(stats);
    addBuild(stats);
    stats->add_option("inputs", inputs, "Inputs")->required()->check(CLI::ExistingPath);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int code = app.exit(error);
        return code == 0 ? 0 : kExitUsage;
    }

    voksim::Family family = familyOf(driver);
    if (*scenario) return writeScenario(family, inputs.front(), output, name, description);

    voksim::Build which = build == "host" ? voksim::Build::Host : voksim::Build::Image;
    std::unique_ptr<vokfuzz::LifeRunner> runner;
    try {
        runner = std::make_unique<vokfuzz::LifeRunner>(
            family, which,
            imageDirectory.empty() ? voksim::defaultImageDirectory() : std::filesystem::path(imageDirectory));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "life_replay: %s\n", error.what());
        return kExitCannotLoad;
    }
    if (*stats) return vokfuzz::printCorpusStats(*runner, inputs) ? 0 : kExitUsage;
    std::string what = driver + " " + build;
    return *run ? replayInputs(*runner, inputs, what) : replayRandom(*runner, seed, count, keep, what);
}
