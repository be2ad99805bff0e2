// The process-wide trap behind plain accesses to device windows: a PROT_NONE region, a
// SIGSEGV handler and a decoder for the 32-bit x86 instructions that touch memory the way
// a volatile access or a compare against a register does.
//
// Decoded (32-bit addressing, operand size 8/16/32 with the 0x66 prefix; the segment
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
// logic forms, where the processor leaves it undefined); a form whose memory operand is the
// destination reads, then writes the window, as the bus would see it. Everything else is
// undecodable.
//
// Both ways in, the fault (ucontext) and a patched site's call (the state its entry routine
// saved on the stack), fill the same register struct and run the same code on it.
#include "sim/machine/window_trap.h"

#include "sim/machine/write_watch.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

namespace {

constexpr std::uintptr_t kPage = 4096;

constexpr std::uint32_t kCF = 1u << 0;
constexpr std::uint32_t kPF = 1u << 2;
constexpr std::uint32_t kAF = 1u << 4;
constexpr std::uint32_t kZF = 1u << 6;
constexpr std::uint32_t kSF = 1u << 7;
constexpr std::uint32_t kOF = 1u << 11;
constexpr std::uint32_t kArithmeticFlags = kCF | kPF | kAF | kZF | kSF | kOF;

constexpr std::uint32_t maskOf(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
constexpr std::uint32_t signOf(unsigned width) { return 1u << (8 * width - 1); }

enum class Alu : std::uint8_t { Add, Or, Adc, Sbb, And, Sub, Xor, Cmp, Test };

// The general registers of the faulting context in x86 encoding order, and its flags. The
// arithmetic flags of the last register or memory operation are worked out only when
// something reads them (a conditional jump, an operation that takes the carry, the way back
// to the processor): in a move loop the next operation overwrites most of them first.
struct Registers {
    std::uint32_t r[8];
    std::uint32_t eflags;   // without the deferred operation's flags while one is pending
    struct Deferred {
        bool pending;
        bool keepCarry;   // inc and dec leave CF as it was
        Alu op;
        std::uint32_t a, b;
        unsigned width;
    } deferred;
};

constexpr int kGregOf[8] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESP, REG_EBP, REG_ESI, REG_EDI};

// Registers 4..7 of an 8-bit operand are AH CH DH BH.
std::uint32_t readRegister(const Registers& regs, unsigned number, unsigned width)
{
    if (width == 1) return number < 4 ? regs.r[number] & 0xFF : (regs.r[number - 4] >> 8) & 0xFF;
    return regs.r[number] & maskOf(width);
}

void writeRegister(Registers& regs, unsigned number, unsigned width, std::uint32_t value)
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
std::uint32_t compute(Alu op, std::uint32_t a, std::uint32_t b, unsigned width, std::uint32_t& eflags)
{
    const std::uint32_t mask = maskOf(width);
    const std::uint32_t sign = signOf(width);
    a &= mask;
    b &= mask;
    const std::uint32_t carryIn = eflags & kCF;
    std::uint32_t result = 0;
    bool carry = false, overflow = false, adjust = false;
    switch (op) {
    case Alu::Add:
    case Alu::Adc: {
        std::uint64_t wide = std::uint64_t{a} + b + (op == Alu::Adc ? carryIn : 0);
        result = static_cast<std::uint32_t>(wide) & mask;
        carry = wide > mask;
        overflow = (~(a ^ b) & (a ^ result) & sign) != 0;
        adjust = ((a ^ b ^ result) & 0x10) != 0;
        break;
    }
    case Alu::Sub:
    case Alu::Sbb:
    case Alu::Cmp: {
        std::uint32_t borrowIn = op == Alu::Sbb ? carryIn : 0;
        result = (a - b - borrowIn) & mask;
        carry = std::uint64_t{a} < std::uint64_t{b} + borrowIn;
        overflow = ((a ^ b) & (a ^ result) & sign) != 0;
        adjust = ((a ^ b ^ result) & 0x10) != 0;
        break;
    }
    case Alu::Or: result = a | b; break;
    case Alu::And:
    case Alu::Test: result = a & b; break;
    case Alu::Xor: result = a ^ b; break;
    }
    std::uint32_t flags = eflags & ~kArithmeticFlags;
    if (carry) flags |= kCF;
    if (__builtin_parity(result & 0xFF) == 0) flags |= kPF;
    if (adjust) flags |= kAF;
    if (result == 0) flags |= kZF;
    if (result & sign) flags |= kSF;
    if (overflow) flags |= kOF;
    eflags = flags;
    return result;
}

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
    case Alu::Sbb: break;   // never deferred
    }
    return result & maskOf(width);
}

// The flags with the deferred operation's in them, as the processor would have them now.
std::uint32_t& settledFlags(Registers& regs)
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
    regs.deferred = {true, keepCarry, op, a, b, width};
    return resultOf(op, a, b, width);
}

enum class Form : std::uint8_t {
    Load,        // reg <- mem (mov, movzx, movsx)
    Store,       // mem <- reg or imm
    AluToMemory, // mem <- mem op src (cmp/test: flags only)
    AluToReg,    // reg <- reg op mem (cmp: flags only)
};

