/*
 * Runs one input through a fresh LifeRunner; findings are printed first, because the abort ends
 * the process, and a clean life returns 0.
 */
#include "life_fuzz.h"

#include "life_runner.h"

#include <cstdlib>

namespace vokfuzz {

int fuzzLife(voksim::Family family, const std::uint8_t* data, std::size_t size)
{
    LifeRunner runner(family, voksim::Build::Host, {});
    std::vector<Finding> findings = runner.runInput({data, size});
    if (!findings.empty()) {
        printFindings(std::string(voksim::familyDriverName(family)) + " (host build)", findings);
        std::abort();
    }
    return 0;
}

}  // namespace vokfuzz
