// The main job: all three drivers booted in one machine, each with one adapter of its
// family (a disk on each, a tape on the 5380 board, a CD-ROM on the host-memory mailbox
// adapter), the disk images kept in a data folder so that a second run finds the data of
// the first, a write/read/verify workload on every disk with progress lines, and a table
// per driver at the end.
#pragma once

#include "data_folder.h"
#include "runner.h"
#include "scenario.h"

#include <filesystem>

namespace voksim {

enum class DefaultSystemResult {
    Verified,  // every byte written was read back as written, and the last run's data too
    Failed,  // something did not verify
    Interrupted,  // the user stopped the run; the journal keeps it as not finished
};

// Throws std::runtime_error when the run cannot be carried out (a host I/O error, a file in
// the data folder that cannot be used), OutputError when the trace cannot be written.
DefaultSystemResult runDefaultSystem(const DataFolder& data, Build build, const std::filesystem::path& imageDirectory,
                                     const RunOptions& options);

}  // namespace voksim
