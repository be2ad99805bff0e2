// The trace stream's names and sink list.
#include "sim/trace/trace.h"

#include <algorithm>

namespace sim {

// The switch has no default, so a compiler that checks enum switches can point out a new kind
// without a name. A value outside the enumerators ends in "unknown".
const char* traceKindName(TraceKind kind)
{
    switch (kind) {
    case TraceKind::RegisterRead: return "register-read";
    case TraceKind::RegisterWrite: return "register-write";
    case TraceKind::Call: return "call";
    case TraceKind::Notification: return "notification";
    case TraceKind::ErrorLog: return "error-log";
    case TraceKind::DebugPrint: return "debug-print";
    case TraceKind::Signal: return "signal";
    case TraceKind::Phase: return "phase";
    case TraceKind::Interrupt: return "interrupt";
    case TraceKind::GuestError: return "guest-error";
    case TraceKind::Device: return "device";
    case TraceKind::Note: return "note";
    }
    return "unknown";
}

// Levels are made by taking kinds away from the full set, so a kind added to the enum shows at
// every level unless it is masked here.
TraceKinds traceLevelKinds(TraceLevel level)
{
    const TraceKinds registers = traceKindBit(TraceKind::RegisterRead) | traceKindBit(TraceKind::RegisterWrite);
    const TraceKinds signals = traceKindBit(TraceKind::Signal);
    switch (level) {
    case TraceLevel::Events: return kAllTraceKinds & ~registers & ~signals;
    case TraceLevel::Registers: return kAllTraceKinds & ~signals;
    case TraceLevel::Signals: return kAllTraceKinds;
    }
    return kAllTraceKinds;
}

void Trace::addSink(TraceSink& sink)
{
    // The sink is kept by pointer, so it must stay alive until removeSink. Its kinds are copied
    // here, and a later change in what kinds() returns has no effect.
    sinks_.push_back({&sink, sink.kinds()});
    wanted_ |= sinks_.back().kinds;
}

void Trace::removeSink(TraceSink& sink)
{
    std::erase_if(sinks_, [&](const Subscriber& s) { return s.sink == &sink; });
    // Another sink may want the same kinds, so the union is rebuilt from those that remain.
    wanted_ = 0;
    for (const Subscriber& s : sinks_) wanted_ |= s.kinds;
}

void Trace::guestError(TraceEvent event)
{
    event.kind = TraceKind::GuestError;
    ++guestErrors_;
    // Listeners hear of the error before the sinks do. They must not add or remove listeners from
    // this call, which would disturb the loop.
    for (GuestErrorListener* listener : listeners_) listener->guestError(event);
    emit(event);
}

void Trace::removeGuestErrorListener(GuestErrorListener& listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
}

}  // namespace sim
