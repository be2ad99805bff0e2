// Interrupt lines of the machine. A device model recomputes its line from its own state in
// one place and sets it; the port stand-in reads the line of each adapter and delivers the
// interrupt when no callback of that adapter is running.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace sim {

constexpr unsigned kInterruptLines = 64;

class InterruptController {
public:
    void set(unsigned line, bool asserted);
    bool asserted(unsigned line) const { return line < kInterruptLines && count_[line] > 0; }
    // Rising edges seen on a line since the counter was last taken.
    std::uint64_t takeEdges(unsigned line);

    // Called on every change of a line (tracing, VCD).
    void setObserver(std::function<void(unsigned line, bool asserted)> observer) { observer_ = std::move(observer); }

private:
    friend class InterruptLine;
    void change(unsigned line, int delta);

    std::array<int, kInterruptLines> count_{};  // sources asserting the line (shared lines are wired-OR)
    std::array<std::uint64_t, kInterruptLines> edges_{};
    std::function<void(unsigned, bool)> observer_;
};

// One source on one line. Setting it to the same level twice changes nothing.
class InterruptLine {
public:
    InterruptLine() = default;
    InterruptLine(InterruptController& controller, unsigned line) : controller_(&controller), line_(line) {}
    ~InterruptLine() { set(false); }
    InterruptLine(const InterruptLine&) = delete;
    InterruptLine& operator=(const InterruptLine&) = delete;

    void connect(InterruptController& controller, unsigned line);
    void set(bool asserted);
    bool asserted() const { return asserted_; }
    unsigned line() const { return line_; }

private:
    InterruptController* controller_ = nullptr;
    unsigned line_ = 0;
    bool asserted_ = false;
};

}  // namespace sim
