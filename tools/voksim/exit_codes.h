// voksim's exit codes, one meaning each. A run stopped by a signal exits 128 + the signal
// (InterruptSignal::exitCode); a saved report says only "interrupted", read as Ctrl-C's 130.
#pragma once

namespace voksim {

constexpr int kExitFailed = 1;      // the run finished but did not succeed; diff: the reports differ
constexpr int kExitRefused = 2;     // bad usage, a scenario refused, a report that cannot be read
constexpr int kExitCannotRun = 3;   // the run could not be carried out
constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C (SIGTERM: 143, SIGHUP: 129)

}  // namespace voksim
