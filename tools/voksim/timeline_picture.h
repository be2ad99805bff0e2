// The SVG picture of the timeline page: lanes of requests, bus phases and marks on one time
// axis. Every element carries its simulated times (data-t0, data-t1) for the page's script,
// which places them for the zoomed window; the positions written here are those of the whole
// run. The page opens on the window of the requests, where the script gives every request
// bar a minimum width (its real times are in its tooltip), so that a request of a few
// microseconds stays visible and labelled beside one of a second; the rows of a unit's lane
// are laid out with that width, so that widened bars do not cover each other.
#pragma once

#include "report.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace voksim {

struct PhaseChange {
    std::uint64_t time;
    std::string lane;  // "bus0", "adapter0.scsi target 3"
    std::string phase;  // empty: off the bus
};

struct TimelineMark {
    std::uint64_t time;
    std::string kind;  // "interrupt", "reset", "error-log", "violation"
    std::string text;
};

// The narrowest a request bar is drawn, in pixels: wide enough for its id.
constexpr double kRequestMinimumWidth = 28;

struct TimeWindow {
    std::uint64_t from = 0, to = 0;
    bool empty() const { return to <= from; }
};

// From the first start to the last completion (the run's end for one that never completed).
TimeWindow requestsWindow(const Json& requests, std::uint64_t end);

class TimelinePicture {
public:
    TimelinePicture(std::uint64_t end, TimeWindow requests);

    // One logical unit's requests, each a bar from issue to completion labelled with its label
    // or id; requests that overlap (as drawn) get rows of their own.
    void unitLane(const std::string& lane, const std::vector<const Json*>& requests);
    // The lane that says there are none.
    void noRequestsLane();
    // One bus's (or one target's) phases, from the changes of that lane.
    void busLane(const std::string& lane, const std::vector<PhaseChange>& changes);
    // The marks of one kind.
    void markLane(const std::string& label, const std::string& kind, const std::vector<TimelineMark>& marks);

    // The whole <svg> element, with the time window of the requests for the script.
    std::string svg() const;

private:
    double x(std::uint64_t t) const;
    std::string rect(const std::string& cls, std::uint64_t t0, std::uint64_t t1, double y, double height,
                     const std::string& title = "") const;
    std::string line(const std::string& cls, std::uint64_t t, double y0, double y1, const std::string& title) const;
    void openLane(const std::string& label, const std::string& cls, const std::string& key, double height);
    void closeLane(double height);

    std::uint64_t end_;
    TimeWindow requests_;
    std::uint64_t minimumDrawn_;  // kRequestMinimumWidth in the requests' window, in ns
    std::ostringstream out_;
    double y_;  // the top of the next lane
};

}  // namespace voksim
