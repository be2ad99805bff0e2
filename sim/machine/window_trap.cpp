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
#include "sim/machine/window_trap.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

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

// The general registers of the faulting context in x86 encoding order, and its flags.
struct Registers {
    std::uint32_t r[8];
    std::uint32_t eflags;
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

enum class Alu : std::uint8_t { Add, Or, Adc, Sbb, And, Sub, Xor, Cmp, Test };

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
    std::uint32_t address = 0;
    unsigned length = 0;
};

class Decoder {
public:
    Decoder(const std::uint8_t* code, const Registers& regs) : code_(code), regs_(regs) {}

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
            in.address = dword();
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
        std::uint32_t address = 0;
        if (rm == 4) {
            std::uint8_t sib = next();
            unsigned scale = sib >> 6, index = (sib >> 3) & 7, base = sib & 7;
            if (index != 4) address += regs_.r[index] << scale;
            if (base == 5 && mod == 0) {
                address += dword();
            } else {
                address += regs_.r[base];
            }
        } else if (rm == 5 && mod == 0) {
            address = dword();
        } else {
            address = regs_.r[rm];
        }
        if (mod == 1) address += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(next())));
        if (mod == 2) address += dword();
        in.address = address;
        return true;
    }

    bool finish(Instruction& in)
    {
        in.length = pos_;
        return true;
    }

    const std::uint8_t* code_;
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
bool registerForm(const std::uint8_t* code, Registers& regs, unsigned& length, bool run)
{
    const std::uint8_t opcode = code[0];
    if (opcode >= 0x40 && opcode <= 0x4F) {
        length = 1;
        if (run) {
            const unsigned reg = opcode & 7;
            const std::uint32_t carry = regs.eflags & kCF;
            regs.r[reg] = compute(opcode < 0x48 ? Alu::Add : Alu::Sub, regs.r[reg], 1, 4, regs.eflags);
            regs.eflags = (regs.eflags & ~kCF) | carry;  // inc and dec leave CF alone
        }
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
    const unsigned width = (opcode & 1) ? 4 : 1;
    length = immediateForm ? (opcode == 0x83 ? 3 : 6) : 2;
    if (!run) return true;
    if (moveForm) {
        const bool toReg = (opcode & 2) != 0;
        writeRegister(regs, toReg ? reg : rm, width, readRegister(regs, toReg ? rm : reg, width));
        return true;
    }
    Alu op = Alu::Test;
    unsigned destination = rm;
    std::uint32_t source = 0;
    if (aluForm) {
        op = static_cast<Alu>(opcode >> 3);
        const bool toReg = (opcode & 2) != 0;
        destination = toReg ? reg : rm;
        source = readRegister(regs, toReg ? rm : reg, width);
    } else if (immediateForm) {
        op = static_cast<Alu>(reg);
        std::uint32_t imm = 0;
        if (opcode == 0x83) {
            imm = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(code[2])));
        } else {
            std::memcpy(&imm, code + 2, 4);
        }
        source = imm;
    } else {
        source = readRegister(regs, reg, width);
    }
    const std::uint32_t result = compute(op, readRegister(regs, destination, width), source, width, regs.eflags);
    if (op != Alu::Cmp && op != Alu::Test) writeRegister(regs, destination, width, result);
    return true;
}

// A conditional jump (rel8 or rel32): its condition code and target.
bool conditionalJump(const std::uint8_t* code, std::uint32_t eip, unsigned& length, unsigned& condition,
                     std::uint32_t& target)
{
    if (code[0] >= 0x70 && code[0] <= 0x7F) {
        length = 2;
        condition = code[0] & 0xF;
        target = eip + 2 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(code[1])));
        return true;
    }
    if (code[0] == 0x0F && code[1] >= 0x80 && code[1] <= 0x8F) {
        std::int32_t displacement = 0;
        std::memcpy(&displacement, code + 2, 4);
        length = 6;
        condition = code[1] & 0xF;
        target = eip + 6 + static_cast<std::uint32_t>(displacement);
        return true;
    }
    return false;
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

// Instructions a loop body may hold before its jump back.
constexpr unsigned kLoopBodyInstructions = 8;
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
std::string instructionBytes(const std::uint8_t* eip, unsigned decoded)
{
    unsigned inPage = static_cast<unsigned>(kPage - (reinterpret_cast<std::uintptr_t>(eip) & (kPage - 1)));
    unsigned count = std::min(15u, std::max(decoded, inPage));
    std::string text;
    char hex[4];
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", eip[i]);
        text += hex;
    }
    return text;
}

}  // namespace

struct WindowTrapSignal {
    static void handle(int signal, siginfo_t* info, void* context)
    {
        WindowTrap& trap = WindowTrap::instance();
        auto faultAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
        if (!trap.contains(faultAddress)) {
            chain(signal, info, context);
            return;
        }
        auto* uc = static_cast<ucontext_t*>(context);
        greg_t* gregs = uc->uc_mcontext.gregs;
        Registers regs{};
        for (unsigned i = 0; i < 8; ++i) regs.r[i] = static_cast<std::uint32_t>(gregs[kGregOf[i]]);
        regs.eflags = static_cast<std::uint32_t>(gregs[REG_EFL]);
        const auto* eip = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(gregs[REG_EIP]));

        char line[160];
        if (trap.handler_ == nullptr) {
            std::snprintf(line, sizeof line,
                          "window trap: access to 0x%08lx by the instruction at 0x%08lx with no handler attached\n",
                          static_cast<unsigned long>(faultAddress), static_cast<unsigned long>(gregs[REG_EIP]));
            say(line);
            restoreDefault();
            return;
        }

