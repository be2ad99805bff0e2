// Trace sink that writes one JSON object per event and line:
//   {"time":1440,"kind":"register-read","source":"port","name":"ScsiPortReadRegisterUchar",
//    "address":821248,"value":90,"width":1}
// Keys come in a fixed order (time, kind, source, name, address, value, width, text). time
// and kind are always there; source, name and text when not empty; width when not zero;
// address and value when not zero or when the event has a width (an access or a signal shows
// its address and value even when they are 0). Bytes of text that are not UTF-8 are written
// as U+FFFD. The writer takes the kinds it is made with (all by default) and counts the
// events and bytes it wrote.
#pragma once

#include "sim/trace/trace.h"

#include <iosfwd>

namespace sim {

class JsonLinesWriter : public TraceSink {
public:
    explicit JsonLinesWriter(std::ostream& out, TraceKinds kinds = kAllTraceKinds) : out_(out), kinds_(kinds) {}
    void event(const TraceEvent& event) override;
    TraceKinds kinds() const override { return kinds_; }
    std::uint64_t events() const { return events_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    std::ostream& out_;
    TraceKinds kinds_;
    std::uint64_t events_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace sim
