// Runs a fuzz target's entry point over the inputs named on the command line (files, or
// folders whose files are each one input), as libFuzzer does when given a corpus. Used where
// the target is built without the fuzzing engine, so that every build replays the corpus.
#include "corpus_files.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> arguments(argv + 1, argv + argc);
    std::vector<std::filesystem::path> inputs = vokfuzz::corpusFiles(arguments);
    for (const std::filesystem::path& file : inputs) {
        std::optional<std::vector<std::uint8_t>> bytes = vokfuzz::readInput(file);
        if (!bytes) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 2;
        }
        LLVMFuzzerTestOneInput(bytes->data(), bytes->size());
    }
    std::printf("replay: %zu inputs, no finding\n", inputs.size());
    return 0;
}
