// Interrupt lines of the machine. A device model recomputes its line from its own state in
// one place and sets it; the port stand-in reads the line of each adapter and delivers the
// interrupt when no callback of that adapter is running.
//
// A line is asserted while any source drives it (shared lines are wired-OR). Each
// InterruptLine is one source; the controller's own set() is one more source per line, for
// callers that drive a line directly. A rising edge is counted when the line goes from no
// source to one; the observer and the trace (Interrupt events, name "IRQ<n>", address = line,
// value = level) see every change of a line's level, not every change of a source.
#pragma once

#include "sim/base/sim_time.h"

#include <array>
#include <cstdint>
#include <functional>

namespace sim {

class Clock;
class Trace;

constexpr unsigned kInterruptLines = 64;

class InterruptController {
public:
    // Drive the line from the controller's own source. A line number of kInterruptLines or
    // more throws std::out_of_range.
    void set(unsigned line, bool asserted);
    bool asserted(unsigned line) const { return line < kInterruptLines && count_[line] > 0; }
    // Sources asserting the line now.
    int sources(unsigned line) const { return line < kInterruptLines ? count_[line] : 0; }
    // Rising edges seen on a line since the counter was last taken.
    std::uint64_t takeEdges(unsigned line);

    // Called on every change of a line (tracing, VCD).
    void setObserver(std::function<void(unsigned line, bool asserted)> observer) { observer_ = std::move(observer); }

    // Emit an Interrupt trace event on every change of a line (the machine wires its own).
    void setTrace(Trace* trace, const Clock* clock)
    {
        trace_ = trace;
        clock_ = clock;
    }

private:
    friend class InterruptLine;
    void change(unsigned line, int delta);

    std::array<int, kInterruptLines> count_{};  // sources asserting the line (shared lines are wired-OR)
    std::array<std::uint64_t, kInterruptLines> edges_{};
    std::array<bool, kInterruptLines> direct_{};  // the controller's own source per line
    std::function<void(unsigned, bool)> observer_;
    Trace* trace_ = nullptr;
    const Clock* clock_ = nullptr;
};

// One source on one line. Setting it to the same level twice changes nothing.
class InterruptLine {
public:
    InterruptLine() = default;
    InterruptLine(InterruptController& controller, unsigned line) { connect(controller, line); }
    ~InterruptLine() { set(false); }
    InterruptLine(const InterruptLine&) = delete;
    InterruptLine& operator=(const InterruptLine&) = delete;

    // Moves the source (and its level) to another line; throws std::out_of_range for a line
    // the controller does not have.
    void connect(InterruptController& controller, unsigned line);
    void set(bool asserted);
    bool asserted() const { return asserted_; }
    unsigned line() const { return line_; }
    bool connected() const { return controller_ != nullptr; }

private:
    InterruptController* controller_ = nullptr;
    unsigned line_ = 0;
    bool asserted_ = false;
};

}  // namespace sim
