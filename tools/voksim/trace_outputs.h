// The files a run writes its events to, when asked: every event as JSON lines (--trace) and
// the SCSI bus signals and interrupt lines as a VCD waveform (--vcd). They stay attached to the
// machine's trace for the run and are finished when the run ends.
#pragma once

#include "output_file.h"
#include "sim/machine/machine.h"
#include "sim/trace/json_lines_writer.h"
#include "sim/trace/vcd_writer.h"

#include <memory>
#include <optional>
#include <vector>

namespace voksim {

// The outputs a run was asked for, opened (and so found writable) before it starts.
struct RunFiles {
    std::optional<OutputFile> trace;
    std::optional<OutputFile> vcd;
};

class TraceOutputs {
public:
    TraceOutputs(sim::Machine& machine, RunFiles& files, const std::vector<unsigned>& interruptLines);
    ~TraceOutputs();
    TraceOutputs(const TraceOutputs&) = delete;
    TraceOutputs& operator=(const TraceOutputs&) = delete;

    // Ends the waveform at the run's end and closes both files; throws OutputError when one
    // of them could not be written.
    void finish();

private:
    sim::Machine& machine_;
    RunFiles& files_;
    std::unique_ptr<sim::JsonLinesWriter> traceWriter_;
    std::unique_ptr<sim::VcdWriter> vcdWriter_;
};

}  // namespace voksim
