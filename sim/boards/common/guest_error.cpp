/*
 * Turns one guest mistake into a trace event; source and text are copied into strings, so the
 * caller's views need not outlive the call.
 */
#include "sim/boards/common/guest_error.h"

#include <string>

namespace sim::boards {

void reportGuestError(Trace& trace, SimTime now, std::string_view source, std::string_view what, GuestAccess access)
{
    TraceEvent event;
    event.time = now;
    event.source = std::string(source);
    event.name = "guest-error";
    event.address = access.address;
    event.value = access.value;
    event.width = access.width;
    event.text = std::string(what);
    trace.guestError(std::move(event));
}

}  // namespace sim::boards
