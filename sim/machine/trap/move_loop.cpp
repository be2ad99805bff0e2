#include "sim/machine/trap/move_loop.h"

#include "sim/machine/trap/signal_safe_write.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace sim::trap {

using x86::Alu;
using x86::Form;
using x86::Instruction;
using x86::Registers;
using x86::Step;

namespace {

[[noreturn]] void handlerFailed(const char* what)
{
    say("window trap: the access handler failed");
    if (what != nullptr) {
        say(": ");
        say(what);
    }
    say("\n");
    std::abort();
}

// An emulated instruction of a move loop may touch ordinary memory (the caller's buffer)
// as well: that access is made as the processor would make it. `window` tells which the
// address is.
[[gnu::always_inline]] inline std::uint32_t load(TrapRegion& region, std::uint32_t address, unsigned width, bool window)
{
    if (window) return region.serveRead(address, width);
    const auto* at = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
    switch (width) {
    case 1: return *static_cast<const std::uint8_t*>(at);
    case 2: {
        std::uint16_t value;
        std::memcpy(&value, at, 2);
        return value;
    }
    default: {
        std::uint32_t value;
        std::memcpy(&value, at, 4);
        return value;
    }
    }
}

[[gnu::always_inline]] inline void store(TrapRegion& region, std::uint32_t address, unsigned width, std::uint32_t value,
                                         bool window)
{
    if (window) return region.serveWrite(address, width, value);
    auto* at = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
    switch (width) {
    case 1: *static_cast<std::uint8_t*>(at) = static_cast<std::uint8_t>(value); break;
    case 2: {
        const auto half = static_cast<std::uint16_t>(value);
        std::memcpy(at, &half, 2);
        break;
    }
    default: std::memcpy(at, &value, 4); break;
    }
}

// Runs a decoded memory form on the memory operand at `address`.
[[gnu::always_inline]] inline void execute(TrapRegion& region, const Instruction& in, std::uint32_t address,
                                           bool window, Registers& regs)
{
    const unsigned width = in.memoryWidth;
    switch (in.form) {
    case Form::Load: {
        std::uint32_t value = load(region, address, width, window);
        if (in.signExtend && (value & x86::signOf(width))) value |= ~x86::maskOf(width);
        writeRegister(regs, in.reg, in.registerWidth, value);
        break;
    }
    case Form::Store:
        store(region, address, width, in.immediate ? in.imm : readRegister(regs, in.reg, width), window);
        break;
    case Form::AluToMemory: {
        std::uint32_t source = in.immediate ? in.imm : readRegister(regs, in.reg, width);
        std::uint32_t value = load(region, address, width, window);
        std::uint32_t result = computeOn(regs, in.op, value, source, width);
        if (in.op != Alu::Cmp && in.op != Alu::Test) store(region, address, width, result, window);
        break;
    }
    case Form::AluToReg: {
        std::uint32_t value = load(region, address, width, window);
        std::uint32_t result = computeOn(regs, in.op, readRegister(regs, in.reg, width), value, width);
        if (in.op != Alu::Cmp) writeRegister(regs, in.reg, width, result);
        break;
    }
    }
}

// Runs a decoded memory form at the address the registers give it now; true when it
// touched the window. The caller counts it as served.
[[gnu::always_inline]] inline bool runUncounted(TrapRegion& region, const Instruction& decoded, Registers& regs)
{
    const std::uint32_t address = addressOf(decoded, regs);
    const bool window = region.contains(address);
    execute(region, decoded, address, window, regs);
    return window;
}

// The same, counted.
bool run(TrapRegion& region, const Instruction& decoded, Registers& regs)
{
    const bool window = runUncounted(region, decoded, regs);
    if (window) region.countServed();
    return window;
}

// The forms move loops are made of, with their widths fixed.
template <unsigned width>
[[gnu::always_inline]] inline bool moveLoad(const Instruction& in, Registers& regs, TrapRegion& region)
{
    const std::uint32_t address = addressOf(in, regs);
    const bool window = region.contains(address);
    writeRegister(regs, in.reg, width, load(region, address, width, window));
    return window;
}

template <unsigned width>
[[gnu::always_inline]] inline bool moveStore(const Instruction& in, Registers& regs, TrapRegion& region)
{
    const std::uint32_t address = addressOf(in, regs);
    const bool window = region.contains(address);
    store(region, address, width, in.immediate ? in.imm : readRegister(regs, in.reg, width), window);
    return window;
}

template <Alu op, bool immediate>
[[gnu::always_inline]] inline void arithmetic32(const x86::RegisterOp& form, Registers& regs)
{
    const std::uint32_t source = immediate ? form.imm : regs.r[form.source];
    const std::uint32_t result = computeOn(regs, op, regs.r[form.destination], source, 4);
    if constexpr (op != Alu::Cmp && op != Alu::Test) regs.r[form.destination] = result;
}

LoopStep::Run arithmetic32Run(Alu op, bool immediate)
{
    using Run = LoopStep::Run;
    switch (op) {
    case Alu::Add: return immediate ? Run::AddImmediate32 : Run::Add32;
    case Alu::Or: return immediate ? Run::OrImmediate32 : Run::Or32;
    case Alu::And: return immediate ? Run::AndImmediate32 : Run::And32;
    case Alu::Sub: return immediate ? Run::SubImmediate32 : Run::Sub32;
    case Alu::Xor: return immediate ? Run::XorImmediate32 : Run::Xor32;
    case Alu::Cmp: return immediate ? Run::CmpImmediate32 : Run::Cmp32;
    case Alu::Test: return immediate ? Run::TestImmediate32 : Run::Test32;
    case Alu::Adc:
    case Alu::Sbb: break;  // they read the carry: the general form settles it first
    }
    return Run::AnyRegister;
}

LoopStep::Run runOf(const Step& step)
{
    using Run = LoopStep::Run;
    switch (step.kind) {
    case Step::Kind::Other: return Run::Leave;
    // Only a jump back can close the loop; the processor takes any other.
    case Step::Kind::Jump:
        if (step.target > step.eip) return Run::Leave;
        // je and jne, which close most loops, read ZF alone.
        if (step.condition == 4) return Run::JumpBackOnZero;
        if (step.condition == 5) return Run::JumpBackOnNonZero;
        return Run::JumpBack;
    case Step::Kind::Register: {
        const x86::RegisterOp& form = step.reg;
        if (form.width != 4) return Run::AnyRegister;
        if (form.kind == x86::RegisterOp::Kind::Move) return Run::Move32;
        if (form.kind == x86::RegisterOp::Kind::Arithmetic) return arithmetic32Run(form.op, form.immediate);
        return Run::AnyRegister;
    }
    case Step::Kind::Memory: break;
    }
    const Instruction& in = step.memory;
    const bool plainMove = in.memoryWidth == in.registerWidth && !in.signExtend;
    if (in.form == Form::Load && plainMove) {
        return in.memoryWidth == 1 ? Run::Load8 : in.memoryWidth == 2 ? Run::Load16 : Run::Load32;
    }
    if (in.form == Form::Store && plainMove) {
        return in.memoryWidth == 1 ? Run::Store8 : in.memoryWidth == 2 ? Run::Store16 : Run::Store32;
    }
    return Run::AnyMemory;
}

// Runs the move loop on from `eip` while each pass touches the window; returns where the
// processor goes on. The instructions a run emulates are counted once a pass, by the bytes
// from the jump's target to its end: a pass runs straight from where it starts (the target,
// or for the first pass the trapped instruction after it) to the jump back, so it holds no
// more instructions than those bytes. Kept out of line: in a frame of its own the run's state
// stays in registers.
[[gnu::noinline]] std::uint32_t emulateMoveLoop(TrapRegion& region, Steps& steps, std::uint32_t eip, Registers& regs)
{
    using Run = LoopStep::Run;
    unsigned served = 0;  // window accesses, counted into the region's figure when the run ends
    unsigned servedBeforePass = ~0u;  // the first pass has the trapped access
    unsigned budget = kEmulatedInstructions;
    const auto leaveAt = [&](std::uint32_t where) {
        region.countServed(served);
        return where;
    };
    LoopStep* at = nullptr;
    // A jump back whose condition holds goes back, after a pass that touched the window and
    // while the run's bound allows another pass.
    const auto goesBack = [&](bool condition) {
        if (!condition || served == servedBeforePass || at->passBytes >= budget) return false;
        budget -= at->passBytes;
        servedBeforePass = served;
        at = &steps.after(*at, true);
        return true;
    };
    steps.beginRun();
    at = &steps.at(eip);
    for (;;) {
        const Step& step = at->step;
        switch (at->run) {
        case Run::Leave: return leaveAt(step.eip);
        case Run::JumpBack:
            if (!goesBack(conditionHolds(step.condition, regs))) return leaveAt(step.eip);
            continue;
        case Run::JumpBackOnZero:
            if (!goesBack(regs.deferred.pending ? regs.deferred.result == 0 : (regs.eflags & x86::kZF) != 0)) {
                return leaveAt(step.eip);
            }
            continue;
        case Run::JumpBackOnNonZero:
            if (!goesBack(regs.deferred.pending ? regs.deferred.result != 0 : (regs.eflags & x86::kZF) == 0)) {
                return leaveAt(step.eip);
            }
            continue;
        case Run::Load8: served += moveLoad<1>(step.memory, regs, region); break;
        case Run::Load16: served += moveLoad<2>(step.memory, regs, region); break;
        case Run::Load32: served += moveLoad<4>(step.memory, regs, region); break;
        case Run::Store8: served += moveStore<1>(step.memory, regs, region); break;
        case Run::Store16: served += moveStore<2>(step.memory, regs, region); break;
        case Run::Store32: served += moveStore<4>(step.memory, regs, region); break;
        case Run::AnyMemory: served += runUncounted(region, step.memory, regs); break;
        case Run::Move32: regs.r[step.reg.destination] = regs.r[step.reg.source]; break;
        case Run::Add32: arithmetic32<Alu::Add, false>(step.reg, regs); break;
        case Run::Or32: arithmetic32<Alu::Or, false>(step.reg, regs); break;
        case Run::And32: arithmetic32<Alu::And, false>(step.reg, regs); break;
        case Run::Sub32: arithmetic32<Alu::Sub, false>(step.reg, regs); break;
        case Run::Xor32: arithmetic32<Alu::Xor, false>(step.reg, regs); break;
        case Run::Cmp32: arithmetic32<Alu::Cmp, false>(step.reg, regs); break;
        case Run::Test32: arithmetic32<Alu::Test, false>(step.reg, regs); break;
        case Run::AddImmediate32: arithmetic32<Alu::Add, true>(step.reg, regs); break;
        case Run::OrImmediate32: arithmetic32<Alu::Or, true>(step.reg, regs); break;
        case Run::AndImmediate32: arithmetic32<Alu::And, true>(step.reg, regs); break;
        case Run::SubImmediate32: arithmetic32<Alu::Sub, true>(step.reg, regs); break;
        case Run::XorImmediate32: arithmetic32<Alu::Xor, true>(step.reg, regs); break;
        case Run::CmpImmediate32: arithmetic32<Alu::Cmp, true>(step.reg, regs); break;
        case Run::TestImmediate32: arithmetic32<Alu::Test, true>(step.reg, regs); break;
        case Run::AnyRegister: runRegisterForm(step.reg, regs); break;
        default: __builtin_unreachable();  // every Run is one of the above
        }
        at = &steps.after(*at, false);
    }
}

}  // namespace

