// One event stream for the whole simulation: register and port accesses, bus signals and
// phases, interrupts, port-driver notifications, error-log and debug-log entries, guest
// errors of the device models. Each sink says which kinds it takes; producers ask wants()
// (or enabled(), for rare events) before building an event, so a run pays one branch per
// access for every kind no sink takes.
#pragma once

#include "sim/base/sim_time.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class TraceKind : std::uint8_t {
    RegisterRead,  // a driver's access through a port routine or a trapped plain access
    RegisterWrite,
    Call,  // a port routine or a miniport callback entered (name = routine)
    Notification,  // ScsiPortNotification / ScsiPortCompleteRequest
    ErrorLog,
    DebugPrint,
    Signal,  // a SCSI bus signal or the data lines changed (name = signal, value = level/byte)
    Phase,  // a SCSI bus phase began (text = phase name)
    Interrupt,  // an interrupt line changed (address = line, value = level)
    GuestError,  // a device model saw something a real board would not expect
    Device,  // a device model's own activity (firmware step, command started)
    Note
};

const char* traceKindName(TraceKind kind);

// A set of kinds, one bit per kind.
using TraceKinds = std::uint32_t;
constexpr TraceKinds traceKindBit(TraceKind kind) { return TraceKinds{1} << static_cast<unsigned>(kind); }
constexpr TraceKinds kAllTraceKinds = (TraceKinds{1} << (static_cast<unsigned>(TraceKind::Note) + 1)) - 1;

// How much a trace file holds. Events: requests, calls, phases, interrupts, resets, logs and
// model activity; Registers adds every register and port access; Signals adds every bus
// signal edge as well.
enum class TraceLevel { Events, Registers, Signals };
TraceKinds traceLevelKinds(TraceLevel level);

struct TraceEvent {
    SimTime time = 0;
    TraceKind kind = TraceKind::Note;
    std::string source;  // who produced it: "port", "adapter0", "bus0", "target3"...
    std::string name;
    std::uint64_t address = 0;
    std::uint32_t value = 0;
    unsigned width = 0;
    std::string text;
};

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void event(const TraceEvent& event) = 0;
    // The kinds this sink is given; asked once, when the sink is added.
    virtual TraceKinds kinds() const { return kAllTraceKinds; }
};

// Told of every guest error, whether or not the trace has sinks (the port stand-in turns each
// into a contract violation).
class GuestErrorListener {
public:
    virtual ~GuestErrorListener() = default;
    virtual void guestError(const TraceEvent& event) = 0;
};

class Trace {
public:
    bool enabled() const { return !sinks_.empty(); }
    bool wants(TraceKind kind) const { return (wanted_ & traceKindBit(kind)) != 0; }
    void addSink(TraceSink& sink);
    void removeSink(TraceSink& sink);
    void emit(const TraceEvent& event)
    {
        const TraceKinds bit = traceKindBit(event.kind);
        for (const Subscriber& s : sinks_) {
            if (s.kinds & bit) s.sink->event(event);
        }
    }

    // A device model saw an access the real board would not answer as the driver expects.
    // Unlike every other event it is counted and passed to the listeners even without a sink,
    // so that a run fails on it without paying for a trace.
    void guestError(TraceEvent event);
    std::uint64_t guestErrors() const { return guestErrors_; }
    void addGuestErrorListener(GuestErrorListener& listener) { listeners_.push_back(&listener); }
    void removeGuestErrorListener(GuestErrorListener& listener);

private:
    struct Subscriber {
        TraceSink* sink;
        TraceKinds kinds;
    };
    std::vector<Subscriber> sinks_;
    TraceKinds wanted_ = 0;
    std::vector<GuestErrorListener*> listeners_;
    std::uint64_t guestErrors_ = 0;
};

}  // namespace sim
