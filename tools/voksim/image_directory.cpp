/*
 * Looks for the images relative to the running program, found through Linux's /proc/self/exe, and
 * falls back to the build's folder if that link cannot be read or no such folder is there.
 */
#include "image_directory.h"

namespace voksim {

std::filesystem::path installedImageDirectory(const std::filesystem::path& program)
{
    // The first parent_path drops the program's name and the second its folder: /opt/v/bin/voksim
    // gives /opt/v.
    return program.parent_path().parent_path() / VOKSIM_INSTALLED_IMAGE_DIR;
}

std::filesystem::path defaultImageDirectory()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed = installedImageDirectory(program);
        if (std::filesystem::is_directory(installed, error)) return installed;
    }
    return VOKSIM_BUILD_IMAGE_DIR;
}

}  // namespace voksim
