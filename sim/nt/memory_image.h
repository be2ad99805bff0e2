// The image as it lies in memory once loaded: the headers and each section's raw bytes at
// their RVAs in SizeOfImage bytes (the rest zero), the base relocations applied for the base
// chosen. The loader copies it into its mapping; imagecheck compares it with the same
// objects linked at that base, which shows whether the relocations cover every absolute
// address.
#pragma once

#include "sim/nt/pe_file.h"

#include <cstdint>
#include <vector>

namespace sim::nt {

// Throws ImageError (naming the image) when a section or a relocation lies outside the image.
std::vector<std::uint8_t> memoryImageAt(const PeFile& file, std::uint32_t base);

}  // namespace sim::nt
