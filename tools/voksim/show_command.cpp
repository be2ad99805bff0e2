#include "show_command.h"

#include "exit_codes.h"
#include "printable_text.h"
#include "report_table.h"
#include "saved_report.h"

#include <ostream>
#include <sstream>

namespace voksim {

int showCommand(const std::string& file, std::ostream& out, std::ostream& err)
{
    Json report;
    try {
        report = readSavedReport(file);
    } catch (const SavedReportError& error) {
        err << "voksim: " << printable(file) << ": " << printable(error.what()) << "\n";
        return kExitRefused;
    }
    // Labels, CDBs and sense texts come from the scenario author: printable() keeps a label's
    // control characters from reaching the terminal.
    std::istringstream lines(reportTable(report));
    for (std::string line; std::getline(lines, line);) out << printable(line) << "\n";
    out.flush();
    return out ? 0 : kExitCannotRun;
}

}  // namespace voksim
