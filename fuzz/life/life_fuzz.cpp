#include "life_fuzz.h"

#include "life_runner.h"

#include <cstdlib>
#include <memory>

namespace vokfuzz {

namespace {

// Set by libFuzzer's start-up hook below: while it fuzzes, the checks of our own tools are
// sampled (LifeRunner::sampleCostlyChecks). A plain replay (replay_main.cpp, the corpus
// tests) never calls the hook and checks every life in full.
bool fuzzing = false;

LifeRunner& runnerOf(voksim::Family family)
{
    // The schema and the driver are the same for every input: made once per process.
    static std::unique_ptr<LifeRunner> runner;
    if (!runner) {
        runner = std::make_unique<LifeRunner>(family, voksim::Build::Host, std::filesystem::path());
        if (fuzzing) runner->sampleCostlyChecks();
    }
    return *runner;
}

}  // namespace

int fuzzLife(voksim::Family family, const std::uint8_t* data, std::size_t size)
{
    std::vector<Finding> findings = runnerOf(family).runInput({data, size});
    if (!findings.empty()) {
        printFindings(std::string(voksim::familyDriverName(family)) + " (host build)", findings);
        std::abort();
    }
    return 0;
}

}  // namespace vokfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vokfuzz::fuzzing = true;
    return 0;
}

// Linked only into the driver fuzzers (nothing else calls fuzzLife).
//
// AddressSanitizer records the call stack of every allocation and release, for the report of
// a use after free; the lives allocate so often that this is a third of some lives' time.
// Every access is still checked: a report just names no allocating stack. To see it, replay
// the input with ASAN_OPTIONS=malloc_context_size=30 (the environment overrides this).
extern "C" const char* __asan_default_options() { return "malloc_context_size=0"; }
