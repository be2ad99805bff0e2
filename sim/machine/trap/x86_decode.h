// A decoder for the 32-bit x86 instructions that touch memory the way a volatile access or a
// compare against a register does, the register forms and jumps of the short loops around
// them, and the flag arithmetic of all of these.
//
// Memory forms (32-bit addressing, operand size 8/16/32 with the 0x66 prefix; the segment
// prefixes 0x26/0x2E/0x36/0x3E are accepted and ignored, the flat model makes them moot):
//   88 89 8A 8B          mov r/m <-> reg
//   C6 /0 ib, C7 /0 iw/id mov r/m, imm
//   A0 A1 A2 A3          mov AL/eAX <-> moffs32
//   0F B6 0F B7          movzx reg, r/m8 / r/m16
//   0F BE 0F BF          movsx reg, r/m8 / r/m16
//   00..3B (low 3 bits 0..3)  add or adc sbb and sub xor cmp, r/m <-> reg
//   80 /n ib, 81 /n iw/id, 83 /n ib  the same eight with an immediate
//   84 85, F6 /0 ib, F7 /0 iw/id     test
// Arithmetic and logic set CF PF AF ZF SF OF as the processor does (AF cleared by the
// logic forms, where the processor leaves it undefined). Everything else is undecodable.
//
// The decoder reads code through Code, which sees bytes that were written over (a patched
// site) as they were before, so that nothing decoded here ever sees a patch.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sim::x86 {

constexpr std::uint32_t kCF = 1u << 0;
constexpr std::uint32_t kPF = 1u << 2;
constexpr std::uint32_t kAF = 1u << 4;
constexpr std::uint32_t kZF = 1u << 6;
constexpr std::uint32_t kSF = 1u << 7;
constexpr std::uint32_t kOF = 1u << 11;
constexpr std::uint32_t kArithmeticFlags = kCF | kPF | kAF | kZF | kSF | kOF;

constexpr std::uint32_t maskOf(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
constexpr std::uint32_t signOf(unsigned width) { return 1u << (8 * width - 1); }
// An 8-bit immediate or displacement as the 32 bits the processor adds.
constexpr std::uint32_t signExtendByte(std::uint8_t byte)
{
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(byte)));
}

// The longest x86 instruction.
constexpr unsigned kLongestInstruction = 15;

enum class Alu : std::uint8_t { Add, Or, Adc, Sbb, And, Sub, Xor, Cmp, Test };

// The general registers in x86 encoding order, and the flags. The arithmetic flags of the last
// register or memory operation are worked out only when something reads them (a conditional
// jump, an operation that takes the carry, the way back to the processor): in a move loop the
// next operation overwrites most of them first.
struct Registers {
    // The eight, and a ninth that stays zero: the register of a memory operand's absent base
    // or index, so that working out an address takes no test.
    static constexpr std::uint8_t kZero = 8;
    std::uint32_t r[9];
    std::uint32_t eflags;  // without the deferred operation's flags while one is pending
    struct Deferred {
        bool pending;
        bool keepCarry;  // inc and dec leave CF as it was
        Alu op;
        std::uint8_t width;
        std::uint32_t a, b;
        std::uint32_t result;  // of op on a and b: all that ZF needs
    } deferred;
};

// Registers 4..7 of an 8-bit operand are AH CH DH BH.
inline std::uint32_t readRegister(const Registers& regs, unsigned number, unsigned width)
{
    if (width == 1) return number < 4 ? regs.r[number] & 0xFF : (regs.r[number - 4] >> 8) & 0xFF;
    return regs.r[number] & maskOf(width);
}

inline void writeRegister(Registers& regs, unsigned number, unsigned width, std::uint32_t value)
{
    if (width == 1) {
        if (number < 4) {
            regs.r[number] = (regs.r[number] & ~0xFFu) | (value & 0xFF);
        } else {
            regs.r[number - 4] = (regs.r[number - 4] & ~0xFF00u) | ((value & 0xFF) << 8);
        }
    } else if (width == 2) {
        regs.r[number] = (regs.r[number] & ~0xFFFFu) | (value & 0xFFFF);
    } else {
        regs.r[number] = value;
    }
}

// The result of the operation at the given width; the arithmetic flags of `eflags` are set
// as the processor sets them.
std::uint32_t compute(Alu op, std::uint32_t a, std::uint32_t b, unsigned width, std::uint32_t& eflags);

