// The SVG picture of the timeline page: lanes of requests, bus phases and marks on one time
// axis. Every element carries its simulated times (data-t0, data-t1) for the page's script,
// which places them for the zoomed window; the positions written here are those of the whole
// run.
#pragma once

#include "report.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace voksim {

struct PhaseChange {
    std::uint64_t time;
    std::string lane;   // "bus0", "adapter0.scsi target 3"
    std::string phase;  // empty: off the bus
};

struct TimelineMark {
    std::uint64_t time;
    std::string kind;   // "interrupt", "reset", "error-log", "violation"
    std::string text;
};

class TimelinePicture {
public:
    explicit TimelinePicture(std::uint64_t end);

    // One logical unit's requests, each a bar from issue to completion; requests that overlap
    // get rows of their own.
    void unitLane(const std::string& lane, const std::vector<const Json*>& requests);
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
    std::ostringstream out_;
    double y_;                   // the top of the next lane
    std::uint64_t requestsFrom_;  // the window the requests span
    std::uint64_t requestsTo_ = 0;
};

}  // namespace voksim
