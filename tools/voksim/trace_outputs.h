// The files a run writes its events to, when asked: the events of the chosen level as JSON
// lines (--trace, --trace-level), the waveform of the adapters' buses (--vcd) and the
// events the timeline page draws (--html). They stay attached to the machine's trace for
// the run and are finished when the run ends.
#pragma once

#include "html_timeline.h"
#include "sim/machine/machine.h"
#include "sim/trace/json_lines_writer.h"
#include "sim/trace/vcd_writer.h"

#include <filesystem>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voksim {

struct OutputFiles {
    std::optional<std::filesystem::path> trace;  // events as JSON lines
    sim::TraceLevel traceLevel = sim::TraceLevel::Events;
    std::optional<std::filesystem::path> vcd;    // bus waveform
    std::optional<std::filesystem::path> html;   // timeline page (scenario runs)
};

// "1.2 MB, 8,431 events": a trace's size as a person reads it.
std::string traceSizeText(std::uint64_t bytes, std::uint64_t events);

class TraceOutputs {
public:
    // Throws std::runtime_error when a file cannot be written.
    TraceOutputs(sim::Machine& machine, const OutputFiles& files, std::vector<sim::VcdSignal> vcdSignals);
    ~TraceOutputs();
    TraceOutputs(const TraceOutputs&) = delete;
    TraceOutputs& operator=(const TraceOutputs&) = delete;

    // Closes the files at the end of the run; the trace's size line goes to `messages`.
    void finish(std::ostream& messages);
    // The timeline's events, when a page was asked for.
    const HtmlTimeline* timeline() const { return timeline_.get(); }

private:
    sim::Machine& machine_;
    std::ofstream traceStream_;
    std::unique_ptr<sim::JsonLinesWriter> traceWriter_;
    std::ofstream vcdStream_;
    std::unique_ptr<sim::VcdWriter> vcdWriter_;
    std::unique_ptr<HtmlTimeline> timeline_;
};

}  // namespace voksim
