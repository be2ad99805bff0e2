// The order in which a run hands the scenario's requests to the port driver: those issued at
// the start in scenario order, then the timed ones by time (in scenario order at equal times),
// each followed at once by the requests issued while it is outstanding, and theirs. The reader
// checks an abort against it; the runner issues by it.
#pragma once

#include "scenario.h"

#include <cstddef>
#include <vector>

namespace voksim {

std::vector<std::size_t> issueOrder(const std::vector<RequestSpec>& requests);

}  // namespace voksim
