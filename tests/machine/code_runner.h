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

// Code in a page of its own mapped read/execute, as the loader maps an image's code, and run
// where it lies. Patchable code is declared so to the window trap while it is mapped, with
// its first byte as the one entry; the patches are forgotten before the page goes.
class MappedCode {
public:
    // At `at` when it is not 0 (the page there must be free), else anywhere.
    MappedCode(const std::vector<std::uint8_t>& code, bool patchable, std::uintptr_t at = 0);
    ~MappedCode();
    MappedCode(const MappedCode&) = delete;
    MappedCode& operator=(const MappedCode&) = delete;

    std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(page_); }
    // Calls the code from the given state.
    CpuState run(CpuState state) const;

private:
    std::uint8_t* page_ = nullptr;
    bool patchable_ = false;
};

}  // namespace sim::test
