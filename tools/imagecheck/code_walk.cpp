#include "code_walk.h"

#include "sim/nt/pe_format.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

namespace imagecheck {

namespace {

class Walker {
public:
    Walker(const sim::nt::PeFile& image, const FunctionTable& functions) : image_(image), functions_(functions)
    {
        ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
        ZydisFormatterInit(&formatter_, ZYDIS_FORMATTER_STYLE_INTEL);
        for (const sim::nt::PeImport& import : image.imports()) importSlots_[import.slotRva] = import.routine;
    }

    CodeWalk run()
    {
        queue(image_.entryPointRva());
        for (const FunctionSymbol& function : functions_.functions()) queue(function.rva);
        queueRelocatedCodeAddresses();
        while (!pending_.empty()) {
            const std::uint32_t rva = pending_.front();
            pending_.pop_front();
            walkFrom(rva);
        }
        std::sort(walk_.instructions.begin(), walk_.instructions.end(),
                  [](const WalkedInstruction& a, const WalkedInstruction& b) { return a.rva < b.rva; });
        return std::move(walk_);
    }

private:
    bool inCode(std::uint32_t rva) const
    {
        const sim::nt::PeSection* section = image_.sectionAt(rva);
        return section != nullptr && section->executable();
    }

    void queue(std::uint32_t rva)
    {
        if (inCode(rva) && !visited_.count(rva)) pending_.push_back(rva);
    }

    void queueRelocatedCodeAddresses()
    {
        const auto bytes = image_.bytes();
        for (const sim::nt::PeRelocation& relocation : image_.relocations()) {
            if (relocation.type != sim::nt::pe::kRelocationHighLow) continue;
            const auto offset = fileOffset(relocation.rva);
            if (!offset || *offset + 4 > bytes.size()) continue;
            std::uint32_t value;
            std::memcpy(&value, bytes.data() + *offset, sizeof(value));
            if (value >= image_.imageBase()) queue(value - image_.imageBase());
        }
    }

    std::optional<std::size_t> fileOffset(std::uint32_t rva) const
    {
        const sim::nt::PeSection* section = image_.sectionAt(rva);
        if (section == nullptr || rva - section->virtualAddress >= section->rawDataSize) return std::nullopt;
        return std::size_t{section->rawDataOffset} + (rva - section->virtualAddress);
    }

    std::uint32_t functionOf(std::uint32_t rva) const
    {
        const FunctionSymbol* symbol = functions_.containing(rva);
        return symbol != nullptr ? symbol->rva : rva;
    }

    // The absolute memory operand of "call/jmp [disp32]", as an RVA.
    std::optional<std::uint32_t> absoluteSlot(const ZydisDecodedOperand& operand) const
    {
        if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY || operand.mem.base != ZYDIS_REGISTER_NONE ||
            operand.mem.index != ZYDIS_REGISTER_NONE || !operand.mem.disp.has_displacement)
            return std::nullopt;
        const auto address = static_cast<std::uint32_t>(operand.mem.disp.value);
        return address - image_.imageBase();
    }

