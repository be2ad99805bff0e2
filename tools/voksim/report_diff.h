// Two run reports compared field by field, as a person compares two runs: requests are matched
// by their id (not by where they stand in completion order), so one request that finished
// later shows as its own times and order, not as every request after it changed; measured
// times (issue, start, connections, completion, log entries, the simulated time) may differ
// within a tolerance; everything else (statuses, hashes, bytes, logs, counters, settings)
// must be equal. Which build ran is what is compared, not a difference.
#pragma once

#include "report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace voksim {

struct TimeTolerance {
    std::uint64_t ns = 0;  // an absolute allowance
    double percent = 0;  // or one relative to the larger of the two times

    bool allows(std::uint64_t a, std::uint64_t b) const;
    // "2us", "500ns", "1ms", "0.5%"; nullopt when the text is none of these.
    static std::optional<TimeTolerance> parse(const std::string& text);
};

struct DiffOptions {
    TimeTolerance tolerance;
    std::vector<std::string> ignored;  // top-level fields left out ("counters", "debugLog")
};

struct ReportDifference {
    std::string field;  // requests[id 2 "read"].srbStatus
    std::string a, b;  // the values, or "(none)" where one side has none
    std::string apart;  // for a time: how far B is from A ("+1.250 µs"); empty otherwise
};

std::vector<ReportDifference> diffReports(const Json& a, const Json& b, const DiffOptions& options);

}  // namespace voksim
