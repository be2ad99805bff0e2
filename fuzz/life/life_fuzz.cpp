#include "life_fuzz.h"

#include "life_runner.h"

#include <cstdlib>

namespace vokfuzz {

int fuzzLife(voksim::Family family, const std::uint8_t* data, std::size_t size)
{
    // The schema and the driver are the same for every input: made once per process.
    static LifeRunner runner(family, voksim::Build::Host, {});
    std::vector<Finding> findings = runner.runInput({data, size});
    if (!findings.empty()) {
        printFindings(std::string(voksim::familyDriverName(family)) + " (host build)", findings);
        std::abort();
    }
    return 0;
}

}  // namespace vokfuzz
