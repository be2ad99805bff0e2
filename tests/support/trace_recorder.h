// The trace sink every test rig uses to see what a run traced: it keeps each event of the
// kinds it was made for, in order.
#pragma once

#include "sim/trace/trace.h"

#include <initializer_list>
#include <vector>

namespace testsupport {

class TraceRecorder final : public sim::TraceSink {
public:
    TraceRecorder() = default;
    TraceRecorder(std::initializer_list<sim::TraceKind> kinds)
    {
        kinds_ = 0;
        for (sim::TraceKind kind : kinds) kinds_ |= sim::traceKindBit(kind);
    }

    sim::TraceKinds kinds() const override { return kinds_; }
    void event(const sim::TraceEvent& event) override { events.push_back(event); }

    std::vector<sim::TraceEvent> events;

private:
    sim::TraceKinds kinds_ = sim::kAllTraceKinds;
};

}  // namespace testsupport
