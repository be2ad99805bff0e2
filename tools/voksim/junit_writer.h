// JUnit XML for CI (--junit FILE on run and check): one <testsuite> of test cases, each
// passed or failed with a message, in the form CI servers read (Jenkins, GitLab, GitHub
// actions' test reporters).
#pragma once

#include "report.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace voksim {

struct JunitCase {
    std::string className;  // "voksim.run.vok520x", "voksim.check"
    std::string name;
    double seconds = 0;  // the simulated time of a run: the same from one run to the next
    std::optional<std::string> failure;
    std::string output;  // <system-out>: what a person reads next to the verdict
};

void writeJunit(std::ostream& out, const std::string& suite, const std::vector<JunitCase>& cases);

// The case of one scenario run, from its report: failed unless the run was clean, the report
// table as its output.
JunitCase junitCaseOfRun(const Json& report);

}  // namespace voksim
