// What a readable image must be to run as a miniport here: a native-subsystem image with base
// relocations the loader can apply, importing by name from the port driver only and only
// routines the port driver provides, no section both writable and executable, its entry point
// in code, and a valid checksum.
#pragma once

#include "sim/nt/pe_file.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::nt {

// The one module a miniport imports from (compared without regard to case).
inline constexpr std::string_view kPortDriverModule = "SCSIPORT.SYS";

// Every reason the image is unfit, in a fixed order (subsystem, relocations, imports,
// sections, entry point, checksum); empty when it is fit. Each text reads after
// "<image name>: ".
std::vector<std::string> miniportProblems(const PeFile& image, std::span<const std::string_view> providedRoutines);

}  // namespace sim::nt
