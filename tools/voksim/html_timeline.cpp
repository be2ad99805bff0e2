#include "html_timeline.h"

#include "html_page_assets.h"
#include "sim/boards/busmaster/bus_phase_trace.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace voksim {

namespace {

constexpr double kLabelWidth = 190;
constexpr double kPlotWidth = 1150;
constexpr double kAxisHeight = 22;
constexpr double kLaneHeight = 22;
constexpr double kBarHeight = 14;

std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string slug(std::string text)
{
    for (char& c : text) c = c == ' ' || c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string timeText(std::uint64_t ns)
{
    char text[32];
    if (ns >= 1'000'000'000) std::snprintf(text, sizeof text, "%.6f s", ns / 1e9);
    else if (ns >= 1'000'000) std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    else if (ns >= 1'000) std::snprintf(text, sizeof text, "%.3f µs", ns / 1e3);
    else std::snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(ns));
    return text;
}

// The outcome a request is coloured by: its SRB status without the queue-frozen and
// autosense bits.
std::string outcomeOf(const Json& request)
{
    if (!request.contains("srbStatus")) return "never-completed";
    const unsigned status = std::stoul(request["srbStatus"].get<std::string>(), nullptr, 16) & 0x3F;
    static const std::map<unsigned, const char*> names = {
        {0x01, "success"},        {0x02, "aborted"},           {0x03, "abort-failed"},     {0x04, "error"},
        {0x05, "busy"},           {0x06, "invalid-request"},   {0x07, "invalid-path-id"},  {0x08, "no-device"},
        {0x09, "timeout"},        {0x0A, "selection-timeout"}, {0x0B, "command-timeout"},  {0x0D, "message-rejected"},
        {0x0E, "bus-reset"},      {0x0F, "parity-error"},      {0x10, "request-sense-failed"}, {0x11, "no-hba"},
        {0x12, "data-overrun"},   {0x13, "unexpected-bus-free"}, {0x14, "phase-sequence-failure"},
        {0x16, "request-flushed"}, {0x20, "invalid-lun"},      {0x21, "invalid-target-id"}, {0x22, "bad-function"},
        {0x23, "error-recovery"},
    };
    auto found = names.find(status);
    return found != names.end() ? found->second : "other";
}

// Outcomes that have a colour of their own; the rest are drawn as "other".
bool hasColour(const std::string& outcome)
{
    static const char* coloured[] = {"success", "error", "selection-timeout", "aborted", "bus-reset", "timeout",
                                     "command-timeout", "data-overrun", "never-completed"};
    return std::find(std::begin(coloured), std::end(coloured), outcome) != std::end(coloured);
}

std::string laneOf(const Json& request)
{
    std::string lane = "target " + std::to_string(request.value("target", 0)) + " lun " + std::to_string(request.value("lun", 0));
    if (request.value("path", 0) != 0) lane = "path " + std::to_string(request["path"].get<int>()) + " " + lane;
    if (request.value("adapter", 0) != 0) lane = "adapter " + std::to_string(request["adapter"].get<int>()) + " " + lane;
    return lane;
}

std::uint64_t timeOf(const Json& j, const char* key, std::uint64_t otherwise)
{
    return j.contains(key) ? j[key].get<std::uint64_t>() : otherwise;
}

class Plot {
public:
    explicit Plot(std::uint64_t end) : end_(std::max<std::uint64_t>(end, 1)) {}
    double x(std::uint64_t t) const { return kLabelWidth + static_cast<double>(t) * kPlotWidth / static_cast<double>(end_); }

    std::string rect(const std::string& cls, std::uint64_t t0, std::uint64_t t1, double y, double height, const std::string& title = "") const
    {
        std::ostringstream out;
        out << "<rect class=\"" << cls << "\" data-t0=\"" << t0 << "\" data-t1=\"" << t1 << "\" x=\"" << x(t0)
            << "\" width=\"" << std::max(x(t1) - x(t0), 1.5) << "\" y=\"" << y << "\" height=\"" << height << "\"";
        if (title.empty()) out << "/>";
        else out << "><title>" << escape(title) << "</title></rect>";
        return out.str();
    }
    std::string line(const std::string& cls, std::uint64_t t, double y0, double y1, const std::string& title) const
    {
        std::ostringstream out;
        out << "<line class=\"" << cls << "\" data-t0=\"" << t << "\" x1=\"" << x(t) << "\" x2=\"" << x(t) << "\" y1=\"" << y0
            << "\" y2=\"" << y1 << "\"><title>" << escape(title) << "</title></line>";
        return out.str();
    }

private:
    std::uint64_t end_;
};

std::string requestDetails(const Json& r)
{
    std::ostringstream out;
    out << "request " << r["id"].get<int>();
    if (r.contains("label")) out << " (" << r["label"].get<std::string>() << ")";
    out << ", " << laneOf(r) << "\n";
    if (r.contains("cdb")) out << "CDB " << r["cdb"].get<std::string>() << "\n";
    out << "issued " << timeText(timeOf(r, "issued", 0));
    if (r.contains("started")) out << ", started " << timeText(r["started"]);
    if (r.contains("time")) out << ", completed " << timeText(r["time"]);
    out << "\n";
    if (r.contains("connections")) {
        out << "on the bus:";
        for (const Json& c : r["connections"]) {
            out << " " << timeText(c["connected"]) << " to " << (c.contains("disconnected") ? timeText(c["disconnected"]) : "the end");
            out << ";";
        }
        out << "\n";
    }
    if (r.contains("srbStatus")) {
        out << "SRB status " << r["srbStatus"].get<std::string>() << " (" << outcomeOf(r) << "), SCSI status "
            << r["scsiStatus"].get<std::string>() << "\n";
        out << "bytes moved " << r["bytesMoved"].get<std::uint64_t>() << " of " << r["dataTransferLength"].get<std::uint64_t>();
        if (r.contains("dataHash")) out << ", data hash " << r["dataHash"].get<std::string>();
        out << "\n";
    } else {
        out << "never completed\n";
    }
    if (r.contains("sense")) {
        const Json& s = r["sense"];
        out << "sense " << s["text"].get<std::string>() << " (key " << s["key"].get<std::string>();
        if (s.contains("asc")) out << ", ASC " << s["asc"].get<std::string>();
        if (s.contains("ascq")) out << ", ASCQ " << s["ascq"].get<std::string>();
        out << ")";
        if (s.contains("fetchedBy")) out << ", fetched by request " << s["fetchedBy"].get<int>();
        out << "\n";
    }
    return out.str();
}

}  // namespace

sim::TraceKinds HtmlTimeline::kinds() const
{
    using sim::TraceKind;
    return sim::traceKindBit(TraceKind::Phase) | sim::traceKindBit(TraceKind::Interrupt) | sim::traceKindBit(TraceKind::ErrorLog) |
           sim::traceKindBit(TraceKind::Device) | sim::traceKindBit(TraceKind::Note);
}

void HtmlTimeline::event(const sim::TraceEvent& event)
{
    using sim::TraceKind;
    switch (event.kind) {
    case TraceKind::Phase:
        if (event.name.rfind("target", 0) == 0) {
            const auto phase = static_cast<sim::boards::BusPhaseCode>(event.value);
            phases_.push_back({event.time, event.source + " target " + std::to_string(event.address & 0xFF),
                               phase == sim::boards::BusPhaseCode::BusFree ? "" : sim::boards::busPhaseName(phase)});
        } else {
            phases_.push_back({event.time, event.source, event.text == "BUS FREE" ? "" : event.text});
            if (event.text == "RESET") marks_.push_back({event.time, "reset", event.source + ": RST"});
        }
        break;
    case TraceKind::Interrupt:
        if (event.value != 0) marks_.push_back({event.time, "interrupt", "IRQ" + std::to_string(event.address) + " raised"});
        break;
    case TraceKind::ErrorLog: marks_.push_back({event.time, "error-log", "error log: " + event.name + " " + event.text}); break;
    case TraceKind::Device:
        if (event.name.find("reset") != std::string::npos) marks_.push_back({event.time, "reset", event.source + ": " + event.name});
        break;
    case TraceKind::Note:
        if (event.name.rfind("violation:", 0) == 0) marks_.push_back({event.time, "violation", event.name + ": " + event.text});
        break;
    default: break;
    }
}

std::string HtmlTimeline::page(const Json& report) const
{
    const Json& requests = report["requests"];
    std::uint64_t end = report.value("simulatedTime", std::uint64_t{0});
    for (const PhaseChange& p : phases_) end = std::max(end, static_cast<std::uint64_t>(p.time));
    for (const Mark& m : marks_) end = std::max(end, static_cast<std::uint64_t>(m.time));
    const Plot plot(end);

    // Lanes: the logical units in the order of their first request, then the buses, then marks.
    std::vector<std::string> unitLanes;
    for (const Json& r : requests) {
        if (std::find(unitLanes.begin(), unitLanes.end(), laneOf(r)) == unitLanes.end()) unitLanes.push_back(laneOf(r));
    }
    std::vector<std::string> busLanes;
    for (const PhaseChange& p : phases_) {
        if (std::find(busLanes.begin(), busLanes.end(), p.lane) == busLanes.end()) busLanes.push_back(p.lane);
    }
    static const std::pair<const char*, const char*> kMarkLanes[] = {
        {"interrupt", "interrupts"}, {"reset", "resets"}, {"error-log", "error log"}, {"violation", "contract checks"}};

    std::ostringstream svg;
    double y = kAxisHeight;
    // A lane: its band and label, then what it draws, clipped to the plot.
    auto laneBand = [&](const std::string& label, const std::string& cls, const std::string& key, double height) {
        svg << "<g class=\"" << cls << "\" data-lane=\"" << escape(key) << "\">";
        svg << "<rect class=\"lane-band\" x=\"0\" y=\"" << y << "\" width=\"" << kLabelWidth + kPlotWidth << "\" height=\""
            << height - 2 << "\"/>";
        svg << "<text class=\"lane-label\" x=\"4\" y=\"" << y + 14 << "\">" << escape(label) << "</text>";
        svg << "<g clip-path=\"url(#plot)\">";
    };
    const char* laneEnd = "</g></g>";
    std::uint64_t requestsFrom = end, requestsTo = 0;
    for (const std::string& lane : unitLanes) {
        // Requests of a unit that overlap (an abort or a reset beside the request it names)
        // get rows of their own.
        std::vector<const Json*> inLane;
        for (const Json& r : requests) {
            if (laneOf(r) == lane) inLane.push_back(&r);
        }
        std::vector<std::uint64_t> rowEnds;
        std::vector<std::size_t> rowOf;
        for (const Json* r : inLane) {
            const std::uint64_t issued = timeOf(*r, "issued", 0);
            auto free = std::find_if(rowEnds.begin(), rowEnds.end(), [&](std::uint64_t rowEnd) { return rowEnd <= issued; });
            if (free == rowEnds.end()) free = rowEnds.insert(rowEnds.end(), 0);
            *free = timeOf(*r, "time", end);
            rowOf.push_back(static_cast<std::size_t>(free - rowEnds.begin()));
        }
        const double laneHeight = kLaneHeight + kBarHeight * static_cast<double>(std::max<std::size_t>(rowEnds.size(), 1) - 1);
        laneBand(lane, "lane unit-lane", lane, laneHeight);
        for (std::size_t k = 0; k < inLane.size(); ++k) {
            const Json& r = *inLane[k];
            const double barY = y + (kLaneHeight - 2 - kBarHeight) / 2 + kBarHeight * static_cast<double>(rowOf[k]);
            const std::string outcome = outcomeOf(r);
            const std::uint64_t issued = timeOf(r, "issued", 0);
            const std::uint64_t started = timeOf(r, "started", issued);
            const std::uint64_t done = timeOf(r, "time", end);
            requestsFrom = std::min(requestsFrom, started);
            requestsTo = std::max(requestsTo, done);
            const std::string details = requestDetails(r);
            svg << "<g class=\"request outcome-" << (hasColour(outcome) ? outcome : "other") << "\" data-request=\""
                << r["id"].get<int>() << "\" data-lane=\"" << escape(lane) << "\" data-outcome=\"" << outcome
                << "\" data-details=\"" << escape(details) << "\"><title>" << escape(details) << "</title>";
            if (started > issued) svg << plot.rect("queued", issued, started, barY, kBarHeight);
            svg << plot.rect("active", started, done, barY, kBarHeight);
            if (r.contains("connections")) {
                for (const Json& c : r["connections"]) {
                    svg << plot.rect("on-bus", c["connected"], timeOf(c, "disconnected", done), barY + 3, kBarHeight - 6);
                }
            }
            svg << "</g>";
        }
        svg << laneEnd;
        y += laneHeight;
    }
    for (const std::string& lane : busLanes) {
        laneBand(lane, "lane bus-lane", lane, kLaneHeight);
        const PhaseChange* open = nullptr;
        auto close = [&](std::uint64_t at) {
            if (open != nullptr && !open->phase.empty()) {
                svg << plot.rect("phase phase-" + slug(open->phase), open->time, at, y + 3, kLaneHeight - 8,
                                 open->phase + " " + timeText(open->time));
            }
        };
        for (const PhaseChange& p : phases_) {
            if (p.lane != lane) continue;
            close(p.time);
            open = &p;
        }
        close(end);
        svg << laneEnd;
        y += kLaneHeight;
    }
    for (const auto& [kind, label] : kMarkLanes) {
        laneBand(label, "lane mark-lane", kind, kLaneHeight);
        for (const Mark& m : marks_) {
            if (m.kind == kind) svg << plot.line(std::string("mark mark-") + kind, m.time, y + 2, y + kLaneHeight - 4, timeText(m.time) + " " + m.text);
        }
        svg << laneEnd;
        y += kLaneHeight;
    }
    if (requestsTo < requestsFrom) requestsFrom = requestsTo = 0;

    std::ostringstream html;
    const std::string title = "voksim run: " + report.value("scenario", std::string("run"));
    html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << escape(title) << "</title><style>"
         << kTimelineStyle << "</style></head><body data-ready=\"0\">\n";
    html << "<h1>" << escape(title) << "</h1>\n<div class=\"summary\">driver " << escape(report.value("driver", std::string()))
         << ", " << escape(report.value("build", std::string())) << " build, " << requests.size() << " requests, simulated "
         << timeText(end) << "</div>\n";
    html << "<div class=\"toolbar\"><button id=\"zoom-in\">zoom in</button><button id=\"zoom-out\">zoom out</button>"
            "<button id=\"zoom-all\">whole run</button><button id=\"zoom-requests\">requests</button>"
            "<span>wheel: zoom, drag: move, click a request for its details</span> <span id=\"window\"></span></div>\n";
    html << "<div class=\"legend\">";
    for (const char* outcome : {"success", "error", "selection-timeout", "aborted", "bus-reset", "timeout", "data-overrun", "never-completed", "other"}) {
        html << "<span class=\"outcome-" << outcome << "\"><svg width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\"/></svg> "
             << outcome << "</span>";
    }
    html << "<span>pale: queued; dark: target on the bus</span></div>\n";
    html << "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kLabelWidth + kPlotWidth << "\" height=\"" << y
         << "\" data-left=\"" << kLabelWidth << "\" data-width=\"" << kPlotWidth << "\" data-end=\"" << end
         << "\" data-requests-from=\"" << requestsFrom << "\" data-requests-to=\"" << requestsTo << "\">"
         << "<defs><clipPath id=\"plot\"><rect x=\"" << kLabelWidth << "\" y=\"0\" width=\"" << kPlotWidth << "\" height=\"" << y
         << "\"/></clipPath></defs>"
         << "<g class=\"axis\" id=\"axis\" clip-path=\"url(#plot)\"></g>" << svg.str() << "</svg>\n";
    html << "<pre id=\"details\">click a request for its details</pre>\n";

    html << "<h2>Requests</h2>\n<table id=\"requests\"><tr><th>id</th><th>label</th><th>unit</th><th>CDB</th><th>issued</th>"
            "<th>started</th><th>completed</th><th>SRB status</th><th>SCSI status</th><th>sense</th><th>bytes moved</th></tr>\n";
    for (const Json& r : requests) {
        html << "<tr data-request=\"" << r["id"].get<int>() << "\"><td class=\"num\">" << r["id"].get<int>() << "</td><td>"
             << escape(r.value("label", std::string())) << "</td><td>" << escape(laneOf(r)) << "</td><td>"
             << escape(r.value("cdb", std::string())) << "</td><td class=\"num\">" << timeText(timeOf(r, "issued", 0))
             << "</td><td class=\"num\">" << (r.contains("started") ? timeText(r["started"]) : "")
             << "</td><td class=\"num\">" << (r.contains("time") ? timeText(r["time"]) : "never") << "</td><td>"
             << escape(r.value("srbStatus", std::string())) << " " << outcomeOf(r) << "</td><td>"
             << escape(r.value("scsiStatus", std::string())) << "</td><td>"
             << (r.contains("sense") ? escape(r["sense"]["text"].get<std::string>()) : "") << "</td><td class=\"num\">"
             << r.value("bytesMoved", 0) << "</td></tr>\n";
    }
    html << "</table>\n<h2>Error log</h2>\n";
    if (report["errorLog"].empty()) html << "<p>none</p>\n";
    else {
        html << "<table><tr><th>time</th><th>request</th><th>unit</th><th>error code</th><th>unique id</th></tr>\n";
        for (const Json& e : report["errorLog"]) {
            html << "<tr><td class=\"num\">" << timeText(e["time"]) << "</td><td>"
                 << (e.contains("request") ? std::to_string(e["request"].get<int>()) : "") << "</td><td>path " << e["path"].get<int>()
                 << " target " << e["target"].get<int>() << " lun " << e["lun"].get<int>() << "</td><td>"
                 << escape(e["errorCode"].get<std::string>()) << "</td><td>" << escape(e["uniqueId"].get<std::string>())
                 << "</td></tr>\n";
        }
        html << "</table>\n";
    }
    html << "<h2>Contract checks</h2>\n";
    if (report["violations"].empty()) html << "<p>none fired</p>\n";
    for (const Json& v : report["violations"]) {
        html << "<p>" << timeText(v["time"]) << " " << escape(v["check"].get<std::string>()) << ": "
             << escape(v["message"].get<std::string>()) << "</p>\n";
    }
    html << "<h2>Debug log</h2>\n<pre>";
    for (const Json& d : report["debugLog"]) {
        std::string text = d["text"].get<std::string>();
        text.erase(0, text.find_first_not_of('\n'));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        html << "[" << d["level"].get<int>() << "] " << escape(text) << "\n";
    }
    html << "</pre>\n<script>" << kTimelineScript << "</script>\n</body></html>\n";
    return html.str();
}

void HtmlTimeline::write(const std::filesystem::path& file, const Json& report) const
{
    std::ofstream out(file, std::ios::binary);
    if (!(out << page(report))) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace voksim
