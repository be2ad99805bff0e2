// The shipped images and what the build leaves beside them, read for the checks' tests; and
// byte patches that damage an image in one place.
#pragma once

#include "function_symbols.h"
#include "sim/nt/pe_file.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace imagecheck::test {

std::filesystem::path shippedImage(const std::string& name);  // "vok7160" -> .../vok7160.sys
sim::nt::PeFile readBeside(const std::string& name, const std::string& extension);
std::vector<FunctionSymbol> linkMapSymbols(const sim::nt::PeFile& image, const std::string& name);
FunctionTable functionTable(const std::string& name);

std::size_t fileOffsetOf(const sim::nt::PeFile& image, std::uint32_t rva);

}  // namespace imagecheck::test
