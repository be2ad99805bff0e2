/*
 * Gathers trace events while a run goes on and afterwards combines them with the run's JSON report
 * into one HTML page. event() reduces the trace to two lists, phase changes by lane and marks by
 * kind, and page() only reads them, so the events have to be in before it is called. page() first
 * settles the end of the time scale, then fills a TimelinePicture lane by lane, and finally joins
 * header, picture, request table, logs and script. The helpers before them each return a finished
 * piece of HTML and keep no state.
 */
#include "html_timeline.h"

#include "html_page_assets.h"
#include "report_verdict.h"
#include "sim/boards/busmaster/bus_phase_trace.h"
#include "timeline_colours.h"
#include "timeline_text.h"

#include <algorithm>
#include <sstream>

namespace voksim {

namespace {

// Each name once, in the order first seen.
template <class Items, class Name>
std::vector<std::string> namesInOrder(const Items& items, Name name)
{
    // A vector searched linearly keeps the order of first sight, which a sorted set would lose: b,
    // a, b gives b, a.
    std::vector<std::string> names;
    for (const auto& item : items) {
        if (std::find(names.begin(), names.end(), name(item)) == names.end()) names.push_back(name(item));
    }
    return names;
}

// The title, the verdict (as voksim's exit code said it), the scenario's description, the
// toolbar with the folded start of the run, and the legend.
std::string header(const Json& report, const std::string& description, std::uint64_t end, TimeWindow requests)
{
    std::ostringstream html;
    const std::string title = "voksim run: " + report.value("scenario", std::string("run"));
    // data-ready starts at 0 and the script sets it to 1 as its last step, so the attribute tells
    // whether the layout has been done.
    html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << escapeHtml(title)
         << "</title><style>" << kTimelineStyle << colourRules() << "</style></head><body data-ready=\"0\">\n";
    html << "<h1>" << escapeHtml(title) << "</h1>\n";
    const ReportVerdict verdict = verdictOf(report);
    // The two class names are the ones the style sheet colours, and the id stays the same for
    // either verdict.
    html << "<div class=\"verdict " << (verdict.clean ? "clean" : "failed") << "\" id=\"verdict\">exit "
         << verdict.exitCode << ": " << escapeHtml(verdict.text) << "</div>\n";
    if (!description.empty())
        html << "<p class=\"description\" id=\"description\">" << escapeHtml(description) << "</p>\n";
    // The request list is read without a fallback, here and in page(), so a report must hold it
    // even when it is empty; driver and build may be absent and then show as empty text.
    html << "<div class=\"summary\">driver " << escapeHtml(report.value("driver", std::string())) << ", "
         << escapeHtml(report.value("build", std::string())) << " build, " << report["requests"].size()
         << " requests, simulated " << timeText(end) << "</div>\n";
    html << "<div class=\"toolbar\"><button id=\"zoom-in\">zoom in</button><button id=\"zoom-out\">zoom out</button>"
            "<button id=\"zoom-all\">whole run</button><button id=\"zoom-requests\">requests</button>";
    // With no requests, or a window that already begins at 0, nothing is folded and the button is
    // left out; the script checks for its absence before using it.
    if (!requests.empty() && requests.from > 0) {
        html << "<button id=\"unfold\" title=\"show the whole run\">initialisation, 0 ns to " << timeText(requests.from)
             << ", folded: show</button>";
    }
    html << "<span>wheel: zoom, drag: move, click a request for its details</span> <span id=\"window\"></span></div>\n";
    html << colourLegend();
    html << "<div class=\"legend\">pale: queued; dark: target on the bus; a bar is at least " << kRequestMinimumWidth
         << " px wide, its tooltip gives its real times</div>\n";
    return html.str();
}

std::string requestTable(const Json& requests)
{
    std::ostringstream html;
    // The paragraph carries the same id as the table, so "requests" can be found in the page in
    // both cases.
    if (requests.empty()) return "<h2>Requests</h2>\n<p class=\"no-requests\" id=\"requests\">no requests</p>\n";
    html << "<h2>Requests</h2>\n<table "
            "id=\"requests\"><tr><th>id</th><th>label</th><th>unit</th><th>CDB</th><th>issued</th>"
            "<th>started</th><th>completed</th><th>SRB status</th><th>SCSI status</th><th>sense</th><th>bytes "
            "moved</th></tr>\n";
    // A request need not have got through all its stages: without "started" or "sense" the cell
    // stays empty, and without "time" the completed column says "never". The id has no such
    // fallback and must be present.
    for (const Json& r : requests) {
        html << "<tr data-request=\"" << r["id"].get<int>() << "\"><td class=\"num\">" << r["id"].get<int>()
             << "</td><td>" << escapeHtml(r.value("label", std::string())) << "</td><td>" << escapeHtml(laneOf(r))
             << "</td><td>" << escapeHtml(r.value("cdb", std::string())) << "</td><td class=\"num\">"
             << timeText(timeOf(r, "issued", 0)) << "</td><td class=\"num\">"
             << (r.contains("started") ? timeText(r["started"]) : "") << "</td><td class=\"num\">"
             << (r.contains("time") ? timeText(r["time"]) : "never") << "</td><td>"
             << escapeHtml(r.value("srbStatus", std::string())) << " " << outcomeOf(r) << "</td><td>"
             << escapeHtml(r.value("scsiStatus", std::string())) << "</td><td>"
             << (r.contains("sense") ? escapeHtml(r["sense"]["text"].get<std::string>()) : "")
             << "</td><td class=\"num\">" << r.value("bytesMoved", 0) << "</td></tr>\n";
    }
    html << "</table>\n";
    return html.str();
}

std::string logs(const Json& report)
{
    // The three lists errorLog, violations and debugLog must be in the report, though each may be
    // empty.
    std::ostringstream html;
    html << "<h2>Error log</h2>\n";
    if (report["errorLog"].empty())
        html << "<p>none</p>\n";
    else {
        html << "<table><tr><th>time</th><th>request</th><th>unit</th><th>error code</th><th>unique id</th></tr>\n";
        // An entry need not belong to a request, in which case that cell is empty; path, target
        // and lun are required.
        for (const Json& e : report["errorLog"]) {
            html << "<tr><td class=\"num\">" << timeText(e["time"]) << "</td><td>"
                 << (e.contains("request") ? std::to_string(e["request"].get<int>()) : "") << "</td><td>path "
                 << e["path"].get<int>() << " target " << e["target"].get<int>() << " lun " << e["lun"].get<int>()
                 << "</td><td>" << escapeHtml(e["errorCode"].get<std::string>()) << "</td><td>"
                 << escapeHtml(e["uniqueId"].get<std::string>()) << "</td></tr>\n";
        }
        html << "</table>\n";
    }
    html << "<h2>Contract checks</h2>\n";
    if (report["violations"].empty()) html << "<p>none fired</p>\n";
    for (const Json& v : report["violations"]) {
        html << "<p>" << timeText(v["time"]) << " " << escapeHtml(v["check"].get<std::string>()) << ": "
             << escapeHtml(v["message"].get<std::string>()) << "</p>\n";
    }
    html << "<h2>Debug log</h2>\n<pre>";
    for (const Json& d : report["debugLog"]) {
        // Works on a copy, as the report is const. Newlines at both ends are cut so that each
        // entry begins on its own line: "\n\nabc\n" becomes "abc".
        std::string text = d["text"].get<std::string>();
        // For text of nothing but newlines the search gives npos, and erase(0, npos) empties the
        // string, which the loop below then leaves alone.
        text.erase(0, text.find_first_not_of('\n'));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        html << "[" << d["level"].get<int>() << "] " << escapeHtml(text) << "\n";
    }
    html << "</pre>\n";
    return html.str();
}

}  // namespace

// These are the five kinds that event() has a case for; the mask and the switch have to be changed
// together.
sim::TraceKinds HtmlTimeline::kinds() const
{
    using sim::TraceKind;
    return sim::traceKindBit(TraceKind::Phase) | sim::traceKindBit(TraceKind::Interrupt) |
           sim::traceKindBit(TraceKind::ErrorLog) | sim::traceKindBit(TraceKind::Device) |
           sim::traceKindBit(TraceKind::Note);
}

void HtmlTimeline::event(const sim::TraceEvent& event)
{
    using sim::TraceKind;
    switch (event.kind) {
    case TraceKind::Phase:
        // Phase events come in two forms. A name beginning with "target" brings a phase code in
        // value and the target in the low byte of address, so address 0x0103 goes to the lane of
        // target 3; otherwise the phase is in text and the source alone names the lane.
        if (event.name.rfind("target", 0) == 0) {
            const auto phase = static_cast<sim::boards::BusPhaseCode>(event.value);
            phases_.push_back({static_cast<std::uint64_t>(event.time),
                               event.source + " target " + std::to_string(event.address & 0xFF),
                               phase == sim::boards::BusPhaseCode::BusFree ? "" : sim::boards::busPhaseName(phase)});
        } else {
            // A free bus is stored as an empty phase name, as in the branch above, so both forms
            // end a phase in the same way.
            phases_.push_back(
                {static_cast<std::uint64_t>(event.time), event.source, event.text == "BUS FREE" ? "" : event.text});
            if (event.text == "RESET")
                marks_.push_back({static_cast<std::uint64_t>(event.time), "reset", event.source + ": RST"});
        }
        break;
    case TraceKind::Interrupt:
        // A value of 0 leaves no mark, so the interrupt lane shows raises only.
        if (event.value != 0)
            marks_.push_back({static_cast<std::uint64_t>(event.time), "interrupt",
                              "IRQ" + std::to_string(event.address) + " raised"});
        break;
    case TraceKind::ErrorLog:
        marks_.push_back(
            {static_cast<std::uint64_t>(event.time), "error-log", "error log: " + event.name + " " + event.text});
        break;
    case TraceKind::Device:
        // "reset" may stand anywhere in a device event's name, and other device events are
        // dropped.
        if (event.name.find("reset") != std::string::npos)
            marks_.push_back({static_cast<std::uint64_t>(event.time), "reset", event.source + ": " + event.name});
        break;
    case TraceKind::Note:
        // Notes without this prefix are dropped; the kind "violation" puts the rest in the
        // contract checks lane.
        if (event.name.rfind("violation:", 0) == 0)
            marks_.push_back({static_cast<std::uint64_t>(event.time), "violation", event.name + ": " + event.text});
        break;
    default: break;
    }
}

std::string HtmlTimeline::page(const Json& report, const std::string& description) const
{
    const Json& requests = report["requests"];
    std::uint64_t end = report.value("simulatedTime", std::uint64_t{0});
    // A recorded event may be later than the report's simulatedTime, so the scale is stretched to
    // hold it: with 5000 in the report and a mark at 5200, end is 5200. This has to precede
    // requestsWindow() and the picture, which both take end.
    for (const PhaseChange& p : phases_) end = std::max(end, p.time);
    for (const TimelineMark& m : marks_) end = std::max(end, m.time);

    // Lanes: the logical units in the order of their first request, then the buses, then marks.
    const TimeWindow window = requestsWindow(requests, end);
    TimelinePicture picture(end, window);
    if (requests.empty()) picture.noRequestsLane();
    for (const std::string& lane : namesInOrder(requests, [](const Json& r) { return laneOf(r); })) {
        // The pointers refer to elements of the report, which is neither changed nor destroyed
        // while the picture is in use. Requests keep their report order within the lane.
        std::vector<const Json*> inLane;
        for (const Json& r : requests) {
            if (laneOf(r) == lane) inLane.push_back(&r);
        }
        picture.unitLane(lane, inLane);
    }
    for (const std::string& lane : namesInOrder(phases_, [](const PhaseChange& p) { return p.lane; }))
        picture.busLane(lane, phases_);
    // The first string of each pair must match a kind that event() stores in marks_, the second is
    // the lane's label; a new kind of mark needs a row here to get a lane.
    static const std::pair<const char*, const char*> kMarkLanes[] = {
        {"interrupt", "interrupts"}, {"reset", "resets"}, {"error-log", "error log"}, {"violation", "contract checks"}};
    for (const auto& [kind, label] : kMarkLanes) picture.markLane(label, kind, marks_);

    // The script goes last because the browser runs it on reaching it, and by then the picture and
    // buttons must exist.
    return header(report, description, end, window) + picture.svg() +
           "<pre id=\"details\">click a request for its details</pre>\n" + requestTable(requests) + logs(report) +
           "<script>" + kTimelineScript + "</script>\n</body></html>\n";
}

}  // namespace voksim
