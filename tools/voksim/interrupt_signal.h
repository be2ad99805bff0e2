// Ctrl-C as a request to stop: while an InterruptSignal lives, SIGINT only raises a flag that
// the run looks at between requests, so that what was done is written out; a second Ctrl-C
// ends the program at once, as a user expects when the first seems to do nothing.
#pragma once

#include <csignal>

namespace voksim {

constexpr int kExitInterrupted = 128 + SIGINT;

class InterruptSignal {
public:
    InterruptSignal();
    ~InterruptSignal();
    InterruptSignal(const InterruptSignal&) = delete;
    InterruptSignal& operator=(const InterruptSignal&) = delete;

    bool raised() const;

private:
    struct sigaction previous_ {};
};

}  // namespace voksim
