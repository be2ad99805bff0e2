#include "sim/machine/trap/x86_decode.h"

#include <cstring>

namespace sim::x86 {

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

bool Decoder::decode(Instruction& in)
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
    case 0x88:
    case 0x89: in.form = Form::Store; return modrm(in) && finish(in);
    case 0x8A:
    case 0x8B: in.form = Form::Load; return modrm(in) && finish(in);
    case 0xC6:
    case 0xC7:
        in.form = Form::Store;
        if (!modrm(in) || in.reg != 0) return false;
        immediateOf(in, in.memoryWidth);
        return finish(in);
    case 0x80:
    case 0x81:
    case 0x83:
        in.form = Form::AluToMemory;
        if (!modrm(in)) return false;
        in.op = static_cast<Alu>(in.reg);
        if (opcode == 0x83) {
            in.immediate = true;
            in.imm = signExtendByte(next()) & maskOf(in.memoryWidth);
            in.memoryWidth = in.registerWidth = wide;
        } else {
            immediateOf(in, in.memoryWidth);
        }
        return finish(in);
    case 0x84:
    case 0x85:
        in.form = Form::AluToMemory;
        in.op = Alu::Test;
        return modrm(in) && finish(in);
    case 0xF6:
    case 0xF7:
        in.form = Form::AluToMemory;
        in.op = Alu::Test;
        if (!modrm(in) || in.reg != 0) return false;
        immediateOf(in, in.memoryWidth);
        return finish(in);
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3:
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
    default: return false;
    }
}

std::uint32_t Decoder::dword()
{
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) value |= std::uint32_t{next()} << (8 * i);
    return value;
}

void Decoder::immediateOf(Instruction& in, unsigned width)
{
    in.immediate = true;
    in.imm = 0;
    for (unsigned i = 0; i < width; ++i) in.imm |= std::uint32_t{next()} << (8 * i);
}

// ModRM (+ SIB + displacement) of a memory operand; false for a register operand.
bool Decoder::modrm(Instruction& in)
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
    if (mod == 1) displacement += signExtendByte(next());
    if (mod == 2) displacement += dword();
    in.displacement = displacement;
    in.address = addressOf(in, regs_);
    return true;
}

bool Decoder::finish(Instruction& in)
{
    in.length = pos_;
    return true;
}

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
        op.imm = opcode == 0x83 ? signExtendByte(code[2]) : code.dword(2);
    } else {
        op.op = Alu::Test;
        op.destination = rm;
        op.source = reg;
    }
    return true;
}

namespace {

// A conditional jump (rel8 or rel32): its condition code and target.
bool conditionalJump(const Code& code, unsigned& length, unsigned& condition, std::uint32_t& target)
{
    const std::uint32_t eip = code.eip();
    if (code[0] >= 0x70 && code[0] <= 0x7F) {
        length = 2;
        condition = code[0] & 0xF;
        target = eip + 2 + signExtendByte(code[1]);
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

}  // namespace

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

bool branchTarget(const std::uint8_t* at, std::size_t room, std::uint32_t address, std::uint32_t& target)
{
    const std::uint8_t opcode = at[0];
    if (room >= 2 && ((opcode >= 0x70 && opcode <= 0x7F) || opcode == 0xEB || (opcode >= 0xE0 && opcode <= 0xE3))) {
        target = address + 2 + signExtendByte(at[1]);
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

}  // namespace sim::x86
