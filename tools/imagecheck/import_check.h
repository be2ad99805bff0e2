// Does every import bind on NT 3.5, and is every call to it made the way the routine returns?
// Each import must be by name, undecorated (as the port driver exports it), one of its NT 3.5
// exports; and the import slot's symbol in the link map, the decorated name the call sites
// were bound to ("_imp__ScsiPortLogError@28" for a stdcall call with 28 argument bytes,
// "_imp__ScsiDebugPrint" for a cdecl one), must give the convention and argument bytes the
// routine has. A mismatch unbalances the stack on every call.
#pragma once

#include "function_symbols.h"
#include "sim/nt/pe_file.h"

#include <string>
#include <vector>

namespace imagecheck {

struct ImportReport {
    std::vector<std::string> lines;  // one per import: "ScsiPortLogError stdcall 28"
    std::vector<std::string> problems;
};

ImportReport checkImports(const sim::nt::PeFile& image, const std::vector<FunctionSymbol>& linkMapSymbols);

}  // namespace imagecheck
