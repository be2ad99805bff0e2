// voksim show REPORT.json: a saved report as a terminal table (report_table.h). Exit 0, or 2
// when the file is not a readable report.
#pragma once

#include <iosfwd>
#include <string>

namespace voksim {

int showCommand(const std::string& file, std::ostream& out, std::ostream& err);

}  // namespace voksim
