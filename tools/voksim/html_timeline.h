// The timeline page of a run (--html): one self-contained HTML file, no network and no
// external scripts. An SVG (timeline_picture.h): a time axis; one lane per logical unit with each
// request as a bar from issue to completion (pale while queued, solid once the miniport has
// it, dark while its target holds the bus), coloured by outcome, its CDB, status, sense and
// bytes on hover and click; one lane per bus (or per target of a bus-master adapter) with
// its phases; marks for interrupts, resets, error-log entries and contract checks. A little
// inline script zooms (wheel, drag, buttons) and shows the details; the request table and
// the logs follow the picture.
//
// It is one more writer of the run: a trace sink for the events it draws, and the run's
// report for everything else.
#pragma once

#include "report.h"
#include "sim/trace/trace.h"
#include "timeline_picture.h"

#include <string>
#include <vector>

namespace voksim {

class HtmlTimeline : public sim::TraceSink {
public:
    void event(const sim::TraceEvent& event) override;
    sim::TraceKinds kinds() const override;

    // The page for this run's report; `description` is the scenario's own.
    std::string page(const Json& report, const std::string& description = {}) const;

private:
    std::vector<PhaseChange> phases_;
    std::vector<TimelineMark> marks_;
};

}  // namespace voksim