struct Instruction {
    Form form = Form::Load;
    Alu op = Alu::Add;
    unsigned memoryWidth = 4;   // bytes the memory operand has
    unsigned registerWidth = 4; // bytes of the register operand (movzx/movsx: the destination)
    bool signExtend = false;
    unsigned reg = 0;           // the register operand (ModRM reg field, or AL/eAX)
    bool immediate = false;
    std::uint32_t imm = 0;
    // The memory operand, [base + index << scale + displacement] (kNoRegister for none), and
    // its address for the registers it was decoded with.
    static constexpr std::uint8_t kNoRegister = 0xFF;
    std::uint8_t base = kNoRegister;
    std::uint8_t index = kNoRegister;
    std::uint8_t scale = 0;
    std::uint32_t displacement = 0;
    std::uint32_t address = 0;
    unsigned length = 0;
};

std::uint32_t addressOf(const Instruction& in, const Registers& regs)
{
    std::uint32_t address = in.displacement;
    if (in.base != Instruction::kNoRegister) address += regs.r[in.base];
    if (in.index != Instruction::kNoRegister) address += regs.r[in.index] << in.scale;
    return address;
}

// The longest x86 instruction, and the most bytes a patched site replaces.
constexpr unsigned kLongestInstruction = 15;
constexpr unsigned kLongestPatch = 16;
// A call rel32: what a patched site starts with.
constexpr unsigned kPatchCallLength = 5;
constexpr std::uint8_t kCallRel32 = 0xE8;
constexpr std::uint8_t kBreakpoint = 0xCC;  // the rest of a site longer than the call

struct SiteDecoding;

// A patched site: where it starts, how many bytes the patch replaced and what they were, and
// the site's instructions as decoded at its first entry (the code does not change while it
// is declared patchable, so every later entry uses them as they are).
struct PatchedSite {
    std::uint32_t begin = 0;
    unsigned length = 0;
    std::array<std::uint8_t, kLongestPatch> original{};
    std::shared_ptr<SiteDecoding> decoding;
    bool holds(std::uint32_t address) const { return address - begin < length; }
};

// A range of code declared patchable, the addresses its owner says may be entered, and the
// sites in it found unfit for a patch (so that their next fault does not look again).
struct PatchableRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::vector<std::uint32_t> entries;  // sorted
    std::vector<std::uint32_t> unfit;
};

// The instruction bytes at an address as the processor would see them without patches: a
// patched site's bytes read as the original ones, so that decoding and emulation never see
// a patch.
class Code {
public:
    Code(std::uint32_t eip, const std::vector<PatchedSite>& sites) : eip_(eip)
    {
        if (sites.empty()) return;
        // Sites do not overlap, so their ends are ordered as their starts.
        auto first = std::partition_point(sites.begin(), sites.end(),
                                          [eip](const PatchedSite& site) { return site.begin + site.length <= eip; });
        auto last = first;
        // The decoder reads a few bytes past the longest instruction before it gives up.
        while (last != sites.end() && last->begin < eip + kLongestInstruction + 8) ++last;
        if (first != last) {
            first_ = &*first;
            last_ = first_ + (last - first);
        }
    }

    std::uint8_t operator[](unsigned offset) const
    {
        const std::uint32_t address = eip_ + offset;
        for (const PatchedSite* site = first_; site != last_; ++site) {
            if (site->holds(address)) return site->original[address - site->begin];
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
    const PatchedSite* first_ = nullptr;
    const PatchedSite* last_ = nullptr;
};

class Decoder {
public:
    Decoder(const Code& code, const Registers& regs) : code_(code), regs_(regs) {}

    bool decode(Instruction& in)
    {
        bool operand16 = false;
        std::uint8_t opcode;
        for (;;) {
            opcode = next();
            if (opcode == 0x66) {
                operand16 = true;
            } else if (opcode != 0x26 && opcode != 0x2E && opcode != 0x36 && opcode != 0x3E) {
                break;
            }
            if (pos_ > 4) return false;
        }
        const unsigned wide = operand16 ? 2 : 4;
        in.memoryWidth = in.registerWidth = (opcode & 1) ? wide : 1;

        if (opcode < 0x40 && (opcode & 7) <= 3) {
            in.op = static_cast<Alu>(opcode >> 3);
            in.form = (opcode & 2) ? Form::AluToReg : Form::AluToMemory;
            return modrm(in) && finish(in);
        }
        switch (opcode) {
        case 0x88: case 0x89:
            in.form = Form::Store;
            return modrm(in) && finish(in);
        case 0x8A: case 0x8B:
            in.form = Form::Load;
            return modrm(in) && finish(in);
        case 0xC6: case 0xC7:
            in.form = Form::Store;
            if (!modrm(in) || in.reg != 0) return false;
            immediateOf(in, in.memoryWidth);
            return finish(in);
        case 0x80: case 0x81: case 0x83:
            in.form = Form::AluToMemory;
            if (!modrm(in)) return false;
            in.op = static_cast<Alu>(in.reg);
            if (opcode == 0x83) {
                in.immediate = true;
                in.imm = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(next()))) &
                         maskOf(in.memoryWidth);
                in.memoryWidth = in.registerWidth = wide;
            } else {
                immediateOf(in, in.memoryWidth);
            }
            return finish(in);
        case 0x84: case 0x85:
            in.form = Form::AluToMemory;
            in.op = Alu::Test;
            return modrm(in) && finish(in);
        case 0xF6: case 0xF7:
            in.form = Form::AluToMemory;
            in.op = Alu::Test;
            if (!modrm(in) || in.reg != 0) return false;
            immediateOf(in, in.memoryWidth);
            return finish(in);
        case 0xA0: case 0xA1: case 0xA2: case 0xA3:
            in.form = opcode < 0xA2 ? Form::Load : Form::Store;
            in.reg = 0;
            in.base = in.index = Instruction::kNoRegister;
            in.displacement = in.address = dword();
            return finish(in);
        case 0x0F: {
            std::uint8_t second = next();
            if (second != 0xB6 && second != 0xB7 && second != 0xBE && second != 0xBF) return false;
            in.form = Form::Load;
            in.memoryWidth = (second & 1) ? 2 : 1;
            in.registerWidth = wide;
            in.signExtend = second >= 0xBE;
            return modrm(in) && finish(in);
        }
        default:
            return false;
        }
    }

