// Runs a decoded memory form on the trap's region, and the move loop it lands in. A driver
// moves a block through a window with a short loop (a window access, a buffer access, a
// pointer step, a compare and a jump back); rather than one fault per access, the trap goes
// on emulating the loop's instructions itself for as long as each pass through it touches the
// window. It does so only when the instructions from the trapped one to a backward
// conditional jump that closes the loop are all forms the decoder knows, and it stops before
// any other jump, so that what it runs is exactly what the processor would have run; the
// processor takes over at the first instruction not emulated.
#pragma once

#include "sim/machine/trap/trap_region.h"
#include "sim/machine/trap/x86_decode.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sim::trap {

// Instructions a loop body may hold before its jump back.
constexpr unsigned kLoopBodyInstructions = 8;

// The instructions of one move loop, each decoded once however often the loop runs. The
// code does not change while the trap serves an access; `replaced` is the live list of
// patched bytes, read through so that a patch made meanwhile is seen through too.
class Steps {
public:
    explicit Steps(const std::vector<x86::ReplacedBytes>& replaced) : replaced_(replaced) {}

    const x86::Step& at(std::uint32_t eip);

    // The step at `eip`, reached from `from` (the instruction after it, or its jump's
    // target): each such pair is looked up once, then followed by its link.
    const x86::Step& next(const x86::Step& from, std::uint32_t eip);

private:
    static constexpr std::size_t kSteps = kLoopBodyInstructions + 2;
    static constexpr std::uint8_t kNoLink = 0xFF;

    // Where the step lies among the kept ones; kSteps or more for the spare one.
    std::size_t indexOf(const x86::Step& step) const
    {
        return (reinterpret_cast<std::uintptr_t>(&step) - reinterpret_cast<std::uintptr_t>(steps_.data())) /
               sizeof(x86::Step);
    }

    const std::vector<x86::ReplacedBytes>& replaced_;
    std::array<x86::Step, kSteps> steps_{};
    std::array<std::array<std::uint8_t, 2>, kSteps> links_ = [] {
        std::array<std::array<std::uint8_t, 2>, kSteps> none;
        for (auto& pair : none) pair = {kNoLink, kNoLink};
        return none;
    }();
    unsigned count_ = 0;
    x86::Step spare_;
};

// Runs the decoded instruction at `start`, and when it touched the window and closes a move
// loop, the loop on; returns where the processor goes on. The instruction reaches plain
// memory when its operand is not in the region (a patched site entered with an ordinary
// pointer), as the processor would have run it. A handler that throws ends the process.
std::uint32_t serveAt(TrapRegion& region, std::uint32_t start, const x86::Instruction& in, x86::Registers& regs,
                      Steps& steps);

// Runs on from `next` while it is inside [begin, begin + length) (a patched site's replaced
// bytes, after the site's first instruction or where a bounded emulation stopped), so that
// the processor never resumes in the middle of a patch. Every instruction there must be one
// the emulation runs.
std::uint32_t runThrough(TrapRegion& region, std::uint32_t begin, unsigned length, std::uint32_t next,
                         x86::Registers& regs, Steps& steps);

}  // namespace sim::trap
