// The order in which a run hands the scenario's requests to the port driver, and when: those
// issued at the start in scenario order, then the timed ones by time (in scenario order at
// equal times), each followed at once by the requests issued while it is outstanding, and
// theirs. A time counts from 0 ("at": one that falls inside the initialisation means its end)
// or from the end of initialisation or another request's issue ("after" and its delay). The
// reader checks an abort against the order; the runner issues by the plan.
#pragma once

#include "scenario.h"

#include <cstddef>
#include <vector>

namespace voksim {

struct IssueStep {
    std::size_t request;
    sim::SimTime at;  // the clock is run to this time first
};

// `initialised`: when the drivers' initialisation ended.
std::vector<IssueStep> issuePlan(const std::vector<RequestSpec>& requests, sim::SimTime initialised);

// The plan's order when initialisation takes no time.
std::vector<std::size_t> issueOrder(const std::vector<RequestSpec>& requests);

}  // namespace voksim
