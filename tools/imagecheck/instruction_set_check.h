// The images run on the 80386: every instruction that can run must be one of the 80386's
// (Zydis's ISA sets I86, I186, I286REAL, I286PROTECTED, I386). Anything later (the 486's
// BSWAP, CMPXCHG, XADD and INVLPG, CPUID, the Pentium Pro's CMOVcc and multi-byte NOP, x87,
// MMX, SSE) raises an invalid-opcode fault on a 386, which in kernel mode stops the system.
#pragma once

#include "code_walk.h"
#include "function_symbols.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace imagecheck {

// The 80386's sets, oldest first.
inline constexpr std::string_view k80386Sets[] = {"I86", "I186", "I286REAL", "I286PROTECTED", "I386"};

bool runsOn80386(std::string_view isaSet);

struct InstructionSetReport {
    std::map<std::string, std::size_t> instructionsBySet;
    // One text per instruction refused: "cmovl eax, edx at 0x000131f2 in Name+0x42 is CMOV, not 80386".
    std::vector<std::string> problems;
};

InstructionSetReport checkInstructionSets(const CodeWalk& walk, const FunctionTable& functions,
                                          std::uint32_t imageBase);

}  // namespace imagecheck
