/*
 * Lays a saved report out as plain text for a terminal. reportTable() writes the heading and
 * verdict, then requestsTable() turns the request entries into rows of strings, and table()
 * measures those to pad the columns. Error log entries and fired contract checks follow as
 * indented lines. Optional fields fall back to a default or an empty cell when the report lacks
 * them.
 */
#include "report_table.h"

#include "report_verdict.h"
#include "timeline_text.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace voksim {

namespace {

// Columns are padded by what a terminal shows: one cell per character, not per byte ("µs").
std::size_t shownWidth(const std::string& text)
{
    // UTF-8 continuation bytes have 10 as their top two bits and are not counted, so "µs" takes 3
    // bytes but 2 cells.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct Column {
    const char* heading;
    bool number;
};

std::string table(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    for (const Column& column : columns) widths.push_back(shownWidth(column.heading));
    for (const auto& row : rows) {
        // Widths start at the headings and grow to the widest cell, so the padding below never
        // goes negative. A row must not have more cells than there are columns.
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], shownWidth(row[i]));
    }
    std::ostringstream out;
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::string pad(widths[i] - shownWidth(cells[i]), ' ');
            if (i > 0) text += "  ";
            // Numbers are padded on the left and so line up at the right; text is padded the other
            // way round.
            text += columns[i].number ? pad + cells[i] : cells[i] + pad;
        }
        // Drops padding at the end of the line. On an all-blank line find_last_not_of gives npos,
        // and npos + 1 is 0, which empties the text.
        text.erase(text.find_last_not_of(' ') + 1);
        out << text << "\n";
    };
    std::vector<std::string> headings;
    for (const Column& column : columns) headings.push_back(column.heading);
    line(headings);
    for (const auto& row : rows) line(row);
    return out.str();
}

std::string statusCell(const Json& request, const char* key, const std::string& name)
{
    if (!request.contains(key)) return "";
    return request[key].get<std::string>() + (name.empty() ? "" : " " + name);
}

std::string requestsTable(const Json& requests)
{
    // Sorting pointers leaves the report untouched and copies no entries; the list must stay alive
    // while they are used.
    std::vector<const Json*> inIdOrder;
    for (const Json& r : requests) inIdOrder.push_back(&r);
    std::sort(inIdOrder.begin(), inIdOrder.end(),
              [](const Json* a, const Json* b) { return (*a)["id"].get<int>() < (*b)["id"].get<int>(); });
    std::vector<std::vector<std::string>> rows;
    for (const Json* r : inIdOrder) {
        // entryOf() in request_entries.cpp adds srbStatus only to a completed request, so its
        // presence is the test.
        const bool completed = r->contains("srbStatus");
        const std::uint64_t issued = timeOf(*r, "issued", 0);
        // The time taken subtracts the smaller of issue and completion, so a completion stamped
        // before its issue shows zero rather than a huge unsigned number: issued 10, completed 7
        // gives 7 - 7.
        rows.push_back({std::to_string((*r)["id"].get<int>()), r->value("label", std::string()), laneOf(*r),
                        r->value("cdb", std::string()), timeText(issued),
                        completed && r->contains("time") ? timeText(timeOf(*r, "time", 0)) : "never",
                        completed && r->contains("time")
                            ? timeText(timeOf(*r, "time", 0) - std::min(issued, timeOf(*r, "time", 0)))
                            : "",
                        statusCell(*r, "srbStatus", completed ? outcomeOf(*r) : ""), statusCell(*r, "scsiStatus", ""),
                        std::to_string(r->value("bytesMoved", 0)),
                        r->contains("sense") ? (*r)["sense"].value("text", std::string()) : ""});
    }
    return table({{"id", true},
                  {"label", false},
                  {"unit", false},
                  {"CDB", false},
                  {"issued", true},
                  {"completed", true},
                  {"took", true},
                  {"SRB status", false},
                  {"SCSI", false},
                  {"bytes", true},
                  {"sense", false}},
                 rows);
}

}  // namespace

std::string reportTable(const Json& report)
{
    std::ostringstream out;
    const std::size_t adapters = report.value("adaptersFound", 0u);
    // The uint64_t default also sets the type read; a plain 0 would make it int, too small beyond
    // about 2.1 s of nanoseconds.
    out << report.value("scenario", std::string()) << ": " << report.value("driver", std::string()) << ", "
        << report.value("build", std::string()) << " build, " << adapters << (adapters == 1 ? " adapter" : " adapters")
        << " found, simulated " << timeText(report.value("simulatedTime", std::uint64_t{0})) << "\n";
    const ReportVerdict verdict = verdictOf(report);
    out << "exit " << verdict.exitCode << ": " << verdict.text << "\n\n";
    if (report["requests"].empty())
        out << "no requests\n";
    else
        out << requestsTable(report["requests"]);

    // A report without this list reads as an empty one and prints "none".
    const Json errorLog = report.value("errorLog", Json::array());
    out << "\nerror log: "
        << (errorLog.empty() ? "none"
                             : std::to_string(errorLog.size()) + (errorLog.size() == 1 ? " entry" : " entries"))
        << "\n";
    for (const Json& e : errorLog) {
        out << "  " << timeText(e.value("time", std::uint64_t{0})) << "  "
            << (e.contains("request") ? "request " + std::to_string(e["request"].get<int>()) + "  " : "")
            << e.value("errorCode", std::string()) << "  unique id " << e.value("uniqueId", std::string()) << "\n";
    }
    const Json violations = report.value("violations", Json::array());
    out << "contract checks: " << (violations.empty() ? "none fired" : std::to_string(violations.size()) + " fired")
        << "\n";
    for (const Json& v : violations) {
        out << "  " << timeText(v.value("time", std::uint64_t{0})) << "  " << v.value("check", std::string()) << ": "
            << v.value("message", std::string()) << "\n";
    }
    return out.str();
}

}  // namespace voksim
