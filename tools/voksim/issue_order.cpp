#include "issue_order.h"

#include <algorithm>

namespace voksim {

namespace {

void appendWithDependents(const std::vector<RequestSpec>& requests, std::size_t root, std::vector<std::size_t>& order)
{
    order.push_back(root);
    for (std::size_t j = root + 1; j < requests.size(); ++j) {
        if (requests[j].issue == IssueKind::WhileOutstanding && requests[j].whileOutstanding == root) {
            appendWithDependents(requests, j, order);
        }
    }
}

}  // namespace

std::vector<std::size_t> issueOrder(const std::vector<RequestSpec>& requests)
{
    std::vector<std::size_t> order;
    std::vector<std::size_t> timed;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].issue == IssueKind::Start) appendWithDependents(requests, i, order);
        if (requests[i].issue == IssueKind::At) timed.push_back(i);
    }
    std::stable_sort(timed.begin(), timed.end(), [&](std::size_t a, std::size_t b) { return requests[a].at < requests[b].at; });
    for (std::size_t i : timed) appendWithDependents(requests, i, order);
    return order;
}

}  // namespace voksim
