/*
 * Takes each import through a chain of tests and stops at the first that fails, so an import
 * yields either one problem or one report line. The name is tested first, then looked up in the NT
 * 3.5 table; after that the link map symbol at the import's slot tells how the call sites were
 * bound. Its argument bytes are compared with the table's, an empty optional standing for cdecl on
 * both sides.
 */
#include "import_check.h"

#include "nt35_port_exports.h"

#include <map>
#include <optional>

namespace imagecheck {

namespace {

// The match is exact, and the pointer leads into the constant table, so it stays valid; null means
// the routine is not listed.
const PortExport* findExport(std::string_view name)
{
    for (const PortExport& entry : kNt35PortExports)
        if (entry.name == name) return &entry;
    return nullptr;
}

// "_imp__Name@28" -> 28, "_imp__Name" -> nothing (cdecl); false when the symbol is no slot of Name.
bool slotDecoration(const std::string& symbol, const std::string& routine, std::optional<unsigned>& argumentBytes)
{
    // The stem must be followed by "@" or by nothing, so a longer routine name that begins the
    // same does not match. For "_imp__ScsiPortLogError@28" the stem is 22 characters and the
    // digits start at 23, giving 28.
    for (const std::string_view prefix : {"_imp__", "__imp__", "__imp_"}) {
        const std::string stem = std::string(prefix) + routine;
        if (symbol == stem) {
            argumentBytes.reset();
            return true;
        }
        if (symbol.rfind(stem + "@", 0) == 0) {
            argumentBytes = static_cast<unsigned>(std::stoul(symbol.substr(stem.size() + 1)));
            return true;
        }
    }
    return false;
}

std::string convention(std::optional<unsigned> argumentBytes)
{
    return argumentBytes ? "stdcall " + std::to_string(*argumentBytes) : "cdecl";
}

}  // namespace

ImportReport checkImports(const sim::nt::PeFile& image, const std::vector<FunctionSymbol>& linkMapSymbols)
{
    ImportReport report;
    // Several symbols can share one address, so each name at the slot is kept and tried.
    std::multimap<std::uint32_t, std::string> symbolsByRva;
    for (const FunctionSymbol& symbol : linkMapSymbols) symbolsByRva.emplace(symbol.rva, symbol.name);

    for (const sim::nt::PeImport& import : image.imports()) {
        const std::string& name = import.routine;
        // This test must come first, since name.front() below needs a name that is not empty.
        if (name.empty()) {
            report.problems.push_back("an import by ordinal from " + import.module + ": NT binds miniports by name");
            continue;
        }
        if (name.find('@') != std::string::npos || name.front() == '_' || name.front() == '?') {
            report.problems.push_back("import " + name + " is decorated; the port driver exports plain names");
            continue;
        }
        const PortExport* routine = findExport(name);
        if (routine == nullptr) {
            report.problems.push_back("import " + name + " is not a routine the NT 3.5 port driver exports");
            continue;
        }

        // Empty after a match means cdecl, so found is needed to tell that from no slot symbol at
        // all.
        std::optional<unsigned> bound;
        bool found = false;
        const auto [first, last] = symbolsByRva.equal_range(import.slotRva);
        for (auto symbol = first; symbol != last && !found; ++symbol)
            found = slotDecoration(symbol->second, name, bound);
        if (!found) {
            report.problems.push_back("the link map names no import slot for " + name + " at " +
                                      sim::nt::hex(image.imageBase() + import.slotRva));
            continue;
        }
        // The table's 0 for a variadic routine must become an empty optional, because an optional
        // holding 0 means "stdcall 0" and would never equal a cdecl binding.
        const std::optional<unsigned> expected =
            routine->variadic ? std::nullopt : std::optional<unsigned>(routine->argumentBytes);
        if (bound != expected) {
            report.problems.push_back("calls to " + name + " are bound " + convention(bound) + ", but the routine is " +
                                      convention(expected));
            continue;
        }
        report.lines.push_back(name + " " + convention(bound) + (routine->variadic ? " (variadic)" : ""));
    }
    return report;
}

}  // namespace imagecheck
