// The watchdog over miniport callbacks.
//
// A callback that spins on a register or stalls without end would hold the simulation
// forever, as it would hang the platform. Each callback gets a budget of simulated time and
// of port-routine calls (settings.watchdogSimulatedTime, settings.watchdogAccesses), and a
// callback still running when run() reaches its limit is out of budget too. Every port
// routine checks the budget on entry (PortDriverImpl::count); once it is spent, the
// violation is recorded and a longjmp returns to the point that call() set just before the
// callback. A C++ exception could not do this: the frames of a loaded image, built by
// another compiler, lie in between and carry no unwind information for this process.
//
// A stopped callback has left its adapter in whatever state it was in, so the stand-in
// takes the adapter out of service: no more callbacks, and its requests are left where they
// stand (not reported once more as never completed; the watchdog's violation names the
// cause). Requests submitted to it later complete at once with SRB_STATUS_NO_HBA.
#include "sim/port/active_call.h"

#include <algorithm>
#include <csetjmp>

namespace sim::port {

namespace {

std::string durationText(SimTime duration)
{
    if (duration % kSecond == 0) return std::to_string(duration / kSecond) + " s";
    if (duration % kMillisecond == 0) return std::to_string(duration / kMillisecond) + " ms";
    return std::to_string(duration / kMicrosecond) + " us";
}

}  // namespace

void PortDriverImpl::armWatch(Watch& watch, Adapter* adapter, Callback callback)
{
    SimTime now = machine_.clock().now();
    watch.adapter = adapter;
    watch.callback = callback;
    watch.start = now;
    // A budget of 0 leaves that measure unlimited.
    SimTime budget = settings_.watchdogSimulatedTime;
    watch.deadline = budget <= 0 || budget >= kNever - now ? kNever : now + budget;
    watch.deadlineIsRunEnd = runEnd_ <= watch.deadline;
    if (watch.deadlineIsRunEnd) watch.deadline = runEnd_;
    // The budget counts the calls after the callback's first.
    watch.callsLeft = settings_.watchdogAccesses == 0 ? 0 : settings_.watchdogAccesses + 1;
}

// The countdown of calls is 32 bits wide so that count() spends two instructions on it; a
// budget larger than one stretch is loaded stretch by stretch, and the call that spends the
// last of it is the one that stops the callback, as with a single counter.
void PortDriverImpl::setWatch(Watch* watch)
{
    const bool limited = settings_.watchdogAccesses != 0;
    if (watch_ != nullptr && limited) watch_->callsLeft += callsBeforeLook_;
    watch_ = watch;
    watchDeadline_ = watch != nullptr ? watch->deadline : kNever;
    callsBeforeLook_ = kCallsPerLook;
    if (watch != nullptr && limited) {
        callsBeforeLook_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(watch->callsLeft, kCallsPerLook));
        watch->callsLeft -= callsBeforeLook_;
    }
}

void PortDriverImpl::lookAtWatch()
{
    const bool callsSpent =
        callsBeforeLook_ == 0 && watch_ != nullptr && settings_.watchdogAccesses != 0 && watch_->callsLeft == 0;
    if (callsSpent || machine_.clock().now() >= watchDeadline_) stopWatchedCall(callsSpent);
    if (callsBeforeLook_ == 0) setWatch(watch_);
}

void PortDriverImpl::stopWatchedCall(bool callsSpent)
{
    Watch& watch = *watch_;
    {
        // The message's strings end here, before the jump that would skip their destructors.
        std::string who = std::string(callbackName(watch.callback)) + " of " + adapterName(*watch.adapter);
        std::string why;
        if (callsSpent) {
            why = " made " + std::to_string(settings_.watchdogAccesses) + " port-routine calls without returning";
        } else if (watch.deadlineIsRunEnd) {
            why = " was still running when the run reached its time limit";
        } else {
            why = " ran for " + durationText(settings_.watchdogSimulatedTime) + " of simulated time without returning";
        }
        const char* after = watch.adapter->index
                                ? "; the port driver stopped it and gives the adapter no more callbacks"
                                : "; the port driver stopped it and counts the call as failed";
        violate("callback-watchdog", who + why + after);
    }
    watch_ = nullptr;
    watchDeadline_ = kNever;
    callsBeforeLook_ = kCallsPerLook;
    std::longjmp(watch.escape, 1);
}

void PortDriverImpl::takeOutOfService(Adapter& adapter)
{
    adapter.stopped = true;
    adapter.ready = false;
    for (std::size_t id = 0; id < requests_.size(); ++id) {
        Request& request = requests_[id];
        if (adapters_[request.adapter] != &adapter) continue;
        if (request.state == RequestState::Completed || request.reportedNeverCompleted) continue;
        request.reportedNeverCompleted = true;
        --unfinished_;
    }
    std::erase_if(waiting_, [&](std::size_t id) { return adapters_[requests_[id].adapter] == &adapter; });
    adapter.outstanding.clear();
    adapter.queue.clear();
}

}  // namespace sim::port
