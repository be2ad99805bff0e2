/*
 * Tallies in one pass over the corpus: each input is decoded, its requests are counted from the
 * decoded life, and only then is the life run, because whether data moved shows only in the
 * runner's report.
 */
#include "corpus_stats.h"

#include "corpus_files.h"
#include "life_decoder.h"

#include <cstdio>
#include <map>
#include <string>

namespace vokfuzz {

namespace {

// A request without a function counts as "execute"; one given as a number goes under "other code",
// even 0x00.
std::string functionName(const nlohmann::json& request)
{
    const nlohmann::json function = request.value("function", nlohmann::json("execute"));
    if (function.is_string()) return function.get<std::string>();
    return "other code";
}

// One request with a nonzero count is enough; an outcome without the field counts as zero.
bool movedData(const voksim::Json& report)
{
    for (const auto& outcome : report["requests"]) {
        if (outcome.value("bytesMoved", 0u) > 0) return true;
    }
    return false;
}

}  // namespace

bool printCorpusStats(LifeRunner& runner, const std::vector<std::filesystem::path>& inputs)
{
    // Ordered by key, so lives of 2, 5 and 2 requests print as 2: 2, then 5: 1.
    std::map<std::size_t, std::size_t> byCount;
    std::map<std::string, std::size_t> byFunction;
    std::size_t lives = 0, moving = 0, unchecked = 0, requests = 0;
    for (const std::filesystem::path& file : corpusFiles(inputs)) {
        std::optional<std::vector<std::uint8_t>> bytes = readInput(file);
        if (!bytes) {
            std::fprintf(stderr, "life_replay: cannot read %s\n", file.c_str());
            // Leaves before any printing, so the counts so far are lost.
            return false;
        }
        const nlohmann::json life = decodeLife(runner.family(), *bytes);
        ++lives;
        ++byCount[life["requests"].size()];
        for (const auto& request : life["requests"]) {
            ++requests;
            ++byFunction[functionName(request)];
            if (request.contains("unchecked")) ++unchecked;
        }
        runner.run(life);
        // A life without a report still counts in the total, but not as moving data.
        if (runner.lastReport() && movedData(*runner.lastReport())) ++moving;
    }
    std::printf("lives: %zu, requests: %zu, lives that moved data: %zu\n", lives, requests, moving);
    std::printf("lives by number of requests:\n");
    for (const auto& [count, number] : byCount) std::printf("  %2zu: %zu\n", count, number);
    std::printf("requests by SRB function:\n");
    for (const auto& [function, number] : byFunction) std::printf("  %-12s %zu\n", function.c_str(), number);
    std::printf("  (of the execute requests, %zu with an SRB the scenario form refuses)\n", unchecked);
    return true;
}

}  // namespace vokfuzz