LoopStep& Steps::at(std::uint32_t eip)
{
    for (unsigned i = 0; i < count_; ++i) {
        if (steps_[i].step.eip == eip) return steps_[i];
    }
    LoopStep& kept = count_ < steps_.size() ? steps_[count_++] : spare_;
    kept = LoopStep{decodeStep(x86::Code(eip, replaced_))};
    kept.run = runOf(kept.step);
    if (kept.step.kind == Step::Kind::Jump) kept.passBytes = kept.step.eip + kept.step.length - kept.step.target;
    return kept;
}

bool Steps::closesLoop(std::uint32_t start, std::uint32_t eip)
{
    if (loopKnown_ && loopStart_ == start) return loopCloses_;
    bool closes = false;
    for (unsigned i = 0; i < kLoopBodyInstructions; ++i) {
        const Step& step = at(eip).step;
        if (step.kind == Step::Kind::Jump) {
            closes = step.target <= start && step.target + 64 > start;
            break;
        }
        if (step.kind == Step::Kind::Other) break;
        eip += step.length;
    }
    loopKnown_ = true;
    loopStart_ = start;
    loopCloses_ = closes;
    return closes;
}

LoopStep& Steps::link_(LoopStep& from, bool jumped)
{
    const std::uint32_t eip = jumped ? from.step.target : from.step.eip + from.step.length;
    if (++unlinked_ > kEmulatedInstructions) {
        leave_.step.eip = eip;
        leave_.run = LoopStep::Run::Leave;
        return leave_;
    }
    LoopStep& found = at(eip);
    if (&from != &spare_ && &found != &spare_) (jumped ? from.taken : from.fallthrough) = &found;
    return found;
}

