// The main job: all three drivers booted in one machine, each with one adapter of its
// family (a disk on each, a tape on the 5380 board, a CD-ROM on the host-memory mailbox
// adapter), the disk images kept in a data folder so that a second run finds the data of
// the first, a write/read/verify workload on every disk with progress lines, and a table
// per driver at the end.
#pragma once

#include "runner.h"
#include "scenario.h"

#include <filesystem>

namespace voksim {

// True when every byte written was read back as written (and the previous run's data, when
// there was one, verified too).
bool runDefaultSystem(const std::filesystem::path& dataDirectory, Build build, const std::filesystem::path& imageDirectory,
                      const RunOptions& options);

}  // namespace voksim