    unsigned consumed() const { return pos_; }

private:
    std::uint8_t next() { return code_[pos_++]; }
    std::uint32_t dword()
    {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < 4; ++i) value |= std::uint32_t{next()} << (8 * i);
        return value;
    }
    void immediateOf(Instruction& in, unsigned width)
    {
        in.immediate = true;
        in.imm = 0;
        for (unsigned i = 0; i < width; ++i) in.imm |= std::uint32_t{next()} << (8 * i);
    }

    // ModRM (+ SIB + displacement) of a memory operand; false for a register operand.
    bool modrm(Instruction& in)
    {
        std::uint8_t byte = next();
        unsigned mod = byte >> 6, rm = byte & 7;
        in.reg = (byte >> 3) & 7;
        if (mod == 3) return false;
        in.base = in.index = Instruction::kNoRegister;
        in.scale = 0;
        std::uint32_t displacement = 0;
        if (rm == 4) {
            std::uint8_t sib = next();
            unsigned scale = sib >> 6, index = (sib >> 3) & 7, base = sib & 7;
            if (index != 4) {
                in.index = static_cast<std::uint8_t>(index);
                in.scale = static_cast<std::uint8_t>(scale);
            }
            if (base == 5 && mod == 0) {
                displacement = dword();
            } else {
                in.base = static_cast<std::uint8_t>(base);
            }
        } else if (rm == 5 && mod == 0) {
            displacement = dword();
        } else {
            in.base = static_cast<std::uint8_t>(rm);
        }
        if (mod == 1) displacement += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(next())));
        if (mod == 2) displacement += dword();
        in.displacement = displacement;
        in.address = addressOf(in, regs_);
        return true;
    }

    bool finish(Instruction& in)
    {
        in.length = pos_;
        return true;
    }

    const Code& code_;
    const Registers& regs_;
    unsigned pos_ = 0;
};

// ---------------------------------------------------------------------------------------
// The move loop a trap lands in. A driver moves a block through a window with a short loop
// (a window access, a buffer access, a pointer step, a compare and a jump back); rather than
// one fault per access, the handler goes on emulating the loop's instructions itself for as
// long as each pass through it touches the window. It does so only when the instructions
// from the trapped one to a backward conditional jump that closes the loop are all of the
// forms below, and it stops before any other jump, so that what it runs is exactly what the
// processor would have run; the processor takes over at the first instruction not emulated.
// ---------------------------------------------------------------------------------------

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

bool decodeRegisterForm(const Code& code, RegisterOp& op)
{
    const std::uint8_t opcode = code[0];
    if (opcode >= 0x40 && opcode <= 0x4F) {
        op.kind = RegisterOp::Kind::Step;
        op.op = opcode < 0x48 ? Alu::Add : Alu::Sub;
        op.destination = opcode & 7;
        op.immediate = true;
        op.imm = 1;
        op.width = 4;
        op.length = 1;
        return true;
    }
    const bool aluForm = opcode < 0x40 && (opcode & 7) <= 3;
    const bool immediateForm = opcode == 0x81 || opcode == 0x83;
    const bool testForm = opcode == 0x84 || opcode == 0x85;
    const bool moveForm = opcode >= 0x88 && opcode <= 0x8B;
    if (!aluForm && !immediateForm && !testForm && !moveForm) return false;
    const std::uint8_t modrm = code[1];
    if ((modrm >> 6) != 3) return false;
    const unsigned reg = (modrm >> 3) & 7, rm = modrm & 7;
    const bool toReg = (opcode & 2) != 0;
    op.width = (opcode & 1) ? 4 : 1;
    op.length = immediateForm ? (opcode == 0x83 ? 3 : 6) : 2;
    op.immediate = false;
    if (moveForm) {
        op.kind = RegisterOp::Kind::Move;
        op.destination = toReg ? reg : rm;
        op.source = toReg ? rm : reg;
        return true;
    }
    op.kind = RegisterOp::Kind::Arithmetic;
    if (aluForm) {
        op.op = static_cast<Alu>(opcode >> 3);
        op.destination = toReg ? reg : rm;
        op.source = toReg ? rm : reg;
    } else if (immediateForm) {
        op.op = static_cast<Alu>(reg);
        op.destination = rm;
        op.immediate = true;
        op.imm = opcode == 0x83
                     ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(code[2])))
                     : code.dword(2);
    } else {
        op.op = Alu::Test;
        op.destination = rm;
        op.source = reg;
    }
    return true;
}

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

// A conditional jump (rel8 or rel32): its condition code and target.
bool conditionalJump(const Code& code, unsigned& length, unsigned& condition, std::uint32_t& target)
{
    const std::uint32_t eip = code.eip();
    if (code[0] >= 0x70 && code[0] <= 0x7F) {
        length = 2;
        condition = code[0] & 0xF;
        target = eip + 2 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(code[1])));
        return true;
    }
    if (code[0] == 0x0F && code[1] >= 0x80 && code[1] <= 0x8F) {
        length = 6;
        condition = code[1] & 0xF;
        target = eip + 6 + code.dword(2);
        return true;
    }
    return false;
}

