#include "issue_order.h"

#include <algorithm>
#include <tuple>

namespace voksim {

namespace {

// The requests issued while each request is outstanding, in scenario order: found once, so
// that a plan of many requests takes time in proportion to their number.
std::vector<std::vector<std::size_t>> dependentsOf(const std::vector<RequestSpec>& requests)
{
    std::vector<std::vector<std::size_t>> dependents(requests.size());
    for (std::size_t j = 0; j < requests.size(); ++j) {
        if (requests[j].issue == IssueKind::WhileOutstanding && requests[j].whileOutstanding < j) {
            dependents[requests[j].whileOutstanding].push_back(j);
        }
    }
    return dependents;
}

void appendWithDependents(const std::vector<std::vector<std::size_t>>& dependents, std::size_t root, sim::SimTime at,
                          std::vector<IssueStep>& plan)
{
    plan.push_back({root, at});
    for (std::size_t j : dependents[root]) appendWithDependents(dependents, j, at, plan);
}

// The request a request issued while another is outstanding goes out with.
std::size_t rootOf(const std::vector<RequestSpec>& requests, std::size_t i)
{
    while (requests[i].issue == IssueKind::WhileOutstanding) i = requests[i].whileOutstanding;
    return i;
}

}  // namespace

std::vector<IssueStep> issuePlan(const std::vector<RequestSpec>& requests, sim::SimTime initialised)
{
    // When each request goes out, and what it sorts by among the timed ones: an "at" before
    // the end of initialisation goes out then, but keeps its order by "at".
    std::vector<sim::SimTime> time(requests.size(), initialised);
    std::vector<sim::SimTime> sortKey(requests.size(), initialised);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const RequestSpec& r = requests[i];
        if (r.issue == IssueKind::At) {
            time[i] = std::max(r.at, initialised);
            sortKey[i] = r.at;
        } else if (r.issue == IssueKind::After) {
            time[i] = (r.after ? time[rootOf(requests, *r.after)] : initialised) + r.at;
            sortKey[i] = time[i];
        }
    }
    const std::vector<std::vector<std::size_t>> dependents = dependentsOf(requests);
    std::vector<IssueStep> plan;
    std::vector<std::size_t> timed;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].issue == IssueKind::Start) appendWithDependents(dependents, i, initialised, plan);
        if (requests[i].issue == IssueKind::At || requests[i].issue == IssueKind::After) timed.push_back(i);
    }
    std::stable_sort(timed.begin(), timed.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(time[a], sortKey[a]) < std::tie(time[b], sortKey[b]);
    });
    for (std::size_t i : timed) appendWithDependents(dependents, i, time[i], plan);
    return plan;
}

std::vector<std::size_t> issueOrder(const std::vector<RequestSpec>& requests)
{
    std::vector<std::size_t> order;
    for (const IssueStep& step : issuePlan(requests, 0)) order.push_back(step.request);
    return order;
}

}  // namespace voksim