std::uint32_t serveAt(TrapRegion& region, std::uint32_t start, const Instruction& in, Registers& regs, Steps& steps)
{
    const bool window = region.contains(in.address);
    std::uint32_t next = start + in.length;
    try {
        execute(region, in, in.address, window, regs);
        if (!window) return next;
        region.countServed();
        if (steps.closesLoop(start, next)) next = emulateMoveLoop(region, steps, next, regs);
    } catch (const std::exception& error) {
        handlerFailed(error.what());
    } catch (...) {
        handlerFailed(nullptr);
    }
    return next;
}

std::uint32_t runThrough(TrapRegion& region, std::uint32_t begin, unsigned length, std::uint32_t next, Registers& regs,
                         Steps& steps)
{
    try {
        while (next - begin - 1 < length - 1) {
            const Step step = steps.at(next).step;
            if (step.kind == Step::Kind::Register) {
                runRegisterForm(step.reg, regs);
            } else if (step.kind == Step::Kind::Memory) {
                run(region, step.memory, regs);
            } else {
                say("window trap: a patched site holds an instruction it cannot run\n");
                std::abort();
            }
            next += step.length;
        }
    } catch (const std::exception& error) {
        handlerFailed(error.what());
    } catch (...) {
        handlerFailed(nullptr);
    }
    return next;
}

}  // namespace sim::trap
