#include "interrupt_signal.h"

namespace voksim {

namespace {

// A signal handler can only reach state through a variable of static storage.
volatile std::sig_atomic_t interruptRaised = 0;

extern "C" void onInterrupt(int) { interruptRaised = 1; }

}  // namespace

InterruptSignal::InterruptSignal()
{
    interruptRaised = 0;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second Ctrl-C takes the default way out
    sigaction(SIGINT, &action, &previous_);
}

InterruptSignal::~InterruptSignal() { sigaction(SIGINT, &previous_, nullptr); }

bool InterruptSignal::raised() const { return interruptRaised != 0; }

}  // namespace voksim
