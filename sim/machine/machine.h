// The simulated machine: one clock, the memory and I/O address spaces, physical memory for
// bus-master buffers, the interrupt lines and the trace stream. Device models and the port stand-in are
// plugged into one Machine; nothing in it knows either.
#pragma once

#include "sim/machine/address_space.h"
#include "sim/machine/clock.h"
#include "sim/machine/interrupts.h"
#include "sim/machine/physical_memory.h"
#include "sim/trace/trace.h"

namespace sim {

class Machine {
public:
    Machine() : memory_(clock_, Space::Memory), io_(clock_, Space::Io) { interrupts_.setTrace(&trace_, &clock_); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Clock& clock() { return clock_; }
    AddressSpace& memory() { return memory_; }
    AddressSpace& io() { return io_; }
    AddressSpace& space(Space s) { return s == Space::Memory ? memory_ : io_; }
    PhysicalMemory& physical() { return physical_; }
    InterruptController& interrupts() { return interrupts_; }
    Trace& trace() { return trace_; }

    // Busy wait of the processor: time passes, events run.
    void stall(SimTime duration) { clock_.advance(duration); }

private:
    // Declared in the order they depend on each other: the trace outlives every producer.
    Trace trace_;
    Clock clock_;
    AddressSpace memory_;
    AddressSpace io_;
    PhysicalMemory physical_;
    InterruptController interrupts_;
};

}  // namespace sim
