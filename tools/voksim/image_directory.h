// Where the shipped images are read from when no --images is given: the installed copy when
// this program runs from an installation (<prefix>/bin/voksim finds
// <prefix>/share/voksim/images, wherever the prefix was moved to), otherwise the build's
// images folder.
#pragma once

#include <filesystem>

namespace voksim {

std::filesystem::path defaultImageDirectory();

// The installed images folder beside `program` (<prefix>/bin/voksim), whether or not it exists.
std::filesystem::path installedImageDirectory(const std::filesystem::path& program);

}  // namespace voksim
