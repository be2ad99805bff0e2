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

// Instructions emulated after one trap at most, so that a handler never runs unbounded.
constexpr unsigned kEmulatedInstructions = 1u << 16;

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
// as well: that access is made as the processor would make it.
std::uint32_t load(TrapRegion& region, std::uint32_t address, unsigned width)
{
    if (region.contains(address)) return region.serveRead(address, width);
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

void store(TrapRegion& region, std::uint32_t address, unsigned width, std::uint32_t value)
{
    if (region.contains(address)) return region.serveWrite(address, width, value);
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
void execute(TrapRegion& region, const Instruction& in, std::uint32_t address, Registers& regs)
{
    const unsigned width = in.memoryWidth;
    switch (in.form) {
    case Form::Load: {
        std::uint32_t value = load(region, address, width);
        if (in.signExtend && (value & x86::signOf(width))) value |= ~x86::maskOf(width);
        writeRegister(regs, in.reg, in.registerWidth, value);
        break;
    }
    case Form::Store:
        store(region, address, width, in.immediate ? in.imm : readRegister(regs, in.reg, width));
        break;
    case Form::AluToMemory: {
        std::uint32_t source = in.immediate ? in.imm : readRegister(regs, in.reg, width);
        std::uint32_t value = load(region, address, width);
        std::uint32_t result = computeOn(regs, in.op, value, source, width);
        if (in.op != Alu::Cmp && in.op != Alu::Test) store(region, address, width, result);
        break;
    }
    case Form::AluToReg: {
        std::uint32_t value = load(region, address, width);
        std::uint32_t result = computeOn(regs, in.op, readRegister(regs, in.reg, width), value, width);
        if (in.op != Alu::Cmp) writeRegister(regs, in.reg, width, result);
        break;
    }
    }
}

// Runs a decoded memory form at the address the registers give it now; true when it
// touched the window (and was counted as served).
bool run(TrapRegion& region, const Instruction& decoded, Registers& regs)
{
    const std::uint32_t address = addressOf(decoded, regs);
    const bool window = region.contains(address);
    execute(region, decoded, address, regs);
    if (window) region.countServed();
    return window;
}

// From the instruction after the trapped one at `start`: true when a backward conditional
// jump to at most `start` closes a loop of known forms.
bool closesMoveLoop(Steps& steps, std::uint32_t start, std::uint32_t eip)
{
    for (unsigned i = 0; i < kLoopBodyInstructions; ++i) {
        const Step& step = steps.at(eip);
        if (step.kind == Step::Kind::Jump) return step.target <= start && step.target + 64 > start;
        if (step.kind == Step::Kind::Other) return false;
        eip += step.length;
    }
    return false;
}

// Runs the move loop on from `eip` while each pass touches the window; returns where the
// processor goes on.
std::uint32_t emulateMoveLoop(TrapRegion& region, Steps& steps, std::uint32_t eip, Registers& regs)
{
    bool touchedThisPass = true;  // the trapped access
    const Step* step = &steps.at(eip);
    for (unsigned executed = 0; executed < kEmulatedInstructions; ++executed) {
        switch (step->kind) {
        case Step::Kind::Jump:
            // Only the loop's own jump back is taken here, and only after a pass that
            // touched the window; anything else is left to the processor.
            if (step->target > eip || !touchedThisPass || !conditionHolds(step->condition, regs)) return eip;
            touchedThisPass = false;
            eip = step->target;
            step = &steps.next(*step, eip);
            continue;
        case Step::Kind::Register:
            runRegisterForm(step->reg, regs);
            break;
        case Step::Kind::Memory:
            if (run(region, step->memory, regs)) touchedThisPass = true;
            break;
        case Step::Kind::Other:
            return eip;
        }
        eip += step->length;
        step = &steps.next(*step, eip);
    }
    return eip;
}

}  // namespace

const Step& Steps::at(std::uint32_t eip)
{
    for (unsigned i = 0; i < count_; ++i) {
        if (steps_[i].eip == eip) return steps_[i];
    }
    Step& step = count_ < steps_.size() ? steps_[count_++] : spare_;
    step = decodeStep(x86::Code(eip, replaced_));
    return step;
}

const Step& Steps::next(const Step& from, std::uint32_t eip)
{
    const std::size_t i = indexOf(from);
    const bool jumped = from.kind == Step::Kind::Jump && eip == from.target;
    if (i < count_) {
        const std::uint8_t link = links_[i][jumped];
        if (link < count_ && steps_[link].eip == eip) return steps_[link];
    }
    const Step& found = at(eip);
    const std::size_t j = indexOf(found);
    if (i < count_ && j < count_) links_[i][jumped] = static_cast<std::uint8_t>(j);
    return found;
}

std::uint32_t serveAt(TrapRegion& region, std::uint32_t start, const Instruction& in, Registers& regs, Steps& steps)
{
    const bool window = region.contains(in.address);
    std::uint32_t next = start + in.length;
    try {
        execute(region, in, in.address, regs);
        if (!window) return next;
        region.countServed();
        if (closesMoveLoop(steps, start, next)) next = emulateMoveLoop(region, steps, next, regs);
    } catch (const std::exception& error) {
        handlerFailed(error.what());
    } catch (...) {
        handlerFailed(nullptr);
    }
    return next;
}

std::uint32_t runThrough(TrapRegion& region, std::uint32_t begin, unsigned length, std::uint32_t next,
                         Registers& regs, Steps& steps)
{
    try {
        while (next - begin - 1 < length - 1) {
            const Step step = steps.at(next);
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
