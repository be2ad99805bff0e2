/*
 * Turns stop signals into a flag while an InterruptSignal lives. The constructor clears the flag
 * and installs one handler, the destructor puts the saved handlers back, and raised() and
 * exitCode() read what the handler stored.
 */
#include "interrupt_signal.h"

#include "output_file.h"

namespace voksim {

namespace {

// A signal handler can only reach state through a variable of static storage.
volatile std::sig_atomic_t interruptRaised = 0;

extern "C" void onInterrupt(int signal)
{
    if (interruptRaised == 0) {
        interruptRaised = signal;
        return;
    }
    removeUnfinishedOutputs();
    std::signal(signal, SIG_DFL);
    // The signal is blocked while its handler runs, so this raise takes effect on return, when the
    // default action ends the program.
    std::raise(signal);
}

}  // namespace

InterruptSignal::InterruptSignal()
{
    interruptRaised = 0;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous_[i]);
}

InterruptSignal::~InterruptSignal()
{
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
}

bool InterruptSignal::raised() const { return interruptRaised != 0; }

int InterruptSignal::exitCode() const
{
    return 128 + (interruptRaised != 0 ? static_cast<int>(interruptRaised) : SIGINT);
}

}  // namespace voksim
