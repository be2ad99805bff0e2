/*
 * Runs shell commands through a pipe and collects what they print, and on top of that runs a
 * voksim scenario in an emptied folder with standard error merged into the same text.
 */
#include "voksim_runs.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace runoutputs {

namespace fs = std::filesystem;

fs::path artefacts() { return fs::path(RUN_OUTPUTS_BUILD_DIR) / "artefacts"; }

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string runCommand(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    // This is the wait status from pclose, so an exit code has to be taken out with WEXITSTATUS.
    // The -1 above means that no pipe was opened.
    status = pclose(pipe);
    return output;
}

std::string shellQuoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string runVoksim(const std::string& scenario, const fs::path& folder, const std::string& arguments, int& status)
{
    // Deletes whatever the folder held, so files of an earlier run cannot pass for new ones.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = fs::path(RUN_OUTPUTS_SOURCE_DIR) / "scenarios" / (scenario + ".json");
    return runCommand(shellQuoted(VOKSIM_PATH) + " run " + shellQuoted(file) + " --work " +
                          shellQuoted(folder / "work") + " " + arguments + " 2>&1",
                      status);
}

}  // namespace runoutputs
