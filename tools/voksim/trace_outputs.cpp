#include "trace_outputs.h"

#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace voksim {

namespace {

void openOrThrow(std::ofstream& stream, const std::filesystem::path& file)
{
    stream.open(file, std::ios::binary);
    if (!stream) throw std::runtime_error("cannot write " + file.string());
}

std::string withThousands(std::uint64_t value)
{
    std::string digits = std::to_string(value);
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

TraceOutputs::TraceOutputs(sim::Machine& machine, const OutputFiles& files, std::vector<sim::VcdSignal> vcdSignals)
    : machine_(machine)
{
    if (files.trace) {
        openOrThrow(traceStream_, *files.trace);
        traceWriter_ = std::make_unique<sim::JsonLinesWriter>(traceStream_, sim::traceLevelKinds(files.traceLevel));
        machine_.trace().addSink(*traceWriter_);
    }
    if (files.vcd) {
        openOrThrow(vcdStream_, *files.vcd);
        vcdWriter_ = std::make_unique<sim::VcdWriter>(vcdStream_, std::move(vcdSignals));
        machine_.trace().addSink(*vcdWriter_);
    }
    if (files.html) {
        timeline_ = std::make_unique<HtmlTimeline>();
        machine_.trace().addSink(*timeline_);
    }
}

TraceOutputs::~TraceOutputs()
{
    if (traceWriter_) machine_.trace().removeSink(*traceWriter_);
    if (vcdWriter_) machine_.trace().removeSink(*vcdWriter_);
    if (timeline_) machine_.trace().removeSink(*timeline_);
}

void TraceOutputs::finish(std::ostream& messages)
{
    if (vcdWriter_) {
        vcdWriter_->finish(machine_.clock().now());
        if (!vcdStream_) throw std::runtime_error("cannot write the waveform");
    }
    if (traceWriter_) {
        traceStream_.flush();
        if (!traceStream_) throw std::runtime_error("cannot write the trace");
        messages << "trace: " << traceSizeText(static_cast<std::uint64_t>(traceStream_.tellp()), traceWriter_->events()) << "\n";
    }
}

}  // namespace voksim
