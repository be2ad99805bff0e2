// The inputs named on a replay command line: files, and folders whose regular files are
// each one input, each folder's files in name order (as libFuzzer takes a corpus).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace vokfuzz {

inline std::vector<std::filesystem::path> corpusFiles(const std::vector<std::filesystem::path>& arguments)
{
    std::vector<std::filesystem::path> inputs;
    for (const std::filesystem::path& argument : arguments) {
        if (!std::filesystem::is_directory(argument)) {
            inputs.push_back(argument);
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(argument)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        inputs.insert(inputs.end(), files.begin(), files.end());
    }
    return inputs;
}

// The bytes of one input; none when the file cannot be read.
inline std::optional<std::vector<std::uint8_t>> readInput(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace vokfuzz
