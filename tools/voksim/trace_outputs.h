// The files a run writes its events to, when asked: every event as JSON lines (--trace) and
// the SCSI bus signals and interrupt lines as a VCD waveform (--vcd). They stay attached to the
// machine's trace for the run and are finished when the run ends.
#pragma once

#include "sim/machine/machine.h"
#include "sim/trace/json_lines_writer.h"
#include "sim/trace/vcd_writer.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace voksim {

class TraceOutputs {
public:
    // Throws std::runtime_error when a file cannot be written.
    TraceOutputs(sim::Machine& machine, const std::optional<std::filesystem::path>& traceFile,
                 const std::optional<std::filesystem::path>& vcdFile, const std::vector<unsigned>& interruptLines);
    ~TraceOutputs();
    TraceOutputs(const TraceOutputs&) = delete;
    TraceOutputs& operator=(const TraceOutputs&) = delete;

    // Closes the waveform at the end of the run.
    void finish();

private:
    sim::Machine& machine_;
    std::ofstream traceStream_;
    std::unique_ptr<sim::JsonLinesWriter> traceWriter_;
    std::ofstream vcdStream_;
    std::unique_ptr<sim::VcdWriter> vcdWriter_;
};

}  // namespace voksim
