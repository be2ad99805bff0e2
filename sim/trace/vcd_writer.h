// Trace sink that turns bus signals and interrupt lines into a VCD waveform (1 ns timescale)
// for a waveform viewer.
//
// The signals are declared up front from the caller's list; every declared signal starts at
// 0 (a released bus, a quiet line) at time 0. A Signal event changes the declared signal of
// its name (value 0/1; a multi-bit signal such as "DATA" takes the value as a byte); an
// Interrupt event changes the signal "IRQ<address>". A change to the same value writes
// nothing; events for undeclared signals and all other kinds are ignored. Time stamps are
// written only when time moves; an event stamped earlier than one already written (which the
// one clock does not produce) is written at the later time.
#pragma once

#include "sim/trace/trace.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

struct VcdSignal {
    std::string name;
    unsigned width = 1;
};

class VcdWriter : public TraceSink {
public:
    VcdWriter(std::ostream& out, std::vector<VcdSignal> signals, std::string scope = "sim");

    // The SCSI bus signals, the data lines and the given interrupt lines.
    static std::vector<VcdSignal> scsiBusSignals(const std::vector<unsigned>& interruptLines);

    void event(const TraceEvent& event) override;
    // Writes a final time stamp so that the last values show up to `end`.
    void finish(SimTime end);

private:
    struct Declared {
        VcdSignal signal;
        std::string code;
        std::uint32_t value = 0;
    };
    void change(Declared& declared, SimTime time, std::uint32_t value);
    void writeValue(const Declared& declared);
    void stamp(SimTime time);

    std::ostream& out_;
    std::vector<Declared> declared_;
    std::unordered_map<std::string, std::size_t> byName_;
    SimTime written_ = 0;
};

}  // namespace sim
