// Whether two names lead to one file: by device and inode, so that "./r.json", an absolute
// path, a symlink and a hard link are all recognised. A name that does not exist yet is
// known by its folder's identity and its last part.
#pragma once

#include <filesystem>

namespace voksim {

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace voksim
