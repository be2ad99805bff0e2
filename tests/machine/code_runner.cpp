#include "code_runner.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

// void machine_test_run_code(CpuState* state, const void* code): loads the registers from
// the state, calls the code, stores the registers and flags back.
extern "C" void machine_test_run_code(sim::test::CpuState* state, const void* code);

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
    if (code.size() + 1 > 4096) throw std::invalid_argument("code runner: code too long");
    std::memcpy(page_, code.data(), code.size());
    page_[code.size()] = 0xC3;  // ret
    machine_test_run_code(&state, page_);
    return state;
}

}  // namespace sim::test
