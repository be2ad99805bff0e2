// Does .reloc cover every absolute address? The shipped image, relocated by the loader's own
// rules to the base of a second link of the same objects, must equal that second link byte
// for byte in every section: a byte that differs is part of an absolute address no
// relocation names, and on a machine that loads the image elsewhere it would point wrong.
#pragma once

#include "function_symbols.h"
#include "sim/nt/pe_file.h"

#include <string>
#include <vector>

namespace imagecheck {

struct RelocationReport {
    std::string summary;  // what was compared, when it matched
    std::vector<std::string> problems;  // each run of bytes that differs, at most a few
};

RelocationReport checkRelocations(const sim::nt::PeFile& image, const sim::nt::PeFile& relinked,
                                  const FunctionTable& functions);

}  // namespace imagecheck
