// What the lives of a corpus do: how many requests they issue, of which SRB functions, and
// how many moved data, so that a campaign's corpus shows whether its lives reach the work.
#pragma once

#include "life_runner.h"

#include <filesystem>
#include <vector>

namespace vokfuzz {

// Decodes and runs every input (files, or folders of them) and prints the counts; returns
// false when an input cannot be read.
bool printCorpusStats(LifeRunner& runner, const std::vector<std::filesystem::path>& inputs);

}  // namespace vokfuzz
