// Running voksim and other programs from a test, and reading what they wrote. Files a test
// keeps for people (pages, screenshots, waveforms) go below artefacts() in the build folder.
#pragma once

#include <filesystem>
#include <string>

namespace runoutputs {

std::filesystem::path artefacts();
std::string readFile(const std::filesystem::path& file);
// Runs a shell command; returns its standard output, and its exit status through `status`.
std::string runCommand(const std::string& command, int& status);
std::string shellQuoted(const std::filesystem::path& path);
// `voksim run` of a checked-in scenario (scenarios/<driver>/<name>.json) with these extra
// arguments, in a fresh work folder of its own; returns what it printed on both streams.
std::string runVoksim(const std::string& scenario, const std::filesystem::path& folder, const std::string& arguments,
                      int& status);

}  // namespace runoutputs
