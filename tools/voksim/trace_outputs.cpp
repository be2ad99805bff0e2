/*
 * Connects the requested output files to the machine's trace and finishes them. The constructor
 * creates a sink for each file that was opened, the run feeds the sinks, and the destructor
 * detaches them. writePage() has to come before finish(), which closes the files. The machine and
 * the RunFiles are held by reference and must outlive this object.
 */
#include "trace_outputs.h"

#include <cstdio>
#include <ostream>

namespace voksim {

namespace {

std::string withThousands(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    // Goes from the right so that earlier positions stay valid: 1234567 becomes 1234,567 and then
    // 1,234,567. Stopping at 3 avoids a leading comma, so 123 stays as it is.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

}  // namespace

std::string traceSizeText(std::uint64_t bytes, std::uint64_t events)
{
    char size[32];
    if (bytes >= 1000 * 1000) {
        std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1e6);
    } else if (bytes >= 1000) {
        std::snprintf(size, sizeof size, "%.1f KB", static_cast<double>(bytes) / 1e3);
    } else {
        std::snprintf(size, sizeof size, "%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return std::string(size) + ", " + withThousands(events) + (events == 1 ? " event" : " events");
}

TraceOutputs::TraceOutputs(sim::Machine& machine, RunFiles& files, std::vector<sim::VcdSignal> vcdSignals)
    : machine_(machine), files_(files)
{
    if (files_.trace) {
        traceWriter_ =
            std::make_unique<sim::JsonLinesWriter>(files_.trace->stream(), sim::traceLevelKinds(files_.traceLevel));
        machine_.trace().addSink(*traceWriter_);
    }
    if (files_.vcd) {
        vcdWriter_ =
            std::make_unique<sim::VcdWriter>(files_.vcd->stream(), std::move(vcdSignals), "sim", files_.vcdVectors);
        machine_.trace().addSink(*vcdWriter_);
    }
    if (files_.html) {
        timeline_ = std::make_unique<HtmlTimeline>();
        machine_.trace().addSink(*timeline_);
    }
}

TraceOutputs::~TraceOutputs()
{
    // Detached here because the members are destroyed after this body, and the trace would
    // otherwise still refer to sinks that are gone.
    if (traceWriter_) machine_.trace().removeSink(*traceWriter_);
    if (vcdWriter_) machine_.trace().removeSink(*vcdWriter_);
    if (timeline_) machine_.trace().removeSink(*timeline_);
}

void TraceOutputs::writePage(const Json& report, const std::string& description)
{
    if (timeline_) files_.html->stream() << timeline_->page(report, description);
}

void TraceOutputs::finish(std::ostream& messages)
{
    // The waveform's end has to be written while its file is still open.
    if (vcdWriter_) vcdWriter_->finish(machine_.clock().now());
    std::optional<OutputError> failure;
    for (std::optional<OutputFile>* file : {&files_.trace, &files_.vcd, &files_.html}) {
        try {
            if (*file) (*file)->close();
        } catch (const OutputError& error) {
            // Keeps the first failure and goes on, so that one bad file does not leave the others
            // unclosed. It is thrown after the loop, and the size line is then not printed.
            if (!failure) failure = error;
        }
    }
    if (failure) throw *failure;
    if (traceWriter_) messages << "trace: " << traceSizeText(traceWriter_->bytes(), traceWriter_->events()) << "\n";
}

}  // namespace voksim
