/*
 * Serves SIGSEGV for the whole process, turning a faulting access to the trap's region into a call
 * to the attached handler. A fault's registers are copied out of the signal context, the
 * instruction is decoded and emulated on that copy, its site is offered for patching, and the copy
 * is written back so that execution resumes past what was emulated. Faults outside the region go
 * to the outside server and then to the earlier action. Constructing the single instance installs
 * the signal handler.
 */
#include "sim/machine/trap/window_trap.h"

#include "sim/machine/trap/signal_safe_write.h"

#include <ucontext.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr std::uintptr_t kPage = 4096;

// Indexed by the register number x86 instructions encode (0 is EAX, 4 is ESP), which is not the
// order of the REG_ constants.
constexpr int kGregOf[8] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESP, REG_EBP, REG_ESI, REG_EDI};

struct sigaction& previousAction()
{
    static struct sigaction previous {};
    return previous;
}

// Changes the action for the whole process, so no later fault reaches onFault(). Callers then
// return with the context untouched, which makes the same instruction fault again.
void restoreDefault()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
}

// A fault that is not the trap's goes to the handler installed before it.
void chain(int signal, siginfo_t* info, void* context)
{
    const struct sigaction& previous = previousAction();
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
        return;
    }
    // The fault is not ours and nobody else takes it: the faulting instruction runs again
    // under the default action and the process ends as it would have without the trap.
    restoreDefault();
}

// Hex of the instruction bytes from `eip`, no further than the end of its page (the bytes
// beyond may not be mapped) unless the decoder already read them.
std::string instructionBytes(const x86::Code& code, unsigned decoded)
{
    // At an eip of 0x1ffd this is 3: three bytes are printed if the decoder consumed fewer, five
    // if it consumed five.
    unsigned inPage = static_cast<unsigned>(kPage - (code.eip() & (kPage - 1)));
    unsigned count = std::min(x86::kLongestInstruction, std::max(decoded, inPage));
    std::string text;
    char hex[4];
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", code[i]);
        text += hex;
    }
    return text;
}

}  // namespace

void WindowTrap::onFault(int signal, siginfo_t* info, void* context)
{
    WindowTrap& trap = instance();
    auto faultAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (!trap.contains(faultAddress)) {
        if (trap.outsideFaults_ == nullptr || !trap.outsideFaults_(faultAddress)) chain(signal, info, context);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    greg_t* gregs = uc->uc_mcontext.gregs;
    // A working copy: the paths below that give up leave the context as the fault found it.
    x86::Registers regs{};
    for (unsigned i = 0; i < 8; ++i) regs.r[i] = static_cast<std::uint32_t>(gregs[kGregOf[i]]);
    regs.eflags = static_cast<std::uint32_t>(gregs[REG_EFL]);
    const auto start = static_cast<std::uint32_t>(gregs[REG_EIP]);

    char line[160];
    if (trap.handler() == nullptr) {
        std::snprintf(line, sizeof line,
                      "window trap: access to 0x%08lx by the instruction at 0x%08lx with no handler attached\n",
                      static_cast<unsigned long>(faultAddress), static_cast<unsigned long>(start));
        trap::say(line);
        restoreDefault();
        return;
    }

    x86::Instruction in;
    const x86::Code code(start, trap.patches_.replaced());
    x86::Decoder decoder(code, regs);
    // An operand outside the region would be run as plain memory by serveAt(), so it is reported
    // like an unknown instruction.
    if (!decoder.decode(in) || !trap.contains(in.address)) {
        std::string bytes = instructionBytes(code, decoder.consumed());
        // Whatever the handler throws is dropped here, so the report on stderr still follows.
        try {
            trap.handler()->undecodable(faultAddress, bytes);
        } catch (...) {}
        std::snprintf(line, sizeof line,
                      "window trap: cannot emulate the instruction at 0x%08lx that touched 0x%08lx; bytes: ",
                      static_cast<unsigned long>(start), static_cast<unsigned long>(faultAddress));
        trap::say(line);
        trap::say(bytes.c_str());
        trap::say("\n");
        restoreDefault();
        return;
    }

    ++trap.faults_;
    trap::Steps following(trap.patches_.replaced());
    std::uint32_t next = trap::serveAt(trap.region_, start, in, regs, following);
    // With a 2-byte instruction and 5 bytes patched, `next` may be start + 2, inside the patch;
    // runThrough() carries on from there.
    if (const unsigned patched = trap.patches_.patch(start, in.length)) {
        next = trap::runThrough(trap.region_, start, patched, next, regs, following);
    }
    for (unsigned i = 0; i < 8; ++i) gregs[kGregOf[i]] = static_cast<greg_t>(regs.r[i]);
    gregs[REG_EFL] = static_cast<greg_t>(settledFlags(regs));
    gregs[REG_EIP] = static_cast<greg_t>(next);
}

WindowTrap& WindowTrap::instance()
{
    static WindowTrap trap;
    return trap;
}

WindowTrap::WindowTrap() : region_(kRegionBytes), patches_(region_)
{
    struct sigaction action {};
    action.sa_sigaction = &WindowTrap::onFault;
    // SA_NODEFER leaves SIGSEGV unblocked during the handler, so a fault raised while emulating is
    // delivered in turn instead of killing the process.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, &previousAction()) != 0) {
        throw std::runtime_error("window trap: cannot install the fault handler");
    }
    // Set last, so a constructor that throws leaves existing() null.
    existing_ = this;
}

void WindowTrap::setHandler(TrapHandler* handler)
{
    // On attaching, the handler is in place before the bounds are published, because serveRead()
    // and serveWrite() use it unchecked.
    region_.setHandler(handler);
    region_.publish(handler != nullptr);
}

}  // namespace sim
