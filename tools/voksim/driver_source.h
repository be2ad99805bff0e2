// Where a driver's entry point comes from: the host build linked into this program, or the
// shipped NT image loaded from the image folder.
#pragma once

#include "image_directory.h"
#include "scenario.h"
#include "sim/port/port_driver.h"

#include <filesystem>
#include <memory>

namespace voksim {

class DriverSource {
public:
    virtual ~DriverSource() = default;
    virtual sim::port::DriverEntryFn entry() const = 0;
    virtual std::string describe() const = 0;
};

// Throws std::runtime_error with a clear message when the image cannot be loaded.
std::unique_ptr<DriverSource> openDriver(Family family, Build build, const std::filesystem::path& imageDirectory);

}  // namespace voksim
