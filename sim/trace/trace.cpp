// The trace stream's names and sink list.
#include "sim/trace/trace.h"

#include <algorithm>

namespace sim {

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

void Trace::removeSink(TraceSink& sink)
{
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), &sink), sinks_.end());
}

void Trace::guestError(TraceEvent event)
{
    event.kind = TraceKind::GuestError;
    ++guestErrors_;
    for (GuestErrorListener* listener : listeners_) listener->guestError(event);
    emit(event);
}

void Trace::removeGuestErrorListener(GuestErrorListener& listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
}

}  // namespace sim
