// What a run's report says about the run as a whole, in one line: the exit code voksim gave
// it and why ("every request completed, no contract check fired"; "1 of 4 requests never
// completed; 2 contract checks fired"). The page, `voksim show` and the JUnit file say it
// the same way.
#pragma once

#include "report.h"

#include <string>

namespace voksim {

struct ReportVerdict {
    bool clean = false;
    int exitCode = 0;
    std::string text;
};

ReportVerdict verdictOf(const Json& report);

}  // namespace voksim
