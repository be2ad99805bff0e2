// Runs a few bytes of 32-bit x86 code with chosen register values and returns the registers
// and flags it leaves, so that a test can compare what the processor does on plain memory
// with what the window trap does on a device window.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::test {

// In x86 register-number order; esp is neither loaded nor kept.
struct CpuState {
    std::uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;
    std::uint32_t eflags = 0;
    bool operator==(const CpuState&) const = default;
};

class CodeRunner {
public:
    CodeRunner();
    ~CodeRunner();
    CodeRunner(const CodeRunner&) = delete;
    CodeRunner& operator=(const CodeRunner&) = delete;

    // Executes `code` (one or more instructions, no control transfer) from the given state.
    CpuState run(const std::vector<std::uint8_t>& code, CpuState state);

private:
    std::uint8_t* page_ = nullptr;
};

}  // namespace sim::test