bool conditionHolds(unsigned condition, std::uint32_t flags);

// The condition on the registers' flags; ZF alone (je, jne: most loops) needs no flags
// worked out.
bool conditionHolds(unsigned condition, Registers& regs)
{
    const Registers::Deferred& deferred = regs.deferred;
    if (deferred.pending && (condition >> 1) == 2) {
        const bool zero = resultOf(deferred.op, deferred.a, deferred.b, deferred.width) == 0;
        return (condition & 1) ? !zero : zero;
    }
    return conditionHolds(condition, settledFlags(regs));
}

bool conditionHolds(unsigned condition, std::uint32_t flags)
{
    const bool cf = flags & kCF, zf = flags & kZF, sf = flags & kSF, of = flags & kOF, pf = flags & kPF;
    bool holds = false;
    switch (condition >> 1) {
    case 0: holds = of; break;
    case 1: holds = cf; break;
    case 2: holds = zf; break;
    case 3: holds = cf || zf; break;
    case 4: holds = sf; break;
    case 5: holds = pf; break;
    case 6: holds = sf != of; break;
    case 7: holds = zf || sf != of; break;
    }
    return (condition & 1) ? !holds : holds;
}

// One instruction as the emulation of a move loop sees it: a conditional jump, a register
// form, a memory form (its address taken from the registers when it runs) or none of these.
struct Step {
    enum class Kind : std::uint8_t { Other, Jump, Register, Memory };
    Kind kind = Kind::Other;
    std::uint32_t eip = 0;
    unsigned length = 0;
    unsigned condition = 0;    // Jump
    std::uint32_t target = 0;  // Jump
    RegisterOp reg;            // Register
    Instruction memory;        // Memory
};

Step decodeStep(const Code& code)
{
    Step step;
    step.eip = code.eip();
    if (conditionalJump(code, step.length, step.condition, step.target)) {
        step.kind = Step::Kind::Jump;
    } else if (decodeRegisterForm(code, step.reg)) {
        step.kind = Step::Kind::Register;
        step.length = step.reg.length;
    } else {
        const Registers none{};
        Decoder decoder(code, none);
        if (decoder.decode(step.memory)) {
            step.kind = Step::Kind::Memory;
            step.length = step.memory.length;
        }
    }
    return step;
}

// Instructions a loop body may hold before its jump back.
constexpr unsigned kLoopBodyInstructions = 8;

// The instructions of one move loop, each decoded once however often the loop runs. The
// code does not change while the trap serves an access.
class Steps {
public:
    explicit Steps(const std::vector<PatchedSite>& sites) : sites_(sites) {}

    const Step& at(std::uint32_t eip)
    {
        for (unsigned i = 0; i < count_; ++i) {
            if (steps_[i].eip == eip) return steps_[i];
        }
        Step& step = count_ < steps_.size() ? steps_[count_++] : spare_;
        step = decodeStep(Code(eip, sites_));
        return step;
    }

    // The step at `eip`, reached from `from` (the instruction after it, or its jump's
    // target): each such pair is looked up once, then followed by its link.
    const Step& next(const Step& from, std::uint32_t eip)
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

private:
    static constexpr std::size_t kSteps = kLoopBodyInstructions + 2;
    static constexpr std::uint8_t kNoLink = 0xFF;

    // Where the step lies among the kept ones; kSteps or more for the spare one.
    std::size_t indexOf(const Step& step) const
    {
        return (reinterpret_cast<std::uintptr_t>(&step) - reinterpret_cast<std::uintptr_t>(steps_.data())) / sizeof(Step);
    }

    const std::vector<PatchedSite>& sites_;
    std::array<Step, kSteps> steps_{};
    std::array<std::array<std::uint8_t, 2>, kSteps> links_ = [] {
        std::array<std::array<std::uint8_t, 2>, kSteps> none;
        for (auto& pair : none) pair = {kNoLink, kNoLink};
        return none;
    }();
    unsigned count_ = 0;
    Step spare_;
};
// A patched site's first instruction (its memory address still to be worked out from the
// registers of each entry) and the instructions after it, decoded as the loop reaches them.
struct SiteDecoding {
    Instruction first;
    Steps following;
};

// Instructions emulated after one trap at most, so that a handler never runs unbounded.
constexpr unsigned kEmulatedInstructions = 1u << 16;

void say(const char* text)
{
    std::size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

struct sigaction& previousAction()
{
    static struct sigaction previous {};
    return previous;
}

void restoreDefault()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
}

// Hex of the instruction bytes from `eip`, no further than the end of its page (the bytes
// beyond may not be mapped) unless the decoder already read them.
// Hex of the instruction bytes from `eip`, no further than the end of its page (the bytes
// beyond may not be mapped) unless the decoder already read them.
std::string instructionBytes(const Code& code, unsigned decoded)
{
    unsigned inPage = static_cast<unsigned>(kPage - (code.eip() & (kPage - 1)));
    unsigned count = std::min(kLongestInstruction, std::max(decoded, inPage));
    std::string text;
    char hex[4];
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", code[i]);
        text += hex;
    }
    return text;
}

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

