// The run loop: start requests on ready adapters, deliver interrupts, act on expired
// deadlines, and otherwise let the clock jump to its next event.
//
// An adapter's interrupt is delivered only between its callbacks: a line raised during a
// callback is seen when the loop next looks. A latched (edge-triggered) line is delivered
// once per rising edge; a level-sensitive line for as long as it is asserted. A level line
// that stays asserted through kStormDeliveries deliveries that the miniport does not claim
// or that take no simulated time is an interrupt storm: it is reported and not delivered
// again until it drops.
#include "sim/port/active_call.h"

#include <algorithm>

namespace sim::port {

namespace {

constexpr std::uint32_t kStormDeliveries = 10'000;

}  // namespace

void PortDriverImpl::collectEdges()
{
    std::array<bool, kInterruptLines> taken{};
    std::array<std::uint64_t, kInterruptLines> edges{};
    InterruptController& interrupts = machine_.interrupts();
    for (Adapter* adapter : adapters_) {
        if (!adapter->interruptConnected || adapter->mode != Latched) continue;
        unsigned line = adapter->line;
        if (!taken[line]) {
            taken[line] = true;
            edges[line] = interrupts.takeEdges(line);
        }
        adapter->pendingEdges += edges[line];
    }
}

bool PortDriverImpl::interruptPending(const Adapter& adapter) const
{
    if (!adapter.interruptConnected || !adapter.inService()) return false;
    if (adapter.mode == Latched) return adapter.pendingEdges > 0;
    return machine_.interrupts().asserted(adapter.line) && !adapter.stormStopped;
}

bool PortDriverImpl::deliverInterrupt(Adapter& adapter)
{
    if (!adapter.interruptConnected || !adapter.inService()) return false;
    InterruptController& interrupts = machine_.interrupts();
    if (adapter.mode == LevelSensitive && !interrupts.asserted(adapter.line)) {
        adapter.stormStopped = false;
        adapter.stormCount = 0;
        return false;
    }
    if (!interruptPending(adapter)) return false;
    PHW_INTERRUPT isr = miniports_[adapter.miniport].init.HwInterrupt;
    if (adapter.running != Callback::None) {
        // Only a run loop started from inside a callback gets here.
        call(&adapter, Callback::HwInterrupt, [] {});
        return false;
    }
    if (adapter.mode == Latched) {
        --adapter.pendingEdges;
        call(&adapter, Callback::HwInterrupt, [&] { isr(adapter.extensionBase()); });
        return true;
    }
    SimTime before = machine_.clock().now();
    BOOLEAN claimed = FALSE;
    call(&adapter, Callback::HwInterrupt, [&] { claimed = isr(adapter.extensionBase()); });
    if (!interrupts.asserted(adapter.line)) {
        adapter.stormCount = 0;
    } else if (claimed == FALSE || machine_.clock().now() == before) {
        if (++adapter.stormCount >= kStormDeliveries) {
            adapter.stormStopped = true;
            adapter.stormCount = 0;
            violate("interrupt-storm",
                    "the level-sensitive interrupt " + std::to_string(adapter.line) + " of " + adapterName(adapter) +
                        " stayed asserted through " + std::to_string(kStormDeliveries) +
                        " deliveries that the miniport did not claim or that took no time; it is not "
                        "delivered again until it drops");
        }
    } else {
        adapter.stormCount = 0;
    }
    adapter.lastDelivery = before;
    return true;
}

void PortDriverImpl::reportStranded(bool atLimit)
{
    for (std::size_t id = 0; id < requests_.size(); ++id) {
        Request& request = requests_[id];
        if (request.reportedNeverCompleted || request.state == RequestState::Completed) continue;
        request.reportedNeverCompleted = true;
        const char* why = atLimit ? " when the run reached its time limit" : " and nothing was left to happen";
        if (request.state == RequestState::Outstanding) {
            violate("never-completed", requestName(request) + " was given to HwStartIo and never completed" + why);
        } else {
            violate("never-started",
                    requestName(request) + " was never given to HwStartIo" + std::string(why) +
                        (adapters_[request.adapter]->ready ? "" : " (the miniport did not ask for another request)"));
        }
    }
}

void PortDriverImpl::run(SimTime limit, bool exact)
{
    Clock& clock = machine_.clock();
    SimTime end = limit >= kNever - clock.now() ? kNever : clock.now() + limit;
    // A run to a limit stops a callback still running at the limit (watchdog.cpp); a run
    // for an exact time lets a callback finish past it, as the next step goes on from there.
    struct RunEnd {
        SimTime& current;
        SimTime outer;
        RunEnd(SimTime& runEnd, SimTime end) : current(runEnd), outer(runEnd) { current = std::min(end, outer); }
        ~RunEnd() { current = outer; }
    } runEnd(runEnd_, exact ? kNever : end);
    for (;;) {
        if (stopped_ || (stopWhen_ && stopWhen_())) {
            stopped_ = true;
            return;
        }
        if (clock.now() >= end) {
            if (!exact) reportStranded(true);
            return;
        }
        bool progress = false;
        for (Adapter* adapter : adapters_) progress = startNextRequest(*adapter) || progress;
        if (progress) continue;
        collectEdges();
        for (Adapter* adapter : adapters_) progress = deliverInterrupt(*adapter) || progress;
        if (progress) continue;
        if (handleTimeouts()) continue;

        if (!exact) {
            bool busy = unfinished_ > 0;
            bool pending =
                std::any_of(adapters_.begin(), adapters_.end(), [&](const Adapter* a) { return interruptPending(*a); });
            if (!busy && !pending) return;
        }
        if (!clock.hasEvents() || clock.nextEventTime() > end) {
            if (exact) {
                clock.advance(end - clock.now());
                return;
            }
            reportStranded(clock.hasEvents());
            return;
        }
        clock.runNextEvent();
    }
}

}  // namespace sim::port
