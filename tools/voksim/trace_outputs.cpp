#include "trace_outputs.h"

#include <stdexcept>

namespace voksim {

namespace {

void openOrThrow(std::ofstream& stream, const std::filesystem::path& file)
{
    stream.open(file);
    if (!stream) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

TraceOutputs::TraceOutputs(sim::Machine& machine, const std::optional<std::filesystem::path>& traceFile,
                           const std::optional<std::filesystem::path>& vcdFile, const std::vector<unsigned>& interruptLines)
    : machine_(machine)
{
    if (traceFile) {
        openOrThrow(traceStream_, *traceFile);
        traceWriter_ = std::make_unique<sim::JsonLinesWriter>(traceStream_);
        machine_.trace().addSink(*traceWriter_);
    }
    if (vcdFile) {
        openOrThrow(vcdStream_, *vcdFile);
        vcdWriter_ = std::make_unique<sim::VcdWriter>(vcdStream_, sim::VcdWriter::scsiBusSignals(interruptLines));
        machine_.trace().addSink(*vcdWriter_);
    }
}

TraceOutputs::~TraceOutputs()
{
    if (traceWriter_) machine_.trace().removeSink(*traceWriter_);
    if (vcdWriter_) machine_.trace().removeSink(*vcdWriter_);
}

void TraceOutputs::finish()
{
    if (vcdWriter_) vcdWriter_->finish(machine_.clock().now());
}

}  // namespace voksim