// Where a relative branch at `at` (jcc, jmp, call, loop and jecxz, rel8 or rel32) would go,
// were the bytes there one.
bool branchTarget(const std::uint8_t* at, std::size_t room, std::uint32_t address, std::uint32_t& target)
{
    const std::uint8_t opcode = at[0];
    if (room >= 2 && ((opcode >= 0x70 && opcode <= 0x7F) || opcode == 0xEB || (opcode >= 0xE0 && opcode <= 0xE3))) {
        target = address + 2 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(at[1])));
        return true;
    }
    std::uint32_t displacement = 0;
    if (room >= 5 && (opcode == 0xE8 || opcode == 0xE9)) {
        std::memcpy(&displacement, at + 1, 4);
        target = address + 5 + displacement;
        return true;
    }
    if (room >= 6 && opcode == 0x0F && at[1] >= 0x80 && at[1] <= 0x8F) {
        std::memcpy(&displacement, at + 2, 4);
        target = address + 6 + displacement;
        return true;
    }
    return false;
}

}  // namespace

// The entry of patched sites. A site's call lands here with the site's end on the stack; the
// registers and flags are saved below it (pushfd, pushad) and the entry is called with a
// pointer to them, on a 16-byte aligned stack and with the floating-point and vector state
// saved, as a signal handler would run. The entry rewrites the saved state, puts where the
// code goes on into the slot of the call's return address, and returns the address the saved
// state must be at for the stack pointer the code goes on with (the same place unless the
// emulation moved the stack pointer, when the state is moved there first); the saved state
// is then restored and `ret` goes on.
extern "C" void sim_window_trap_patched_entry();
extern "C" __attribute__((visibility("hidden"), used)) std::uint32_t* sim_window_trap_serve_patched(std::uint32_t* frame);

asm(R"(
    .text
    .globl sim_window_trap_patched_entry
    .hidden sim_window_trap_patched_entry
    .type sim_window_trap_patched_entry, @function
sim_window_trap_patched_entry:
    pushfl
    pushal
    cld
    movl %esp, %ebp
    andl $-16, %esp
    subl $512, %esp
    fxsave (%esp)
    subl $16, %esp
    movl %ebp, (%esp)
    call sim_window_trap_serve_patched
    fxrstor 16(%esp)
    cmpl %ebp, %eax
    je 3f
    movl %ebp, %esi
    movl %eax, %edi
    movl $10, %ecx
    ja 2f
    movl %eax, %esp
    rep movsl
    jmp 3f
2:
    leal 36(%ebp), %esi
    leal 36(%eax), %edi
    std
    rep movsl
    cld
3:
    movl %eax, %esp
    popal
    popfl
    ret
    .size sim_window_trap_patched_entry, .-sim_window_trap_patched_entry
)");

struct WindowTrap::Patches {
    std::vector<PatchedSite> sites;  // by address; they never overlap
    std::vector<PatchableRange> ranges;

    PatchableRange* rangeAt(std::uint32_t address)
    {
        for (PatchableRange& range : ranges) {
            if (address - range.begin < range.end - range.begin) return &range;
        }
        return nullptr;
    }
    PatchedSite* siteAt(std::uint32_t address)
    {
        return const_cast<PatchedSite*>(static_cast<const Patches&>(*this).siteAt(address));
    }
    const PatchedSite* siteAt(std::uint32_t address) const
    {
        auto at = std::lower_bound(sites.begin(), sites.end(), address,
                                   [](const PatchedSite& site, std::uint32_t value) { return site.begin < value; });
        return at != sites.end() && at->begin == address ? &*at : nullptr;
    }
};

namespace {

// Saved state of a patched site's entry, in the order pushad and pushfd leave it, and the
// call's return address above.
constexpr unsigned kFrameEsp = 3;    // the stack pointer as pushad saw it
constexpr unsigned kFrameFlags = 8;
constexpr unsigned kFrameReturn = 9;
constexpr unsigned kFrameWords = 10;
constexpr unsigned frameSlotOf(unsigned reg) { return 7 - reg; }

// Writes `bytes` over code mapped read/execute.
bool writeCode(std::uint32_t address, const std::uint8_t* bytes, unsigned length)
{
    const std::uintptr_t first = address & ~(kPage - 1);
    const std::size_t span = ((address + length + kPage - 1) & ~(kPage - 1)) - first;
    void* pages = reinterpret_cast<void*>(first);
    if (::mprotect(pages, span, PROT_READ | PROT_WRITE) != 0) return false;
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), bytes, length);
    return ::mprotect(pages, span, PROT_READ | PROT_EXEC) == 0;
}

}  // namespace

struct WindowTrapSignal {
    static void handle(int signal, siginfo_t* info, void* context)
    {
        WindowTrap& trap = WindowTrap::instance();
        auto faultAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
        if (!trap.contains(faultAddress)) {
            if (!WriteWatch::serveFault(faultAddress)) chain(signal, info, context);
            return;
        }
        auto* uc = static_cast<ucontext_t*>(context);
        greg_t* gregs = uc->uc_mcontext.gregs;
        Registers regs{};
        for (unsigned i = 0; i < 8; ++i) regs.r[i] = static_cast<std::uint32_t>(gregs[kGregOf[i]]);
        regs.eflags = static_cast<std::uint32_t>(gregs[REG_EFL]);
        const auto start = static_cast<std::uint32_t>(gregs[REG_EIP]);

        char line[160];
        if (trap.handler_ == nullptr) {
            std::snprintf(line, sizeof line,
                          "window trap: access to 0x%08lx by the instruction at 0x%08lx with no handler attached\n",
                          static_cast<unsigned long>(faultAddress), static_cast<unsigned long>(start));
            say(line);
            restoreDefault();
            return;
        }

        Instruction in;
        const Code code(start, sites(trap));
        Decoder decoder(code, regs);
        if (!decoder.decode(in) || !trap.contains(in.address)) {
            std::string bytes = instructionBytes(code, decoder.consumed());
            try {
                trap.handler_->undecodable(faultAddress, bytes);
            } catch (...) {
            }
            std::snprintf(line, sizeof line,
                          "window trap: cannot emulate the instruction at 0x%08lx that touched 0x%08lx; bytes: ",
                          static_cast<unsigned long>(start), static_cast<unsigned long>(faultAddress));
            say(line);
            say(bytes.c_str());
            say("\n");
            restoreDefault();
            return;
        }

        ++trap.faults_;
        Steps following(sites(trap));
        std::uint32_t next = serveAt(trap, start, in, regs, following);
        if (const unsigned patched = patch(trap, start, in.length)) next = leaveSite(trap, start, patched, next, regs, following);
        for (unsigned i = 0; i < 8; ++i) gregs[kGregOf[i]] = static_cast<greg_t>(regs.r[i]);
        gregs[REG_EFL] = static_cast<greg_t>(settledFlags(regs));
        gregs[REG_EIP] = static_cast<greg_t>(next);
    }