    std::string format(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands,
                       std::uint32_t rva) const
    {
        char text[256];
        if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&formatter_, &instruction, operands,
                                                          instruction.operand_count_visible, text, sizeof(text),
                                                          image_.imageBase() + rva, ZYAN_NULL)))
            return ZydisMnemonicGetString(instruction.mnemonic);
        return text;
    }

    void walkFrom(std::uint32_t rva)
    {
        const auto bytes = image_.bytes();
        while (inCode(rva) && visited_.insert(rva).second) {
            const auto offset = fileOffset(rva);
            const sim::nt::PeSection* section = image_.sectionAt(rva);
            ZydisDecodedInstruction instruction;
            ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
            const std::size_t available =
                offset ? std::min<std::size_t>(bytes.size() - *offset,
                                               section->virtualAddress + section->rawDataSize - rva)
                       : 0;
            if (!offset || !ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder_, bytes.data() + *offset, available,
                                                                &instruction, operands))) {
                walk_.instructions.push_back({rva, "undecodable", "bytes that decode to no instruction"});
                return;
            }
            walk_.instructions.push_back(
                {rva, ZydisISASetGetString(instruction.meta.isa_set), format(instruction, operands, rva)});
            const std::uint32_t next = rva + instruction.length;
            if (!follow(instruction, operands, rva)) return;
            rva = next;
        }
    }

    // Records where control can go from the instruction; false when it does not fall through.
    bool follow(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands, std::uint32_t rva)
    {
        const std::uint32_t function = functionOf(rva);
        const ZydisDecodedOperand& target = operands[0];
        switch (instruction.meta.category) {
        case ZYDIS_CATEGORY_RET: return false;
        case ZYDIS_CATEGORY_COND_BR: branchTo(instruction, target, rva); return true;
        case ZYDIS_CATEGORY_UNCOND_BR:
            if (target.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
                const auto destination = branchTo(instruction, target, rva);
                // A jump into another function is a tail call.
                if (destination && functionOf(*destination) != function)
                    walk_.callees[function].insert(functionOf(*destination));
            } else {
                indirect(instruction, operands, rva, function);
            }
            return false;
        case ZYDIS_CATEGORY_CALL:
            if (target.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
                const auto destination = branchTo(instruction, target, rva);
                if (destination) walk_.callees[function].insert(functionOf(*destination));
            } else {
                indirect(instruction, operands, rva, function);
            }
            return true;
        case ZYDIS_CATEGORY_INTERRUPT:
        case ZYDIS_CATEGORY_SYSTEM:
            // int3, hlt and the like end the path as far as the walk can tell.
            return instruction.mnemonic != ZYDIS_MNEMONIC_INT3 && instruction.mnemonic != ZYDIS_MNEMONIC_HLT &&
                   instruction.mnemonic != ZYDIS_MNEMONIC_UD2;
        default: return instruction.mnemonic != ZYDIS_MNEMONIC_UD2;
        }
    }

    std::optional<std::uint32_t> branchTo(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand& target,
                                          std::uint32_t rva)
    {
        ZyanU64 address = 0;
        if (target.type != ZYDIS_OPERAND_TYPE_IMMEDIATE ||
            !ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &target, rva, &address)))
            return std::nullopt;
        const auto destination = static_cast<std::uint32_t>(address);
        queue(destination);
        return destination;
    }

    // Through the import table (a port routine), a jump table (whose targets are relocated
    // addresses, already queued) or something the walk cannot follow.
    void indirect(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands, std::uint32_t rva,
                  std::uint32_t function)
    {
        const auto slot = absoluteSlot(operands[0]);
        if (slot) {
            const auto import = importSlots_.find(*slot);
            if (import != importSlots_.end()) {
                walk_.importCalls[function].insert(import->second);
                return;
            }
        }
        const bool jumpTable = instruction.meta.category == ZYDIS_CATEGORY_UNCOND_BR &&
                               operands[0].type == ZYDIS_OPERAND_TYPE_MEMORY &&
                               operands[0].mem.index != ZYDIS_REGISTER_NONE;
        if (!jumpTable) walk_.unfollowedCalls[function].push_back({rva, format(instruction, operands, rva)});
    }

    const sim::nt::PeFile& image_;
    const FunctionTable& functions_;
    ZydisDecoder decoder_;
    ZydisFormatter formatter_;
    std::map<std::uint32_t, std::string> importSlots_;
    std::set<std::uint32_t> visited_;
    std::deque<std::uint32_t> pending_;
    CodeWalk walk_;
};

}  // namespace

CodeWalk walkCode(const sim::nt::PeFile& image, const FunctionTable& functions)
{
    return Walker(image, functions).run();
}

}  // namespace imagecheck