// The result alone, for the operations whose flags may wait (all but adc and sbb).
[[gnu::always_inline]] inline std::uint32_t resultOf(Alu op, std::uint32_t a, std::uint32_t b, unsigned width)
{
    std::uint32_t result = 0;
    switch (op) {
    case Alu::Add: result = a + b; break;
    case Alu::Sub:
    case Alu::Cmp: result = a - b; break;
    case Alu::Or: result = a | b; break;
    case Alu::And:
    case Alu::Test: result = a & b; break;
    case Alu::Xor: result = a ^ b; break;
    case Alu::Adc:
    case Alu::Sbb: break;  // never deferred
    }
    return result & maskOf(width);
}

// The flags with the deferred operation's in them, as the processor would have them now.
inline std::uint32_t& settledFlags(Registers& regs)
{
    Registers::Deferred& deferred = regs.deferred;
    if (deferred.pending) {
        deferred.pending = false;
        const std::uint32_t carry = regs.eflags & kCF;
        compute(deferred.op, deferred.a, deferred.b, deferred.width, regs.eflags);
        if (deferred.keepCarry) regs.eflags = (regs.eflags & ~kCF) | carry;
    }
    return regs.eflags;
}

// compute() on the registers' flags, deferring the flags where the operation allows it. An
// operation that sets every arithmetic flag replaces a pending one unseen; one that keeps
// the carry or reads it needs the flags before it first.
[[gnu::always_inline]] inline std::uint32_t computeOn(Registers& regs, Alu op, std::uint32_t a, std::uint32_t b,
                                                      unsigned width, bool keepCarry = false)
{
    if (op == Alu::Adc || op == Alu::Sbb) return compute(op, a, b, width, settledFlags(regs));
    if (keepCarry) settledFlags(regs);
    const std::uint32_t result = resultOf(op, a, b, width);
    regs.deferred = {true, keepCarry, op, static_cast<std::uint8_t>(width), a, b, result};
    return result;
}

bool conditionHolds(unsigned condition, std::uint32_t flags);

// The condition on the registers' flags; ZF alone (je, jne: most loops) needs no flags
// worked out.
inline bool conditionHolds(unsigned condition, Registers& regs)
{
    const Registers::Deferred& deferred = regs.deferred;
    if (deferred.pending && (condition >> 1) == 2) {
        const bool zero = deferred.result == 0;
        return (condition & 1) ? !zero : zero;
    }
    return conditionHolds(condition, settledFlags(regs));
}

enum class Form : std::uint8_t {
    Load,  // reg <- mem (mov, movzx, movsx)
    Store,  // mem <- reg or imm
    AluToMemory,  // mem <- mem op src (cmp/test: flags only)
    AluToReg,  // reg <- reg op mem (cmp: flags only)
};

// A memory form.
struct Instruction {
    Form form = Form::Load;
    Alu op = Alu::Add;
    unsigned memoryWidth = 4;  // bytes the memory operand has
    unsigned registerWidth = 4;  // bytes of the register operand (movzx/movsx: the destination)
    bool signExtend = false;
    unsigned reg = 0;  // the register operand (ModRM reg field, or AL/eAX)
    bool immediate = false;
    std::uint32_t imm = 0;
    // The memory operand, [base + index << scale + displacement] (kNoRegister for none), and
    // its address for the registers it was decoded with.
    static constexpr std::uint8_t kNoRegister = Registers::kZero;
    std::uint8_t base = kNoRegister;
    std::uint8_t index = kNoRegister;
    std::uint8_t scale = 0;
    std::uint32_t displacement = 0;
    std::uint32_t address = 0;
    unsigned length = 0;
};

inline std::uint32_t addressOf(const Instruction& in, const Registers& regs)
{
    return in.displacement + regs.r[in.base] + (regs.r[in.index] << in.scale);
}

// Code bytes that were written over, and what they held before.
struct ReplacedBytes {
    static constexpr unsigned kMostBytes = 16;
    std::uint32_t begin = 0;
    unsigned length = 0;
    std::array<std::uint8_t, kMostBytes> original{};
    bool holds(std::uint32_t address) const { return address - begin < length; }
};

