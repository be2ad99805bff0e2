/*
 * Counts the walked instructions by ISA set and words a problem for each one whose set is not
 * among the 80386's.
 */
#include "instruction_set_check.h"

#include "sim/nt/pe_file.h"

namespace imagecheck {

// The match is exact, so the walk's "undecodable" is refused like a later set.
bool runsOn80386(std::string_view isaSet)
{
    for (std::string_view allowed : k80386Sets)
        if (isaSet == allowed) return true;
    return false;
}

InstructionSetReport checkInstructionSets(const CodeWalk& walk, const FunctionTable& functions, std::uint32_t imageBase)
{
    InstructionSetReport report;
    for (const WalkedInstruction& instruction : walk.instructions) {
        // Refused sets are counted too; the printed table lists them after the 80386's.
        report.instructionsBySet[instruction.isaSet] += 1;
        if (!runsOn80386(instruction.isaSet))
            report.problems.push_back(instruction.text + " at " + sim::nt::hex(imageBase + instruction.rva) + " in " +
                                      functions.describe(instruction.rva) + " is " + instruction.isaSet +
                                      ", not an 80386 instruction");
    }
    return report;
}

}  // namespace imagecheck
