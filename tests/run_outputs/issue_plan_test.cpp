// When a run issues each request: "at" counts from time 0, "after" from the end of
// initialisation or from another request's issue, and requests issued while another is
// outstanding follow it at once.
#include "issue_order.h"

#include <gtest/gtest.h>

namespace voksim {
namespace {

RequestSpec start() { return {}; }

RequestSpec at(sim::SimTime time)
{
    RequestSpec r;
    r.issue = IssueKind::At;
    r.at = time;
    return r;
}

RequestSpec after(std::optional<std::size_t> request, sim::SimTime delay)
{
    RequestSpec r;
    r.issue = IssueKind::After;
    r.after = request;
    r.at = delay;
    return r;
}

RequestSpec whileOutstanding(std::size_t request)
{
    RequestSpec r;
    r.issue = IssueKind::WhileOutstanding;
    r.whileOutstanding = request;
    return r;
}

std::vector<std::pair<std::size_t, sim::SimTime>> steps(const std::vector<IssueStep>& plan)
{
    std::vector<std::pair<std::size_t, sim::SimTime>> out;
    for (const IssueStep& s : plan) out.emplace_back(s.request, s.at);
    return out;
}

using Steps = std::vector<std::pair<std::size_t, sim::SimTime>>;

TEST(IssuePlan, AfterCountsFromInitialisationOrFromTheRequestItFollows)
{
    constexpr sim::SimTime kInitialised = 5000;
    const std::vector<RequestSpec> requests = {
        start(),  // 0: at the end of initialisation
        after(std::nullopt, 300),  // 1: 300 after it
        at(1000),  // 2: inside initialisation: at its end, but after the start requests
        after(1, 200),  // 3: 200 after request 1
        whileOutstanding(3),  // 4: with request 3
        at(5400),  // 5: between 1 and 3
        after(4, 50),  // 6: request 4 goes out with 3, so 50 after that
    };
    EXPECT_EQ(steps(issuePlan(requests, kInitialised)),
              (Steps{{0, 5000}, {2, 5000}, {1, 5300}, {5, 5400}, {3, 5500}, {4, 5500}, {6, 5550}}));
}

TEST(IssuePlan, TimesBeforeTheEndOfInitialisationKeepTheirOrder)
{
    const std::vector<RequestSpec> requests = {at(900), at(100), after(std::nullopt, 0), at(500)};
    EXPECT_EQ(steps(issuePlan(requests, 2000)), (Steps{{1, 2000}, {3, 2000}, {0, 2000}, {2, 2000}}))
        << "the \"at\" times keep their order by time; the one after initialisation follows them";
    EXPECT_EQ(issueOrder(requests), (std::vector<std::size_t>{2, 1, 3, 0})) << "with no initialisation time";
}

}  // namespace
}  // namespace voksim
