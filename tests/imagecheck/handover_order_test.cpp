// VOK640X hands an outgoing entry to the adapter with a plain store of its code into host
// memory, and the adapter may read the CCB as soon as it sees the code. In the compiled
// image, no store into memory other than the stack may follow that store before the next
// call: a CCB or CDB store that the compiler had sunk past it would be exactly there (the
// compiler cannot move a store past a call it cannot see into).
#include "image_files.h"

#include "VOK640X/VOK640X.h"
#include "VOK640X/v640x_registers.h"

#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace imagecheck::test {
namespace {

bool writesMemory(const ZydisDecodedOperand& operand)
{
    return operand.type == ZYDIS_OPERAND_TYPE_MEMORY && (operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0;
}

// "mov byte ptr [reg+offsetof(Code)], MBO_START or MBO_ABORT" through a pointer that is not the stack.
std::optional<UCHAR> handOverCode(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands)
{
    if (instruction.mnemonic != ZYDIS_MNEMONIC_MOV || !writesMemory(operands[0]) || operands[0].size != 8 ||
        operands[0].mem.base == ZYDIS_REGISTER_ESP || operands[0].mem.base == ZYDIS_REGISTER_NONE ||
        operands[0].mem.index != ZYDIS_REGISTER_NONE ||
        operands[0].mem.disp.value != static_cast<ZyanI64>(offsetof(VOK640X::V640XMailbox, Code)) ||
        operands[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
        return std::nullopt;
    const auto code = static_cast<UCHAR>(operands[1].imm.value.u);
    if (code != VOK640X::MBO_START && code != VOK640X::MBO_ABORT) return std::nullopt;
    return code;
}

struct HandOverScan {
    std::set<UCHAR> codesFound;
    std::vector<std::string> storesAfterCode;
    std::uint32_t firstCodeStore = 0;  // RVA of the first hand-over found
};

HandOverScan scanStartPath(const sim::nt::PeFile& image, const FunctionTable& functions)
{
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    HandOverScan scan;
    const auto& all = functions.functions();
    for (std::size_t index = 0; index + 1 < all.size(); ++index) {
        // The start path: V640XStartIo and the routines it keeps apart.
        if (all[index].name.find("Start") == std::string::npos) continue;
        const std::uint32_t end = all[index + 1].rva;
        std::uint32_t handOverAt = 0;  // 0: no code stored since the last call
        for (std::uint32_t rva = all[index].rva; rva < end;) {
            ZydisDecodedInstruction instruction;
            ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
            const std::size_t offset = fileOffsetOf(image, rva);
            if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, image.bytes().data() + offset, end - rva, &instruction,
                                                     operands))) {
                scan.storesAfterCode.push_back("undecodable bytes at " + sim::nt::hex(rva));
                break;
            }
            const ZydisInstructionCategory category = instruction.meta.category;
            if (const auto code = handOverCode(instruction, operands)) {
                scan.codesFound.insert(*code);
                if (scan.firstCodeStore == 0) scan.firstCodeStore = rva;
                handOverAt = rva;
            } else if (category == ZYDIS_CATEGORY_CALL || category == ZYDIS_CATEGORY_RET ||
                       category == ZYDIS_CATEGORY_UNCOND_BR || category == ZYDIS_CATEGORY_COND_BR) {
                handOverAt = 0;
            } else if (handOverAt != 0) {
                for (std::size_t operand = 0; operand < instruction.operand_count; ++operand)
                    if (writesMemory(operands[operand]) && operands[operand].mem.base != ZYDIS_REGISTER_ESP)
                        scan.storesAfterCode.push_back(
                            "a store at " + sim::nt::hex(image.imageBase() + rva) + " in " + functions.describe(rva) +
                            " follows the mailbox code stored at " + sim::nt::hex(image.imageBase() + handOverAt));
            }
            rva += instruction.length;
        }
    }
    return scan;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(HandOverOrder, NothingButTheStackIsWrittenAfterAMailboxCodeBeforeTheNextCall)
{
    const HandOverScan scan = scanStartPath(sim::nt::PeFile::read(shippedImage("VOK640X")), functionTable("VOK640X"));
    EXPECT_TRUE(scan.storesAfterCode.empty()) << joined(scan.storesAfterCode);
    // Both hand-overs must have been found, or the scan looked at nothing.
    EXPECT_EQ(scan.codesFound, (std::set<UCHAR>{VOK640X::MBO_START, VOK640X::MBO_ABORT}));
}

// The instruction after the first hand-over replaced by a store through EDI (and NOPs to keep
// the length): what a CCB store sunk past the code would look like.
TEST(HandOverOrder, StoreSunkPastTheCodeIsFound)
{
    const sim::nt::PeFile shipped = sim::nt::PeFile::read(shippedImage("VOK640X"));
    const FunctionTable functions = functionTable("VOK640X");
    const HandOverScan before = scanStartPath(shipped, functions);
    ASSERT_NE(before.firstCodeStore, 0u);

    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    std::vector<std::uint8_t> bytes(shipped.bytes().begin(), shipped.bytes().end());
    ZydisDecodedInstruction code;
    ZydisDecodedInstruction next;
    const std::size_t codeOffset = fileOffsetOf(shipped, before.firstCodeStore);
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, &bytes[codeOffset], 16, &code)));
    const std::size_t nextOffset = codeOffset + code.length;
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, &bytes[nextOffset], 16, &next)));
    ASSERT_GE(next.length, 2u);
    bytes[nextOffset] = 0x88;  // mov byte ptr [edi], al
    bytes[nextOffset + 1] = 0x07;
    for (std::size_t filler = 2; filler < next.length; ++filler) bytes[nextOffset + filler] = 0x90;

    const HandOverScan after = scanStartPath(sim::nt::PeFile(shipped.name(), bytes), functions);
    ASSERT_EQ(after.storesAfterCode.size(), 1u) << joined(after.storesAfterCode);
    EXPECT_NE(after.storesAfterCode[0].find(sim::nt::hex(shipped.imageBase() + before.firstCodeStore + code.length)),
              std::string::npos)
        << after.storesAfterCode[0];
}

}  // namespace
}  // namespace imagecheck::test
