/*
 * Runs raw x86 bytes with every general register but esp, and the flags, set from a CpuState, and
 * hands back the state they leave. Both classes write the bytes into a page, append a ret and go
 * through the one assembly routine, which finds each field by its fixed offset in CpuState, eax at
 * 0 through eflags at 32. CodeRunner refills one writable and executable page on each run, while
 * MappedCode fills its page once and then makes it read-only.
 */
#include "code_runner.h"

#include "sim/machine/trap/window_trap.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

// void machine_test_run_code(CpuState* state, const void* code): loads the registers from
// the state, calls the code, stores the registers and flags back (the direction flag is
// cleared again before the caller goes on).
extern "C" void machine_test_run_code(sim::test::CpuState* state, const void* code);

// After the four saves the arguments sit at 20 and 24 off esp. Both are pushed again, so that the
// call can go through (%esp) with every register already loaded. eax holds the state pointer and
// is therefore loaded last; mov leaves the flags alone, so the code still sees what popfl set.
// Afterwards pushfl comes before anything that alters flags, and the state pointer is fetched from
// 12(%esp), above eax, the flags and the code address.
asm(R"(
    .text
    .globl machine_test_run_code
    .type machine_test_run_code, @function
machine_test_run_code:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl 24(%esp), %ecx
    pushl %eax
    pushl %ecx
    movl 4(%eax), %ecx
    movl 8(%eax), %edx
    movl 12(%eax), %ebx
    movl 20(%eax), %ebp
    movl 24(%eax), %esi
    movl 28(%eax), %edi
    pushl 32(%eax)
    popfl
    movl 0(%eax), %eax
    call *(%esp)
    pushfl
    cld
    pushl %eax
    movl 12(%esp), %eax
    popl 0(%eax)
    popl 32(%eax)
    movl %ecx, 4(%eax)
    movl %edx, 8(%eax)
    movl %ebx, 12(%eax)
    movl %ebp, 20(%eax)
    movl %esi, 24(%eax)
    movl %edi, 28(%eax)
    addl $8, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size machine_test_run_code, .-machine_test_run_code
)");

namespace sim::test {

CodeRunner::CodeRunner()
{
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::runtime_error("code runner: no executable page");
    page_ = static_cast<std::uint8_t*>(page);
}

CodeRunner::~CodeRunner() { munmap(page_, 4096); }

CpuState CodeRunner::run(const std::vector<std::uint8_t>& code, CpuState state)
{
    // One byte is kept for the ret, so 4095 bytes of code is the longest accepted.
    if (code.size() + 1 > 4096) throw std::invalid_argument("code runner: code too long");
    std::memcpy(page_, code.data(), code.size());
    // Bytes left over from a longer earlier run lie behind this ret and are not reached by
    // straight-line code.
    page_[code.size()] = 0xC3;  // ret
    machine_test_run_code(&state, page_);
    return state;
}

MappedCode::MappedCode(const std::vector<std::uint8_t>& code, bool patchable, std::uintptr_t at) : patchable_(patchable)
{
    if (code.size() + 1 > 4096) throw std::invalid_argument("mapped code: code too long");
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (at != 0 ? MAP_FIXED_NOREPLACE : 0);
    void* page = mmap(reinterpret_cast<void*>(at), 4096, PROT_READ | PROT_WRITE, flags, -1, 0);
    // Kernels that don't know MAP_FIXED_NOREPLACE take the address as a hint and may map
    // elsewhere, so the result is compared too and a misplaced page is given back.
    if (page == MAP_FAILED || (at != 0 && page != reinterpret_cast<void*>(at))) {
        if (page != MAP_FAILED) munmap(page, 4096);
        throw std::runtime_error("mapped code: the page is not free");
    }
    page_ = static_cast<std::uint8_t*>(page);
    std::memcpy(page_, code.data(), code.size());
    page_[code.size()] = 0xC3;  // ret
    // Write access is dropped only after the bytes and the ret are in place.
    mprotect(page_, 4096, PROT_READ | PROT_EXEC);
    if (patchable_) WindowTrap::instance().allowPatching(address(), 4096, {address()});
}

MappedCode::~MappedCode()
{
    if (patchable_) WindowTrap::instance().forgetPatching(address(), 4096);
    munmap(page_, 4096);
}

// Nothing is copied in first, so the page runs as it stands, with whatever was patched into it
// since construction.
CpuState MappedCode::run(CpuState state) const
{
    machine_test_run_code(&state, page_);
    return state;
}

}  // namespace sim::test
