// Which stand-in a port routine serves. The platform's routines take no context argument
// (a register read names only the register), so the stand-in records the call it is making
// into a miniport in one thread_local pointer before every callback and restores it after:
// that pointer is the one piece of process state the port routines rely on. A routine
// called while no stand-in is calling into a miniport ends the process with a message.
#pragma once

#include "sim/port/port_state.h"

#include <csetjmp>

namespace sim::port {

struct ActiveCall {
    PortDriverImpl* port = nullptr;
    Adapter* adapter = nullptr;  // nullptr for DriverEntry
    Callback callback = Callback::None;
    ActiveCall* previous = nullptr;
};

// constinit: it has no dynamic initialisation, so no file reaches it through a TLS wrapper.
extern thread_local constinit ActiveCall* tlsActiveCall;

[[noreturn]] void noActivePort(const char* routine);

[[gnu::always_inline]] inline PortDriverImpl& activePort(const char* routine)
{
    ActiveCall* active = tlsActiveCall;
    if (active == nullptr) noActivePort(routine);
    return *active->port;
}

inline ActiveCall* activeCall() { return tlsActiveCall; }

template <typename Call>
bool PortDriverImpl::call(Adapter* adapter, Callback callback, Call&& body)
{
    // An adapter the watchdog took out of service gets no more callbacks.
    if (adapter != nullptr && adapter->stopped) return false;
    if (adapter != nullptr && adapter->running != Callback::None) {
        if (!adapter->reentryReported) {
            adapter->reentryReported = true;
            violate("callback-reentered", std::string(callbackName(callback)) + " of " + adapterName(*adapter) +
                                              " was due while its " + callbackName(adapter->running) +
                                              " was still running; the call was not made");
        }
        return false;
    }
    struct Scope {
        ActiveCall record;
        Scope(PortDriverImpl* port, Adapter* adapter, Callback callback)
            : record{port, adapter, callback, tlsActiveCall}
        {
            tlsActiveCall = &record;
            if (adapter != nullptr) adapter->running = callback;
        }
        ~Scope()
        {
            if (record.adapter != nullptr) {
                record.adapter->running = Callback::None;
                record.adapter->reentryReported = false;
            }
            tlsActiveCall = record.previous;
        }
    };
    if (machine_.trace().enabled())
        traceCall(callbackName(callback), 0, adapter != nullptr ? adapterName(*adapter) : "");
    // A miniport callback runs under the watchdog; DriverEntry does not (its time is the
    // find-adapter loop's, whose calls are watched one by one).
    Watch watch;
    Watch* const outer = watch_;
    bool stopped = false;
    {
        Scope scope(this, adapter, callback);
        if (adapter != nullptr) {
            armWatch(watch, adapter, callback);
            setWatch(&watch);
        }
        // The watchdog comes back here with a longjmp from the port routine the callback
        // was in (count()). Between here and there lie only the callback's own frames and
        // port-routine entries that hold nothing to destroy; the scope above is left the
        // ordinary way.
        if (setjmp(watch.escape) != 0) stopped = true;
        if (!stopped) body();
        if (adapter != nullptr) setWatch(outer);
    }
    checkMemory();
    // Completions notified during the callback are processed now, as the platform's
    // completion DPC would: the SRB's status is read after the miniport has returned.
    processCompletions();
    if (stopped) takeOutOfService(*adapter);
    return !stopped;
}

}  // namespace sim::port
