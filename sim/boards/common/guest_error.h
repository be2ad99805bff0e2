// How every device model reports a guest error: the access the real board would not answer
// as the driver expects, with where it went, what was written (or what the model answered)
// and how wide it was, so that a trace shows the access itself and not only a sentence.
#pragma once

#include "sim/trace/trace.h"

#include <cstdint>
#include <string_view>

namespace sim::boards {

struct GuestAccess {
    std::uint64_t address = 0;  // in the space the access went to (I/O port, memory)
    std::uint32_t value = 0;  // written, or answered to a read
    unsigned width = 0;  // bytes; 0 for a mistake that is no single access
};

// `source` is the model's name, `what` says in a sentence what the guest did wrong.
void reportGuestError(Trace& trace, SimTime now, std::string_view source, std::string_view what, GuestAccess access);

}  // namespace sim::boards
