// Trace sink that turns bus signals, bus phases, interrupt lines and chosen model events
// into a VCD waveform (1 ns timescale) for a waveform viewer.
//
// The signals are declared up front from the caller's list; every declared signal starts at
// 0 (a released bus, a quiet line) at time 0. What drives a signal:
//   - kind Signal: Signal events named `event` (default: the signal's name), value 0/1, or a
//     byte for a multi-bit signal such as "DATA"; Interrupt events drive "IRQ<line>";
//   - kind Phase or Device: Phase or Device events named `event`, with their value.
// A signal with a `scope` takes only events whose source is that scope (and is drawn in a
// module of that name, with characters other than letters, digits and '_' written as '_'); one without takes events from any source. A `pulse` signal goes back
// to 0 that long after each change, so that repeated values (mailbox codes) stay visible.
// With `VcdVectors::Bits` every multi-bit signal is declared as that many single-bit wires,
// DATA_0 (the lowest) to DATA_7, each written when it changes: readers that take only
// single-bit wires (logic-analyser software) then see every line.
// A change to the same value writes nothing; events of undeclared signals and of other
// kinds are ignored. Time stamps are written only when time moves; an event stamped earlier
// than one already written (which the one clock does not produce) is written at the later
// time.
#pragma once

#include "sim/trace/trace.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

struct VcdSignal {
    VcdSignal(std::string name_, unsigned width_ = 1, std::string scope_ = {}, TraceKind kind_ = TraceKind::Signal,
              std::string event_ = {}, SimTime pulse_ = 0)
        : name(std::move(name_)),
          width(width_),
          scope(std::move(scope_)),
          kind(kind_),
          event(std::move(event_)),
          pulse(pulse_)
    {}
    std::string name;
    unsigned width = 1;
    std::string scope;
    TraceKind kind = TraceKind::Signal;
    std::string event;  // empty: the name
    SimTime pulse = 0;  // 0: the value holds until the next change
};

enum class VcdVectors { Vectors, Bits };

class VcdWriter : public TraceSink {
public:
    VcdWriter(std::ostream& out, std::vector<VcdSignal> signals, std::string scope = "sim",
              VcdVectors vectors = VcdVectors::Vectors);

    // The SCSI bus signals, the data lines and the given interrupt lines.
    static std::vector<VcdSignal> scsiBusSignals(const std::vector<unsigned>& interruptLines);

    void event(const TraceEvent& event) override;
    TraceKinds kinds() const override;
    // Writes a final time stamp so that the last values show up to `end`.
    void finish(SimTime end);

private:
    struct Declared {
        VcdSignal signal;
        std::string code;  // the vector's code, or the lowest bit's when split
        std::vector<std::string> bits;  // split: one code per bit, the lowest first
        std::uint32_t value = 0;
    };
    void change(Declared& declared, SimTime time, std::uint32_t value);
    void writeValue(const Declared& declared, std::uint32_t changedBits);
    void stamp(SimTime time);
    // Ends every pulse due by `time`, in time order.
    void settlePulses(SimTime time);
    Declared* find(const std::string& source, TraceKind kind, const std::string& name);

    std::ostream& out_;
    std::vector<Declared> declared_;
    std::unordered_map<std::string, std::size_t> byEvent_;
    std::multimap<SimTime, std::size_t> pulseEnds_;
    SimTime written_ = 0;
};

}  // namespace sim