// The instruction bytes at an address as the processor would see them with every replaced
// stretch (sorted by address, none overlapping) holding its original bytes.
class Code {
public:
    Code(std::uint32_t eip, std::span<const ReplacedBytes> replaced) : eip_(eip)
    {
        if (replaced.empty()) return;
        // Stretches do not overlap, so their ends are ordered as their starts.
        auto first = std::partition_point(replaced.begin(), replaced.end(), [eip](const ReplacedBytes& stretch) {
            return stretch.begin + stretch.length <= eip;
        });
        auto last = first;
        // The decoder reads a few bytes past the longest instruction before it gives up.
        while (last != replaced.end() && last->begin < eip + kLongestInstruction + 8) ++last;
        if (first != last) {
            first_ = &*first;
            last_ = first_ + (last - first);
        }
    }

    std::uint8_t operator[](unsigned offset) const
    {
        const std::uint32_t address = eip_ + offset;
        for (const ReplacedBytes* stretch = first_; stretch != last_; ++stretch) {
            if (stretch->holds(address)) return stretch->original[address - stretch->begin];
        }
        return *reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    }
    std::uint32_t dword(unsigned offset) const
    {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < 4; ++i) value |= std::uint32_t{(*this)[offset + i]} << (8 * i);
        return value;
    }
    std::uint32_t eip() const { return eip_; }

private:
    std::uint32_t eip_;
    const ReplacedBytes* first_ = nullptr;
    const ReplacedBytes* last_ = nullptr;
};

// Decodes one memory form; its address is worked out from the registers given.
class Decoder {
public:
    Decoder(const Code& code, const Registers& regs) : code_(code), regs_(regs) {}

    bool decode(Instruction& in);
    // The bytes read so far (for a report of an instruction that did not decode).
    unsigned consumed() const { return pos_; }

private:
    std::uint8_t next() { return code_[pos_++]; }
    std::uint32_t dword();
    void immediateOf(Instruction& in, unsigned width);
    bool modrm(Instruction& in);
    bool finish(Instruction& in);

    const Code& code_;
    const Registers& regs_;
    unsigned pos_ = 0;
};

// Register-only forms: inc/dec r32, the ALU forms and test/mov between registers, and the
// ALU forms with an immediate on a register. No prefixes.
struct RegisterOp {
    enum class Kind : std::uint8_t { Step, Move, Arithmetic };  // Step: inc/dec, CF kept
    Kind kind = Kind::Move;
    Alu op = Alu::Add;
    unsigned destination = 0;
    unsigned source = 0;
    bool immediate = false;
    std::uint32_t imm = 0;
    unsigned width = 4;
    unsigned length = 0;
};

bool decodeRegisterForm(const Code& code, RegisterOp& op);

[[gnu::always_inline]] inline void runRegisterForm(const RegisterOp& op, Registers& regs)
{
    switch (op.kind) {
    case RegisterOp::Kind::Step:
        regs.r[op.destination] = computeOn(regs, op.op, regs.r[op.destination], 1, 4, true);
        break;
    case RegisterOp::Kind::Move:
        writeRegister(regs, op.destination, op.width, readRegister(regs, op.source, op.width));
        break;
    case RegisterOp::Kind::Arithmetic: {
        const std::uint32_t source = op.immediate ? op.imm : readRegister(regs, op.source, op.width);
        const std::uint32_t result =
            computeOn(regs, op.op, readRegister(regs, op.destination, op.width), source, op.width);
        if (op.op != Alu::Cmp && op.op != Alu::Test) writeRegister(regs, op.destination, op.width, result);
        break;
    }
    }
}

// One instruction as the emulation of a loop sees it: a conditional jump (rel8 or rel32), a
// register form, a memory form (its address taken from the registers when it runs) or none
// of these.
struct Step {
    enum class Kind : std::uint8_t { Other, Jump, Register, Memory };
    Kind kind = Kind::Other;
    std::uint32_t eip = 0;
    unsigned length = 0;
    unsigned condition = 0;  // Jump
    std::uint32_t target = 0;  // Jump
    RegisterOp reg;  // Register
    Instruction memory;  // Memory
};

Step decodeStep(const Code& code);

// Where a relative branch at `at` (jcc, jmp, call, loop and jecxz, rel8 or rel32) would go,
// were the `room` bytes there one.
bool branchTarget(const std::uint8_t* at, std::size_t room, std::uint32_t address, std::uint32_t& target);

}  // namespace sim::x86
