/*
 * Compares two saved reports and prints the outcome for a person to read, with the exit code
 * carrying the same verdict to scripts. The tolerance is parsed first, then both files are read,
 * and nothing goes to the output stream until all of that has succeeded, so a refused call leaves
 * only an error message. The differences come from diffReports in one list, and both the summary
 * line and the exit code depend on that list alone.
 */
#include "diff_command.h"

#include "exit_codes.h"
#include "printable_text.h"
#include "report_diff.h"
#include "saved_report.h"

#include <ostream>

namespace voksim {

namespace {

std::string runName(const Json& report)
{
    // A key the report lacks becomes an empty string, so the heading is still printed. "boot",
    // "vok520x" and "host" give "boot, vok520x, host build".
    return report.value("scenario", std::string()) + ", " + report.value("driver", std::string()) + ", " +
           report.value("build", std::string()) + " build";
}

}  // namespace

int diffCommand(const DiffArguments& arguments, std::ostream& out, std::ostream& err)
{
    const std::optional<TimeTolerance> tolerance = TimeTolerance::parse(arguments.timeTolerance);
    if (!tolerance) {
        err << "voksim: --time-tolerance " << printable(arguments.timeTolerance)
            << ": expected a time such as 500ns, 2us, 1ms or a share such as 0.5%\n";
        return kExitRefused;
    }
    Json reports[2];
    const std::string* files[2] = {&arguments.a, &arguments.b};
    // A is read before B, so when both are unreadable only A is named.
    for (int i = 0; i < 2; ++i) {
        try {
            reports[i] = readSavedReport(*files[i]);
        } catch (const SavedReportError& error) {
            err << "voksim: " << printable(*files[i]) << ": " << printable(error.what()) << "\n";
            return kExitRefused;
        }
    }
    out << "A: " << printable(arguments.a) << " (" << printable(runName(reports[0])) << ")\n";
    out << "B: " << printable(arguments.b) << " (" << printable(runName(reports[1])) << ")\n";
    DiffOptions options{*tolerance, arguments.ignored};
    const std::vector<ReportDifference> differences = diffReports(reports[0], reports[1], options);
    for (const ReportDifference& d : differences) {
        out << printable(d.field) << ": " << printable(d.a) << " -> " << printable(d.b);
        if (!d.apart.empty()) out << " (" << d.apart << ")";
        out << "\n";
    }
    const std::string within = " (times within " + arguments.timeTolerance + ")";
    if (differences.empty())
        out << "equal" << within << "\n";
    else
        out << differences.size() << (differences.size() == 1 ? " field differs" : " fields differ") << within << "\n";
    // Flushing first brings out write errors still hidden in the buffer, so a full disk gives
    // kExitCannotRun instead of a verdict nobody received.
    out.flush();
    if (!out) return kExitCannotRun;
    return differences.empty() ? 0 : kExitFailed;
}

}  // namespace voksim
