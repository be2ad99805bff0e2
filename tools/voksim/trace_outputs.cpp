#include "trace_outputs.h"

namespace voksim {

TraceOutputs::TraceOutputs(sim::Machine& machine, RunFiles& files, const std::vector<unsigned>& interruptLines)
    : machine_(machine), files_(files)
{
    if (files_.trace) {
        traceWriter_ = std::make_unique<sim::JsonLinesWriter>(files_.trace->stream());
        machine_.trace().addSink(*traceWriter_);
    }
    if (files_.vcd) {
        vcdWriter_ = std::make_unique<sim::VcdWriter>(files_.vcd->stream(), sim::VcdWriter::scsiBusSignals(interruptLines));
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
    std::optional<OutputError> failure;
    for (std::optional<OutputFile>* file : {&files_.trace, &files_.vcd}) {
        try {
            if (*file) (*file)->close();
        } catch (const OutputError& error) {
            if (!failure) failure = error;
        }
    }
    if (failure) throw *failure;
}

}  // namespace voksim