    // A patched site's call: what a fault at the site would have done, on the saved state.
    static std::uint32_t* servePatched(std::uint32_t* frame)
    {
        WindowTrap& trap = WindowTrap::instance();
        const std::uint32_t start = frame[kFrameReturn] - kPatchCallLength;
        Registers regs{};
        for (unsigned i = 0; i < 8; ++i) regs.r[i] = frame[frameSlotOf(i)];
        regs.r[4] = frame[kFrameEsp] + 8;  // above the flags and the call's return address
        regs.eflags = frame[kFrameFlags];

        const PatchedSite* site = trap.patches_->siteAt(start);
        if (site == nullptr) {
            say("window trap: a call from a patch that is no longer known\n");
            std::abort();
        }
        // The handler may run code that patches another site, moving the site records: the
        // decoding is held here, not through the record.
        const unsigned length = site->length;
        std::uint32_t next = start;
        std::shared_ptr<SiteDecoding> decoding = site->decoding;
        if (trap.handler_ != nullptr && decoding == nullptr) {
            Instruction first;
            const Code code(start, sites(trap));
            Decoder decoder(code, regs);
            if (decoder.decode(first)) {
                decoding = std::make_shared<SiteDecoding>(SiteDecoding{first, Steps(sites(trap))});
                trap.patches_->siteAt(start)->decoding = decoding;
            }
        }
        if (trap.handler_ != nullptr && decoding != nullptr) {
            ++trap.patchedEntries_;
            Instruction in = decoding->first;
            in.address = addressOf(in, regs);
            next = serveAt(trap, start, in, regs, decoding->following);
            next = leaveSite(trap, start, length, next, regs, decoding->following);
        } else {
            // Nothing to serve it with: the site gets its own bytes back and the processor runs
            // them, faulting into whatever a fault there does now.
            unpatch(trap, start);
        }

        for (unsigned i = 0; i < 8; ++i) {
            if (i != 4) frame[frameSlotOf(i)] = regs.r[i];
        }
        frame[kFrameFlags] = settledFlags(regs);
        frame[kFrameReturn] = next;
        return reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(regs.r[4] - 4 * kFrameWords));
    }

    static const std::vector<PatchedSite>& sites(const WindowTrap& trap) { return trap.patches_->sites; }

    // Runs the decoded instruction at `start`, and when it touched the window and closes a
    // move loop, the loop on; returns where the processor goes on. The instruction reaches
    // plain memory when its operand is not in the region (a patched site entered with an
    // ordinary pointer), as the processor would have run it.
    static std::uint32_t serveAt(WindowTrap& trap, std::uint32_t start, const Instruction& in, Registers& regs,
                                 Steps& steps)
    {
        const bool window = trap.contains(in.address);
        std::uint32_t next = start + in.length;
        try {
            execute(trap, in, in.address, regs);
            if (!window) return next;
            ++trap.served_;
            if (closesMoveLoop(steps, start, next)) next = emulateMoveLoop(trap, steps, next, regs);
        } catch (const std::exception& error) {
            handlerFailed(error.what());
        } catch (...) {
            handlerFailed(nullptr);
        }
        return next;
    }

    // Runs on from `next` while it is inside the site's replaced bytes (after the site's first
    // instruction when the patch covers more, or where a bounded emulation stopped), so that
    // the processor never resumes in the middle of a patch. Every instruction there was
    // checked to be one the emulation runs when the site was patched.
    static std::uint32_t leaveSite(WindowTrap& trap, std::uint32_t begin, unsigned length, std::uint32_t next,
                                   Registers& regs, Steps& steps)
    {
        try {
            while (next - begin - 1 < length - 1) {
                const Step step = steps.at(next);
                if (step.kind == Step::Kind::Register) {
                    runRegisterForm(step.reg, regs);
                } else if (step.kind == Step::Kind::Memory) {
                    run(trap, step.memory, regs);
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

    // After a fault at `start` was served: replaces the site's first whole instructions (at
    // least a call's five bytes) by a call to the patched entry, when the site lies in code
    // declared patchable and nothing can land inside the bytes replaced. Returns the bytes
    // replaced, or 0 when the site stays as it is.
    static unsigned patch(WindowTrap& trap, std::uint32_t start, unsigned firstLength)
    {
        WindowTrap::Patches& patches = *trap.patches_;
        PatchableRange* range = patches.rangeAt(start);
        if (range == nullptr || patches.siteAt(start) != nullptr ||
            std::find(range->unfit.begin(), range->unfit.end(), start) != range->unfit.end()) {
            return 0;
        }
        const unsigned length = coverOf(patches, *range, start, firstLength);
        if (length == 0) {
            range->unfit.push_back(start);
            return 0;
        }
        PatchedSite site;
        site.begin = start;
        site.length = length;
        std::memcpy(site.original.data(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(start)), length);
        std::array<std::uint8_t, kLongestPatch> bytes;
        bytes.fill(kBreakpoint);
        bytes[0] = kCallRel32;
        const std::uint32_t entry =
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&sim_window_trap_patched_entry));
        const std::uint32_t displacement = entry - (start + kPatchCallLength);
        std::memcpy(&bytes[1], &displacement, 4);
        if (!writeCode(start, bytes.data(), length)) {
            writeCode(start, site.original.data(), length);
            range->unfit.push_back(start);
            return 0;
        }
        auto at = std::lower_bound(patches.sites.begin(), patches.sites.end(), start,
                                   [](const PatchedSite& s, std::uint32_t value) { return s.begin < value; });
        patches.sites.insert(at, site);
        return length;
    }

    // The bytes a patch at `start` replaces: the first instruction and as many more after it
    // as reach a call's length, all forms the emulation runs; 0 when the site cannot take a
    // patch (the instructions do not fit, reach past the range or into another patch, or an
    // entry or a relative branch lands inside them). A single instruction is entered only at
    // its start, so the landing checks matter for a patch of several.
    static unsigned coverOf(const WindowTrap::Patches& patches, const PatchableRange& range, std::uint32_t start,
                            unsigned firstLength)
    {
        unsigned length = firstLength;
        while (length < kPatchCallLength) {
            // The decoder must not read past the range, where nothing may be mapped.
            if (std::uint64_t{start} + length + kLongestPatch + 8 > range.end) return 0;
            const Step step = decodeStep(Code(start + length, patches.sites));
            if (step.kind != Step::Kind::Register && step.kind != Step::Kind::Memory) return 0;
            length += step.length;
        }
        const std::uint32_t end = start + length;
        if (length > kLongestPatch || end > range.end || end < start) return 0;
        for (const PatchedSite& site : patches.sites) {
            if (site.begin < end && start < site.begin + site.length) return 0;
        }
        auto entry = std::upper_bound(range.entries.begin(), range.entries.end(), start);
        if (entry != range.entries.end() && *entry < end) return 0;
        if (length > firstLength && branchLandsInside(range, start, end)) return 0;
        return length;
    }

    // Whether any byte of the range, read as the start of a relative branch, would go into
    // (start, end): every real branch is among them, so a false alarm only costs the patch.
    static bool branchLandsInside(const PatchableRange& range, std::uint32_t start, std::uint32_t end)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(range.begin));
        const std::size_t size = range.end - range.begin;
        for (std::size_t at = 0; at < size; ++at) {
            std::uint32_t target = 0;
            if (branchTarget(bytes + at, size - at, range.begin + static_cast<std::uint32_t>(at), target) &&
                target > start && target < end) {
                return true;
            }
        }
        return false;
    }

    static void unpatch(WindowTrap& trap, std::uint32_t start)
    {
        std::vector<PatchedSite>& all = trap.patches_->sites;
        auto at = std::find_if(all.begin(), all.end(), [start](const PatchedSite& site) { return site.begin == start; });
        if (at == all.end()) return;
        if (!writeCode(at->begin, at->original.data(), at->length)) {
            say("window trap: cannot give a patched site its bytes back\n");
            std::abort();
        }
        all.erase(at);
    }

    // An emulated instruction of a move loop may touch ordinary memory (the caller's buffer)
    // as well: that access is made as the processor would make it.
    static std::uint32_t load(WindowTrap& trap, std::uint32_t address, unsigned width)
    {
        if (trap.contains(address)) return trap.serveRead(address, width);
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

    static void store(WindowTrap& trap, std::uint32_t address, unsigned width, std::uint32_t value)
    {
        if (trap.contains(address)) return trap.serveWrite(address, width, value);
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

    // From the instruction after the trapped one at `start`: true when a backward
    // conditional jump to at most `start` closes a loop of known forms.
    static bool closesMoveLoop(Steps& steps, std::uint32_t start, std::uint32_t eip)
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
    static std::uint32_t emulateMoveLoop(WindowTrap& trap, Steps& steps, std::uint32_t eip, Registers& regs)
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
                if (run(trap, step->memory, regs)) touchedThisPass = true;
                break;
            case Step::Kind::Other:
                return eip;
            }
            eip += step->length;
            step = &steps.next(*step, eip);
        }
        return eip;
    }

    // Runs a decoded memory form at the address the registers give it now; true when it
    // touched the window (and was counted as served).
    static bool run(WindowTrap& trap, const Instruction& decoded, Registers& regs)
    {
        const std::uint32_t address = addressOf(decoded, regs);
        const bool window = trap.contains(address);
        execute(trap, decoded, address, regs);
        if (window) ++trap.served_;
        return window;
    }

    // Runs a decoded memory form on the memory operand at `address`.
    static void execute(WindowTrap& trap, const Instruction& in, std::uint32_t address, Registers& regs)
    {
        const unsigned width = in.memoryWidth;
        switch (in.form) {
        case Form::Load: {
            std::uint32_t value = load(trap, address, width);
            if (in.signExtend && (value & signOf(width))) value |= ~maskOf(width);
            writeRegister(regs, in.reg, in.registerWidth, value);
            break;
        }
        case Form::Store:
            store(trap, address, width, in.immediate ? in.imm : readRegister(regs, in.reg, width));
            break;
        case Form::AluToMemory: {
            std::uint32_t source = in.immediate ? in.imm : readRegister(regs, in.reg, width);
            std::uint32_t value = load(trap, address, width);
            std::uint32_t result = computeOn(regs, in.op, value, source, width);
            if (in.op != Alu::Cmp && in.op != Alu::Test) store(trap, address, width, result);
            break;
        }
        case Form::AluToReg: {
            std::uint32_t value = load(trap, address, width);
            std::uint32_t result = computeOn(regs, in.op, readRegister(regs, in.reg, width), value, width);
            if (in.op != Alu::Cmp) writeRegister(regs, in.reg, width, result);
            break;
        }
        }
    }

    static void chain(int signal, siginfo_t* info, void* context)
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
};

