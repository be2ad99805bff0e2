// Ctrl-C (SIGINT), SIGTERM and SIGHUP as a request to stop: while an InterruptSignal lives,
// the first of them only raises a flag that the run looks at between requests, so that what
// was done is written out and put in place. A second one ends the program at once, as a
// user expects when the first seems to do nothing; the outputs it leaves unfinished are
// removed first, so that the earlier files of those names stay as they were.
#pragma once

#include <csignal>

namespace voksim {

// What a saved report stopped by the user gives back: the report keeps no signal number, so
// it is Ctrl-C's code, the one an interrupted run most often ends with.
constexpr int kExitInterrupted = 128 + SIGINT;

class InterruptSignal {
public:
    InterruptSignal();
    ~InterruptSignal();
    InterruptSignal(const InterruptSignal&) = delete;
    InterruptSignal& operator=(const InterruptSignal&) = delete;

    bool raised() const;
    // 128 + the number of the signal that asked the run to stop.
    int exitCode() const;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[3]{};
};

}  // namespace voksim