        Instruction in;
        Decoder decoder(eip, regs);
        if (!decoder.decode(in) || !trap.contains(in.address)) {
            std::string bytes = instructionBytes(eip, decoder.consumed());
            try {
                trap.handler_->undecodable(faultAddress, bytes);
            } catch (...) {
            }
            std::snprintf(line, sizeof line,
                          "window trap: cannot emulate the instruction at 0x%08lx that touched 0x%08lx; bytes: ",
                          static_cast<unsigned long>(gregs[REG_EIP]), static_cast<unsigned long>(faultAddress));
            say(line);
            say(bytes.c_str());
            say("\n");
            restoreDefault();
            return;
        }

        try {
            execute(trap, in, regs);
        } catch (const std::exception& error) {
            say("window trap: the access handler failed: ");
            say(error.what());
            say("\n");
            std::abort();
        } catch (...) {
            say("window trap: the access handler failed\n");
            std::abort();
        }
        ++trap.served_;
        ++trap.faults_;
        const auto start = static_cast<std::uint32_t>(gregs[REG_EIP]);
        std::uint32_t next = start + in.length;
        if (closesMoveLoop(start, next, regs)) {
            try {
                next = emulateMoveLoop(trap, next, regs);
            } catch (...) {
                say("window trap: the access handler failed\n");
                std::abort();
            }
        }
        for (unsigned i = 0; i < 8; ++i) gregs[kGregOf[i]] = static_cast<greg_t>(regs.r[i]);
        gregs[REG_EFL] = static_cast<greg_t>(regs.eflags);
        gregs[REG_EIP] = static_cast<greg_t>(next);
    }

    // An emulated instruction of a move loop may touch ordinary memory (the caller's buffer)
    // as well: that access is made as the processor would make it.
    static std::uint32_t load(WindowTrap& trap, std::uint32_t address, unsigned width)
    {
        if (trap.contains(address)) return trap.serveRead(address, width);
        std::uint32_t value = 0;
        std::memcpy(&value, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), width);
        return value;
    }

    static void store(WindowTrap& trap, std::uint32_t address, unsigned width, std::uint32_t value)
    {
        if (trap.contains(address)) return trap.serveWrite(address, width, value);
        std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &value, width);
    }

    // From the instruction after the trapped one at `start`: true when a backward
    // conditional jump to at most `start` closes a loop of known forms.
    static bool closesMoveLoop(std::uint32_t start, std::uint32_t eip, Registers regs)
    {
        for (unsigned i = 0; i < kLoopBodyInstructions; ++i) {
            const auto* code = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(eip));
            unsigned length = 0, condition = 0;
            std::uint32_t target = 0;
            if (conditionalJump(code, eip, length, condition, target)) return target <= start && target + 64 > start;
            if (registerForm(code, regs, length, false)) {
                eip += length;
                continue;
            }
            Instruction in;
            Decoder decoder(code, regs);
            if (!decoder.decode(in)) return false;
            eip += in.length;
        }
        return false;
    }

    // Runs the move loop on from `eip` while each pass touches the window; returns where the
    // processor goes on.
    static std::uint32_t emulateMoveLoop(WindowTrap& trap, std::uint32_t eip, Registers& regs)
    {
        bool touchedThisPass = true;  // the trapped access
        for (unsigned executed = 0; executed < kEmulatedInstructions; ++executed) {
            const auto* code = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(eip));
            unsigned length = 0, condition = 0;
            std::uint32_t target = 0;
            if (conditionalJump(code, eip, length, condition, target)) {
                // Only the loop's own jump back is taken here, and only after a pass that
                // touched the window; anything else is left to the processor.
                if (target > eip || !touchedThisPass || !conditionHolds(condition, regs.eflags)) return eip;
                touchedThisPass = false;
                eip = target;
                continue;
            }
            if (registerForm(code, regs, length, true)) {
                eip += length;
                continue;
            }
            Instruction in;
            Decoder decoder(code, regs);
            if (!decoder.decode(in)) return eip;
            const bool window = trap.contains(in.address);
            execute(trap, in, regs);
            if (window) {
                ++trap.served_;
                touchedThisPass = true;
            }
            eip += in.length;
        }
        return eip;
    }

    static void execute(WindowTrap& trap, const Instruction& in, Registers& regs)
    {
        const unsigned width = in.memoryWidth;
        switch (in.form) {
        case Form::Load: {
            std::uint32_t value = load(trap, in.address, width);
            if (in.signExtend && (value & signOf(width))) value |= ~maskOf(width);
            writeRegister(regs, in.reg, in.registerWidth, value);
            break;
        }
        case Form::Store:
            store(trap, in.address, width, in.immediate ? in.imm : readRegister(regs, in.reg, width));
            break;
        case Form::AluToMemory: {
            std::uint32_t source = in.immediate ? in.imm : readRegister(regs, in.reg, width);
            std::uint32_t value = load(trap, in.address, width);
            std::uint32_t result = compute(in.op, value, source, width, regs.eflags);
            if (in.op != Alu::Cmp && in.op != Alu::Test) store(trap, in.address, width, result);
            break;
        }
        case Form::AluToReg: {
            std::uint32_t value = load(trap, in.address, width);
            std::uint32_t result = compute(in.op, readRegister(regs, in.reg, width), value, width, regs.eflags);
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

WindowTrap& WindowTrap::instance()
{
    static WindowTrap trap;
    return trap;
}

WindowTrap::WindowTrap()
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
