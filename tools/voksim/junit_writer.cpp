/*
 * Writes test cases as a JUnit XML document and makes such a case out of a run's report. The
 * report's verdict decides whether the case failed, and its table becomes the output text.
 */
#include "junit_writer.h"

#include "report_table.h"
#include "report_verdict.h"

#include <cstdio>
#include <ostream>

namespace voksim {

namespace {

// XML 1.0 admits no control characters but tab and line ends, not even escaped.
std::string escapeXml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Compared as unsigned: with a signed char the bytes of UTF-8 text from 0x80 up would
        // count as below 0x20 and turn into "?".
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += "?";
            else
                out += c;
        }
    }
    return out;
}

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

}  // namespace

void writeJunit(std::ostream& out, const std::string& suite, const std::vector<JunitCase>& cases)
{
    // The totals are attributes of the opening tags, so they are added up before anything is
    // written.
    std::size_t failures = 0;
    double total = 0;
    for (const JunitCase& c : cases) {
        failures += c.failure ? 1 : 0;
        total += c.seconds;
    }
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<testsuites tests=\"" << cases.size() << "\" failures=\"" << failures << "\" errors=\"0\" time=\""
        << seconds(total) << "\">\n";
    out << "  <testsuite name=\"" << escapeXml(suite) << "\" tests=\"" << cases.size() << "\" failures=\"" << failures
        << "\" errors=\"0\" skipped=\"0\" time=\"" << seconds(total) << "\">\n";
    for (const JunitCase& c : cases) {
        out << "    <testcase classname=\"" << escapeXml(c.className) << "\" name=\"" << escapeXml(c.name)
            << "\" time=\"" << seconds(c.seconds) << "\"";
        // A case with neither a failure nor output has no content and closes its own tag.
        if (!c.failure && c.output.empty()) {
            out << "/>\n";
            continue;
        }
        out << ">\n";
        if (c.failure)
            out << "      <failure message=\"" << escapeXml(*c.failure) << "\">" << escapeXml(*c.failure)
                << "</failure>\n";
        if (!c.output.empty()) out << "      <system-out>" << escapeXml(c.output) << "</system-out>\n";
        out << "    </testcase>\n";
    }
    out << "  </testsuite>\n</testsuites>\n";
}

JunitCase junitCaseOfRun(const Json& report)
{
    JunitCase c;
    c.className = "voksim.run." + report.value("driver", std::string());
    c.name = report.value("scenario", std::string());
    // The report counts nanoseconds: 2,500,000 becomes 0.0025 and is written as 0.002500. A report
    // without the field gives 0.
    c.seconds = static_cast<double>(report.value("simulatedTime", std::uint64_t{0})) / 1e9;
    const ReportVerdict verdict = verdictOf(report);
    // Left unset for a clean run, which is what makes writeJunit count the case as passed.
    if (!verdict.clean) c.failure = verdict.text;
    c.output = reportTable(report);
    return c;
}

}  // namespace voksim
