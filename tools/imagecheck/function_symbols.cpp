/*
 * Turns the two text listings into functions by RVA and answers which function an address belongs
 * to. Both readers drop lines that do not fit their format and subtract the base of the link the
 * listing came from, so their results can be joined in one FunctionTable. The table is sorted
 * once, on construction, and its lookups all rest on the binary search in containing.
 * qualifiedName works on text alone and needs no table.
 */
#include "function_symbols.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>

namespace imagecheck {

namespace {

std::optional<std::uint32_t> parseHex(std::string_view text)
{
    if (text.rfind("0x", 0) == 0) text.remove_prefix(2);
    std::uint32_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops at the first character that is no hex digit without reporting an error, so
    // "12zz" is caught only by comparing stop with the end. A value beyond 32 bits comes back as
    // an error.
    if (error != std::errc{} || stop != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Linker-made and section symbols ("_image_base__", "___CTOR_LIST__", ".text") name no code.
bool namesCode(std::string_view name) { return !name.empty() && name.front() != '_' && name.front() != '.'; }

}  // namespace

std::vector<FunctionSymbol> readSymbolListing(std::istream& listing, std::uint32_t base)
{
    std::vector<FunctionSymbol> symbols;
    std::string line;
    while (std::getline(listing, line)) {
        const std::string_view text = line;
        const auto firstSpace = text.find(' ');
        // In "01001000 T DriverEntry@8" the first space is at 8, the type at 9, the second space
        // at 10 and the name from 11. The length test keeps both the index and the later substr
        // within the line.
        if (firstSpace == std::string_view::npos || text.size() < firstSpace + 3 || text[firstSpace + 2] != ' ')
            continue;
        const char type = text[firstSpace + 1];
        const auto address = parseHex(text.substr(0, firstSpace));
        const std::string_view name = trimmed(text.substr(firstSpace + 3));
        // An address below the base would wrap round to a huge RVA, so it is dropped; 0x01001000
        // at base 0x01000000 gives 0x1000.
        if ((type == 'T' || type == 't') && address && *address >= base && namesCode(name))
            symbols.push_back({*address - base, std::string(name)});
    }
    return symbols;
}

std::vector<FunctionSymbol> readLinkMapSymbols(std::istream& map, std::uint32_t base)
{
    std::vector<FunctionSymbol> symbols;
    std::string line;
    while (std::getline(map, line)) {
        const std::string_view text = trimmed(line);
        const auto space = text.find_first_of(" \t");
        if (text.rfind("0x", 0) != 0 || space == std::string_view::npos) continue;
        const auto address = parseHex(text.substr(0, space));
        const std::string_view name = trimmed(text.substr(space));
        // A wrapped input-section line carries its size next ("0x00011000  0xb0 file.o").
        if (!address || *address < base || name.empty() || name.rfind("0x", 0) == 0 ||
            name.find(" = ") != std::string_view::npos)
            continue;
        // Names with a leading underscore are kept here, unlike in readSymbolListing, because
        // checkImports looks for the "_imp__" slot symbols among them.
        symbols.push_back({*address - base, std::string(name)});
    }
    return symbols;
}

FunctionTable::FunctionTable(std::vector<FunctionSymbol> symbols) : functions_(std::move(symbols))
{
    // The sort must be stable: unique keeps the first of equal addresses, so the order in which
    // the caller joined its lists decides which name survives.
    std::stable_sort(functions_.begin(), functions_.end(),
                     [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.rva < b.rva; });
    functions_.erase(std::unique(functions_.begin(), functions_.end(),
                                 [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.rva == b.rva; }),
                     functions_.end());
}

const FunctionSymbol* FunctionTable::containing(std::uint32_t rva) const
{
    // Finds the first symbol above rva and steps back one. With symbols at 0x1000 and 0x1040,
    // 0x1012 gives the one at 0x1000 and 0xfff gives null. No function has an end here, so an
    // address past the last symbol still belongs to it.
    auto after = std::upper_bound(functions_.begin(), functions_.end(), rva,
                                  [](std::uint32_t value, const FunctionSymbol& symbol) { return value < symbol.rva; });
    return after == functions_.begin() ? nullptr : &*std::prev(after);
}

const FunctionSymbol* FunctionTable::startingAt(std::uint32_t rva) const
{
    const FunctionSymbol* symbol = containing(rva);
    return symbol != nullptr && symbol->rva == rva ? symbol : nullptr;
}

std::string FunctionTable::describe(std::uint32_t rva) const
{
    const FunctionSymbol* symbol = containing(rva);
    if (symbol == nullptr) {
        std::ostringstream text;
        text << "0x" << std::hex << rva;
        return text.str();
    }
    if (symbol->rva == rva) return symbol->name;
    std::ostringstream text;
    text << symbol->name << "+0x" << std::hex << (rva - symbol->rva);
    return text.str();
}

std::string qualifiedName(std::string_view symbolName)
{
    std::string name(symbolName);
    const std::string anonymous = "(anonymous namespace)";
    // Must come before the cut at '(', which would otherwise end the name at "(anonymous".
    for (auto at = name.find(anonymous); at != std::string::npos; at = name.find(anonymous, at))
        name.replace(at, anonymous.size(), "{anonymous}");
    name = name.substr(0, name.find('('));
    // Reached with the suffix still there only when the name had no parameters, as in
    // "DriverEntry@8"; "Wait(int)@4" already lost it at the parenthesis.
    const auto decoration = name.find('@');
    if (decoration != std::string::npos) name.erase(decoration);
    return std::string(trimmed(name));
}

}  // namespace imagecheck
