// The functions of one image by address: the symbols of the copy linked with its symbols
// kept (NAME.symbols, nm's listing, at that copy's base) and the functions the link map of
// the shipped image names (NAME.map). The two links place the same objects alike, so an
// address in one is the same RVA in the other.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace imagecheck {

struct FunctionSymbol {
    std::uint32_t rva = 0;
    std::string name;  // demangled, as nm and ld print it ("vok520x::V520XStartIo(void*, _SCSI_REQUEST_BLOCK*)@8")
};

// Symbols from nm's listing ("01001000 T DriverEntry@8") of code symbols, relative to base;
// section and linker-defined symbols are left out.
std::vector<FunctionSymbol> readSymbolListing(std::istream& listing, std::uint32_t base);

// Every symbol a link map defines, address and name ("0x00011000   DriverEntry@8"), relative
// to base; assignments and input-section lines are left out.
std::vector<FunctionSymbol> readLinkMapSymbols(std::istream& map, std::uint32_t base);

class FunctionTable {
public:
    // Duplicates by address are merged, the first name kept.
    explicit FunctionTable(std::vector<FunctionSymbol> symbols);

    const std::vector<FunctionSymbol>& functions() const { return functions_; }
    // The function an address lies in: the nearest symbol at or below it.
    const FunctionSymbol* containing(std::uint32_t rva) const;
    const FunctionSymbol* startingAt(std::uint32_t rva) const;
    // "name+0x12" or "name" for an address; "0x..." when no symbol lies below it.
    std::string describe(std::uint32_t rva) const;

private:
    std::vector<FunctionSymbol> functions_;
};

// A function's name without its parameters, calling-convention suffix or clone note, in the
// form GCC's stack-usage file uses ("vok520x::{anonymous}::Wait", "DriverEntry").
std::string qualifiedName(std::string_view symbolName);

}  // namespace imagecheck
