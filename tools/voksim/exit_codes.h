// voksim's exit codes, one meaning each (kExitInterrupted, 130, is in interrupt_signal.h).
#pragma once

namespace voksim {

constexpr int kExitFailed = 1;  // the run finished but did not succeed; diff: the reports differ
constexpr int kExitRefused = 2;  // bad usage, a scenario refused, a report that cannot be read
constexpr int kExitCannotRun = 3;  // the run could not be carried out

}  // namespace voksim
