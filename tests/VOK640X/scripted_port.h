// A port driver reduced to the three routines BuildCcb calls, for a CCB built outside the
// stand-in: physical addresses are the low 32 bits of host addresses, and the run lengths of
// the data buffer are read from a script, one per call that passes the SRB.
#pragma once

#include "miniport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace v640x_test {

class ScriptedPort {
public:
    explicit ScriptedPort(std::vector<ULONG> runs);
    ~ScriptedPort();
    ScriptedPort(const ScriptedPort&) = delete;
    ScriptedPort& operator=(const ScriptedPort&) = delete;

    static ULONG physicalOf(const void* host) { return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(host)); }
    std::size_t dataBufferCalls() const { return calls_; }

    // The run reported for the next data-buffer translation (0 once the script is used up).
    ULONG nextRun();

private:
    std::vector<ULONG> runs_;
    std::size_t calls_ = 0;
};

}  // namespace v640x_test