extern "C" std::uint32_t* sim_window_trap_serve_patched(std::uint32_t* frame)
{
    return WindowTrapSignal::servePatched(frame);
}

WindowTrap& WindowTrap::instance()
{
    static WindowTrap trap;
    return trap;
}

WindowTrap::WindowTrap() : patches_(std::make_unique<Patches>())
{
    // At a fixed host address when it is free, so that mapped windows (which debug texts
    // print) get the same addresses in every process.
    constexpr std::uintptr_t kPreferredRegionAddress = 0x30000000;  // far from the program, its heap and mmap area
    void* region = mmap(reinterpret_cast<void*>(kPreferredRegionAddress), kRegionBytes, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (region == MAP_FAILED || region != reinterpret_cast<void*>(kPreferredRegionAddress)) {
        if (region != MAP_FAILED) munmap(region, kRegionBytes);
        region = mmap(nullptr, kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    if (region == MAP_FAILED) throw std::runtime_error("window trap: cannot reserve the trapping address region");
    base_ = reinterpret_cast<std::uintptr_t>(region);
    size_ = kRegionBytes;

    struct sigaction action {};
    action.sa_sigaction = &WindowTrapSignal::handle;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, &previousAction()) != 0) {
        munmap(region, kRegionBytes);
        throw std::runtime_error("window trap: cannot install the fault handler");
    }
    existing_ = this;
    publishPlainRegion(base_, size_);
}

WindowTrap::~WindowTrap() = default;

void WindowTrap::allowPatching(std::uintptr_t begin, std::size_t length, std::vector<std::uintptr_t> entries)
{
    const auto first = static_cast<std::uint32_t>(begin);
    const auto end = static_cast<std::uint32_t>(begin + length);
    if (length == 0 || end < first) throw std::invalid_argument("window trap: an empty or wrapping range of code");
    for (const PatchableRange& range : patches_->ranges) {
        if (range.begin < end && first < range.end) {
            throw std::logic_error("window trap: code declared patchable twice; the first owner never forgot it");
        }
    }
    PatchableRange range;
    range.begin = first;
    range.end = end;
    for (std::uintptr_t entry : entries) {
        if (entry - begin < length) range.entries.push_back(static_cast<std::uint32_t>(entry));
    }
    std::sort(range.entries.begin(), range.entries.end());
    patches_->ranges.push_back(std::move(range));
}

void WindowTrap::forgetPatching(std::uintptr_t begin, std::size_t length) noexcept
{
    std::vector<PatchedSite>& sites = patches_->sites;
    for (auto at = sites.begin(); at != sites.end();) {
        if (at->begin - begin < length) {
            // Forgotten even if its bytes cannot be written back: the code is about to go.
            if (!writeCode(at->begin, at->original.data(), at->length)) {
                say("window trap: cannot give a patched site its bytes back\n");
            }
            at = sites.erase(at);
        } else {
            ++at;
        }
    }
    std::vector<PatchableRange>& ranges = patches_->ranges;
    ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                                [&](const PatchableRange& range) { return range.begin - begin < length; }),
                 ranges.end());
}

