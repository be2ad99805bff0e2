// Wired-OR interrupt lines with edge counting.
#include "sim/machine/interrupts.h"

#include "sim/machine/clock.h"
#include "sim/trace/trace.h"

#include <stdexcept>
#include <string>

namespace sim {

namespace {

void checkLine(unsigned line)
{
    if (line >= kInterruptLines) {
        throw std::out_of_range("interrupt line " + std::to_string(line) + " does not exist (0.." +
                                std::to_string(kInterruptLines - 1) + ")");
    }
}

}  // namespace

void InterruptController::set(unsigned line, bool asserted)
{
    checkLine(line);
    // A repeated level must not reach change(), or this one source would count twice and a single
    // release would leave the line high.
    if (direct_[line] == asserted) return;
    direct_[line] = asserted;
    change(line, asserted ? 1 : -1);
}

std::uint64_t InterruptController::takeEdges(unsigned line)
{
    // Unlike set(), an unknown line gives 0 rather than throwing.
    if (line >= kInterruptLines) return 0;
    std::uint64_t edges = edges_[line];
    edges_[line] = 0;
    return edges;
}

void InterruptController::change(unsigned line, int delta)
{
    bool before = count_[line] > 0;
    count_[line] += delta;
    bool after = count_[line] > 0;
    // With two sources count_ goes 0, 1, 2, 1, 0; only the first and last steps pass here, making
    // one rising edge.
    if (before == after) return;
    if (after) ++edges_[line];
    if (trace_ != nullptr && trace_->enabled()) {
        TraceEvent event;
        event.time = clock_ != nullptr ? clock_->now() : 0;
        event.kind = TraceKind::Interrupt;
        event.source = "irq";
        event.name = "IRQ" + std::to_string(line);
        event.address = line;
        event.value = after ? 1 : 0;
        event.width = 1;
        trace_->emit(event);
    }
    // Called last, so an observer that queries the line sees the new level.
    if (observer_) observer_(line, after);
}

void InterruptLine::connect(InterruptController& controller, unsigned line)
{
    // Checked first, so a throw leaves the source on its old line.
    checkLine(line);
    // Saved because set(false), which must still reach the old controller, clears asserted_.
    bool level = asserted_;
    set(false);
    controller_ = &controller;
    line_ = line;
    set(level);
}

void InterruptLine::set(bool asserted)
{
    if (asserted == asserted_) return;
    asserted_ = asserted;
    // Before connect() the level is only remembered, and connect() applies it.
    if (controller_ != nullptr) controller_->change(line_, asserted ? 1 : -1);
}

}  // namespace sim
