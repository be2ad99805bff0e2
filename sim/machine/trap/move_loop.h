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
// Instructions emulated after one trap at most, so that a handler never runs unbounded.
constexpr unsigned kEmulatedInstructions = 1u << 16;

// A decoded instruction of a loop, how the emulation runs it, and the steps that follow it,
// linked once reached: the one after it, and for a jump its target.
struct LoopStep {
    // How the emulation runs the instruction, chosen for its form and widths when it is
    // decoded so that a pass through a loop asks nothing twice: the forms move loops are made
    // of each have their own, any other form its kind's general one. Leave: the processor
    // takes over before the instruction.
    enum class Run : std::uint8_t {
        Leave,
        JumpBack,
        JumpBackOnZero,
        JumpBackOnNonZero,
        Load8,
        Load16,
        Load32,
        Store8,
        Store16,
        Store32,
        AnyMemory,
        Move32,
        Add32,
        Or32,
        And32,
        Sub32,
        Xor32,
        Cmp32,
        Test32,
        AddImmediate32,
        OrImmediate32,
        AndImmediate32,
        SubImmediate32,
        XorImmediate32,
        CmpImmediate32,
        TestImmediate32,
        AnyRegister,
    };

    x86::Step step;
    Run run = Run::Leave;
    std::uint32_t passBytes = 0;  // a jump back: the bytes from its target to its end
    LoopStep* fallthrough = nullptr;
    LoopStep* taken = nullptr;
};

// The instructions of one move loop, each decoded once however often the loop runs. The
// code does not change while the trap serves an access; `replaced` is the live list of
// patched bytes, read through so that a patch made meanwhile is seen through too.
class Steps {
public:
    explicit Steps(const std::vector<x86::ReplacedBytes>& replaced) : replaced_(replaced) {}
    // Steps link to one another where they lie.
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;

    LoopStep& at(std::uint32_t eip);

    // The step after `from`: the next instruction, or for a jump taken its target. Each link
    // is looked up once and then followed. A run of the emulation that has gone through more
    // than kEmulatedInstructions steps without a link (a straight line of more instructions
    // than are kept) is told to leave instead.
    [[gnu::always_inline]] LoopStep& after(LoopStep& from, bool jumped)
    {
        LoopStep*& link = jumped ? from.taken : from.fallthrough;
        if (link != nullptr) return *link;
        return link_(from, jumped);
    }
    // A run of the emulation begins.
    void beginRun() { unlinked_ = 0; }

    // From `eip`, the instruction after the trapped one at `start`: whether a backward
    // conditional jump to at most `start` closes a loop of known forms. Worked out once for
    // the last `start` asked about.
    bool closesLoop(std::uint32_t start, std::uint32_t eip);

private:
    static constexpr std::size_t kSteps = kLoopBodyInstructions + 2;

    LoopStep& link_(LoopStep& from, bool jumped);

    const std::vector<x86::ReplacedBytes>& replaced_;
    std::array<LoopStep, kSteps> steps_{};
    unsigned count_ = 0;
    LoopStep spare_;  // decoded when the kept steps are all in use; never linked
    unsigned unlinked_ = 0;  // steps this run reached without a link
    bool loopKnown_ = false;  // what closesLoop() found for loopStart_
    bool loopCloses_ = false;
    std::uint32_t loopStart_ = 0;
    LoopStep leave_;  // where a run that went too far leaves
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
