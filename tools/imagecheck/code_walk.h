// Every instruction of an image's code that can run: decoded with Zydis from the entry
// point, every function symbol and every relocated address that points into code (routines
// handed to the port driver, jump tables), following direct jumps and calls and falling
// through conditional branches. Gives each instruction's ISA set and the calls between
// functions.
#pragma once

#include "function_symbols.h"
#include "sim/nt/pe_file.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace imagecheck {

struct WalkedInstruction {
    std::uint32_t rva = 0;
    std::string isaSet;  // Zydis's name ("I386", "CMOV"), "undecodable" for bytes it cannot read
    std::string text;  // Intel syntax, addresses at the linked base
};

// A call (or tail jump) out of a function the walk cannot follow to another function's body.
struct UnfollowedCall {
    std::uint32_t rva = 0;
    std::string text;
};

struct CodeWalk {
    std::vector<WalkedInstruction> instructions;  // by address
    // Direct calls and tail jumps between functions, by the functions' start RVAs.
    std::map<std::uint32_t, std::set<std::uint32_t>> callees;
    // Calls through the import address table, by function: the imported routines' names.
    std::map<std::uint32_t, std::set<std::string>> importCalls;
    // Calls through a register or memory other than the import table, by function.
    std::map<std::uint32_t, std::vector<UnfollowedCall>> unfollowedCalls;
};

CodeWalk walkCode(const sim::nt::PeFile& image, const FunctionTable& functions);

}  // namespace imagecheck