std::size_t WindowTrap::patchedSites() const { return patches_->sites.size(); }

unsigned WindowTrap::patchedLength(std::uintptr_t address) const
{
    const PatchedSite* site = patches_->siteAt(static_cast<std::uint32_t>(address));
    return site != nullptr ? site->length : 0;
}

std::uint32_t WindowTrap::serveRead(std::uintptr_t address, unsigned width)
{
    std::uint32_t value = 0;
    if (!handler_->trappedRead(address, width, value)) {
        ++refused_;
        value = maskOf(width);
    }
    return value & maskOf(width);
}

void WindowTrap::serveWrite(std::uintptr_t address, unsigned width, std::uint32_t value)
{
    if (!handler_->trappedWrite(address, width, value & maskOf(width))) ++refused_;
}

std::uintptr_t WindowTrap::reserve(std::size_t length)
{
    std::size_t pages = (std::max<std::size_t>(length, 1) + kPage - 1) / kPage;
    std::size_t take = (pages + 1) * kPage;  // the slice and its guard page
    if (take > size_ - used_) {
        throw std::length_error("window trap: the trapping region has no room for " + std::to_string(length) +
                                " more bytes");
    }
    std::uintptr_t slice = base_ + used_;
    used_ += take;
    ++held_;
    return slice;
}

void WindowTrap::release(std::uintptr_t slice)
{
    if (!contains(slice) || held_ == 0) throw std::logic_error("window trap: a slice given back that was not handed out");
    if (--held_ == 0) used_ = 0;
}

}  // namespace sim
