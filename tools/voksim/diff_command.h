// voksim diff A.json B.json: two saved reports compared field by field (report_diff.h), one
// line per field that differs, then a summary. Exit 0 equal, 1 different, 2 when a file is
// not a readable report or an option is bad.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace voksim {

struct DiffArguments {
    std::string a, b;
    std::string timeTolerance = "0ns";
    std::vector<std::string> ignored;
};

int diffCommand(const DiffArguments& arguments, std::ostream& out, std::ostream& err);

}  // namespace voksim
