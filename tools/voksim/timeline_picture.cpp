/*
 * Builds the SVG text lane by lane, from top to bottom. Each lane method opens a lane at y_,
 * appends its shapes to out_ and closes it, which moves y_ down by the lane's height. svg() wraps
 * the collected text in a frame as high as the final y_, so it is called after the lanes, which
 * appear in the order of their calls. Timed shapes are placed over the whole run, while the
 * requests' window only decides how long a request holds its row.
 */
#include "timeline_picture.h"

#include "timeline_colours.h"
#include "timeline_text.h"

#include <algorithm>
#include <cmath>

namespace voksim {

namespace {

constexpr double kLabelWidth = 190;
constexpr double kPlotWidth = 1150;
constexpr double kAxisHeight = 22;
constexpr double kLaneHeight = 22;
constexpr double kBarHeight = 14;
constexpr double kMinimumWidth = 1.5;  // so that a short phase in a long run stays visible
// The page's script shows the requests' window with this much room on either side.
constexpr double kWindowMargin = 0.02;

}  // namespace

TimeWindow requestsWindow(const Json& requests, std::uint64_t end)
{
    // Starts reversed so that the first request sets both ends. With no requests it stays reversed
    // and is returned as 0 to 0, because the constructor subtracts from from to without a sign and
    // a reversed window would wrap to a huge length.
    TimeWindow window{end, 0};
    for (const Json& r : requests) {
        window.from = std::min(window.from, timeOf(r, "started", timeOf(r, "issued", 0)));
        window.to = std::max(window.to, timeOf(r, "time", end));
    }
    return window.empty() ? TimeWindow{} : window;
}

// The end is at least 1 because x() divides by it. For a window of 1,000,000 ns the minimum is
// 1,040,000 * 28 / 1116, rounded up to 26,094, plus 200: 26,294 ns. An empty window leaves just
// the 200.
TimelinePicture::TimelinePicture(std::uint64_t end, TimeWindow requests)
    : end_(std::max<std::uint64_t>(end, 1)),
      requests_(requests),
      // The script's window of the requests is at most this wide, so a bar is at least this long in ns.
      minimumDrawn_(static_cast<std::uint64_t>(
                        std::ceil(static_cast<double>(requests.to - requests.from) * (1 + 2 * kWindowMargin) /
                                  (1 - (kRequestMinimumWidth + 6) / kPlotWidth) * kRequestMinimumWidth / kPlotWidth)) +
                    200),
      y_(kAxisHeight)
{}

// Time 0 falls at 190, right of the labels, and end_ at 190 + 1150 = 1340. A time beyond end_
// falls outside the plot, where the lane's clip path hides it.
double TimelinePicture::x(std::uint64_t t) const
{
    return kLabelWidth + static_cast<double>(t) * kPlotWidth / static_cast<double>(end_);
}

std::string TimelinePicture::rect(const std::string& cls, std::uint64_t t0, std::uint64_t t1, double y, double height,
                                  const std::string& title) const
{
    std::ostringstream out;
    // The class is written unescaped, so callers pass plain class names. The minimum width applies
    // to the drawn shape only; data-t0 and data-t1 keep the real times.
    out << "<rect class=\"" << cls << "\" data-t0=\"" << t0 << "\" data-t1=\"" << t1 << "\" x=\"" << x(t0)
        << "\" width=\"" << std::max(x(t1) - x(t0), kMinimumWidth) << "\" y=\"" << y << "\" height=\"" << height
        << "\"";
    if (title.empty())
        out << "/>";
    else
        out << "><title>" << escapeHtml(title) << "</title></rect>";
    return out.str();
}

std::string TimelinePicture::line(const std::string& cls, std::uint64_t t, double y0, double y1,
                                  const std::string& title) const
{
    std::ostringstream out;
    out << "<line class=\"" << cls << "\" data-t0=\"" << t << "\" x1=\"" << x(t) << "\" x2=\"" << x(t) << "\" y1=\""
        << y0 << "\" y2=\"" << y1 << "\"><title>" << escapeHtml(title) << "</title></line>";
    return out.str();
}

// A lane: its band and label, then what it draws, clipped to the plot.
void TimelinePicture::openLane(const std::string& label, const std::string& cls, const std::string& key, double height)
{
    out_ << "<g class=\"" << cls << "\" data-lane=\"" << escapeHtml(key) << "\">";
    out_ << "<rect class=\"lane-band\" x=\"0\" y=\"" << y_ << "\" width=\"" << kLabelWidth + kPlotWidth
         << "\" height=\"" << height - 2 << "\"/>";
    out_ << "<text class=\"lane-label\" x=\"4\" y=\"" << y_ + 14 << "\">" << escapeHtml(label) << "</text>";
    // The label is written before this group opens, since it lies left of the plot and the clip
    // path would cut it away. Two groups are now open, and closeLane() ends both.
    out_ << "<g clip-path=\"url(#plot)\">";
}

void TimelinePicture::closeLane(double height)
{
    out_ << "</g></g>";
    // The height must be the one given to openLane(), or the next lane would overlap this one or
    // leave a gap. Until this step y_ is the top of the current lane, which the lane methods rely
    // on.
    y_ += height;
}

void TimelinePicture::unitLane(const std::string& lane, const std::vector<const Json*>& requests)
{
    // Rows: each request in the first row that is free from its issue on.
    std::vector<std::uint64_t> rowEnds;
    // Rows are assigned in a pass of their own because the lane's height, needed by openLane(),
    // depends on how many there are.
    std::vector<std::size_t> rowOf;
    for (const Json* r : requests) {
        const std::uint64_t issued = timeOf(*r, "issued", 0);
        auto row = std::find_if(rowEnds.begin(), rowEnds.end(), [&](std::uint64_t rowEnd) { return rowEnd <= issued; });
        if (row == rowEnds.end()) row = rowEnds.insert(rowEnds.end(), 0);
        // The row stays taken until the completion or the minimum drawn length after the start,
        // whichever is later. With a minimum of 26,294 ns, a request that runs from 1,000 to 5,000
        // holds its row until 27,294: one issued at 20,000 gets another row, one issued at 30,000
        // can reuse this one.
        const std::uint64_t started = timeOf(*r, "started", issued);
        *row = std::max(timeOf(*r, "time", end_), started + minimumDrawn_);
        rowOf.push_back(static_cast<std::size_t>(row - rowEnds.begin()));
    }
    // One row gives 22, three give 22 + 2 * 14 = 50. Counting at least one row keeps the unsigned
    // subtraction from wrapping when the list is empty.
    const double height = kLaneHeight + kBarHeight * static_cast<double>(std::max<std::size_t>(rowEnds.size(), 1) - 1);
    openLane(lane, "lane unit-lane", lane, height);
    for (std::size_t k = 0; k < requests.size(); ++k) {
        const Json& r = *requests[k];
        // The first bar sits (22 - 2 - 14) / 2 = 3 below the lane's top, the next ones at 17, 31
        // and so on.
        const double barY = y_ + (kLaneHeight - 2 - kBarHeight) / 2 + kBarHeight * static_cast<double>(rowOf[k]);
        const std::string outcome = outcomeOf(r);
        const std::uint64_t issued = timeOf(r, "issued", 0);
        const std::uint64_t started = timeOf(r, "started", issued);
        const std::uint64_t done = timeOf(r, "time", end_);
        const std::string details = requestDetails(r);
        // The class carries the colour key and data-outcome the exact outcome: a "busy" request is
        // coloured as "other" but still says "busy".
        out_ << "<g class=\"request c-" << outcomeColourKey(outcome) << "\" data-request=\"" << r["id"].get<int>()
             << "\" data-lane=\"" << escapeHtml(lane) << "\" data-outcome=\"" << outcome << "\" data-details=\""
             << escapeHtml(details) << "\"><title>" << escapeHtml(details) << "</title>";
        // Without this test a request started at once would still show a queued sliver, as rect()
        // widens an empty span to 1.5.
        if (started > issued) out_ << rect("queued", issued, started, barY, kBarHeight);
        out_ << rect("active", started, done, barY, kBarHeight);
        if (r.contains("connections")) {
            for (const Json& c : r["connections"]) {
                out_ << rect("on-bus", c["connected"], timeOf(c, "disconnected", done), barY + 3, kBarHeight - 6);
            }
        }
        // The script shows the label, or the id where the label does not fit, or nothing.
        out_ << "<text class=\"bar-label\" data-t0=\"" << started << "\" x=\"" << x(started) + 3 << "\" y=\""
             << barY + kBarHeight - 3 << "\" data-label=\"" << escapeHtml(r.value("label", std::string()))
             << "\" data-id=\"" << r["id"].get<int>() << "\"></text>";
        out_ << "</g>";
    }
    closeLane(height);
}

void TimelinePicture::busLane(const std::string& lane, const std::vector<PhaseChange>& changes)
{
    openLane(lane, "lane bus-lane", lane, kLaneHeight);
    const PhaseChange* open = nullptr;
    // Draws the phase that was open until now; an empty phase draws nothing and so leaves a gap.
    // For DATA IN at 100, an empty phase at 300 and STATUS at 500, the bands are 100 to 300 and
    // 500 to the end. The changes must come in time order.
    auto close = [&](std::uint64_t at) {
        if (open != nullptr && !open->phase.empty()) {
            out_ << rect("phase c-" + phaseColourKey(open->phase), open->time, at, y_ + 3, kLaneHeight - 8,
                         open->phase + " " + timeText(open->time));
        }
    };
    for (const PhaseChange& change : changes) {
        if (change.lane != lane) continue;
        close(change.time);
        open = &change;
    }
    // The last phase has no later change to end it, so it runs to the end of the run.
    close(end_);
    closeLane(kLaneHeight);
}

void TimelinePicture::markLane(const std::string& label, const std::string& kind,
                               const std::vector<TimelineMark>& marks)
{
    openLane(label, "lane mark-lane", kind, kLaneHeight);
    for (const TimelineMark& m : marks) {
        if (m.kind == kind) {
            // The kind doubles as the colour key except for "reset", whose key in the colour table
            // is "bus-reset".
            out_ << line("mark c-" + std::string(kind == "reset" ? "bus-reset" : kind), m.time, y_ + 2,
                         y_ + kLaneHeight - 4, timeText(m.time) + " " + m.text);
        }
    }
    closeLane(kLaneHeight);
}

void TimelinePicture::noRequestsLane()
{
    openLane("requests", "lane empty-lane", "", kLaneHeight);
    out_ << "<text class=\"no-requests\" x=\"" << kLabelWidth + 6 << "\" y=\"" << y_ + 14 << "\">no requests</text>";
    closeLane(kLaneHeight);
}

std::string TimelinePicture::svg() const
{
    const std::uint64_t from = requests_.from, to = requests_.to;
    std::ostringstream svg;
    svg << "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kLabelWidth + kPlotWidth
        << "\" height=\"" << y_ << "\" data-left=\"" << kLabelWidth << "\" data-width=\"" << kPlotWidth
        << "\" data-end=\"" << end_ << "\" data-requests-from=\"" << from << "\" data-requests-to=\"" << to
        << "\" data-margin=\"" << kWindowMargin << "\" data-request-minimum=\"" << kRequestMinimumWidth << "\">"
        << "<defs><clipPath id=\"plot\"><rect x=\"" << kLabelWidth << "\" y=\"0\" width=\"" << kPlotWidth
        << "\" height=\"" << y_ << "\"/></clipPath></defs>"
        << "<g class=\"axis\" id=\"axis\" clip-path=\"url(#plot)\"></g>" << out_.str() << "</svg>\n";
    return svg.str();
}

}  // namespace voksim
