// The files a run writes its events to, when asked: the events of the chosen level as JSON
// lines (--trace, --trace-level), the waveform of the adapters' buses (--vcd) and the
// timeline page (--html). They stay attached to the machine's trace for the run and are
// finished when the run ends.
#pragma once

#include "html_timeline.h"
#include "output_file.h"
#include "sim/machine/machine.h"
#include "sim/trace/json_lines_writer.h"
#include "sim/trace/vcd_writer.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voksim {

// The outputs a run was asked for, opened (and so found writable) before it starts.
struct RunFiles {
    std::optional<OutputFile> trace;
    sim::TraceLevel traceLevel = sim::TraceLevel::Events;
    std::optional<OutputFile> vcd;
    sim::VcdVectors vcdVectors = sim::VcdVectors::Vectors;  // --vcd-bits: every vector as single-bit wires
    std::optional<OutputFile> html;  // scenario runs only: the page is drawn from the report
};

// "1.2 MB, 8,431 events": a trace's size as a person reads it.
std::string traceSizeText(std::uint64_t bytes, std::uint64_t events);

class TraceOutputs {
public:
    TraceOutputs(sim::Machine& machine, RunFiles& files, std::vector<sim::VcdSignal> vcdSignals);
    ~TraceOutputs();
    TraceOutputs(const TraceOutputs&) = delete;
    TraceOutputs& operator=(const TraceOutputs&) = delete;

    // Writes the timeline page of the run's report, when one was asked for.
    void writePage(const Json& report, const std::string& description);
    // Ends the waveform at the run's end and closes the files; the trace's size line goes to
    // `messages`. Throws OutputError when one of them could not be written.
    void finish(std::ostream& messages);

private:
    sim::Machine& machine_;
    RunFiles& files_;
    std::unique_ptr<sim::JsonLinesWriter> traceWriter_;
    std::unique_ptr<sim::VcdWriter> vcdWriter_;
    std::unique_ptr<HtmlTimeline> timeline_;
};

}  // namespace voksim
