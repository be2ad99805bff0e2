/*
 * Decides whether two paths name one file by comparing what stat reports for each, using the
 * parent folder and last name part where stat fails, and comparing resolved names once either side
 * has no identity at all.
 */
#include "file_identity.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <tuple>

namespace voksim {

namespace {

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string missingPart;  // set when only the folder exists
    bool operator==(const Identity&) const = default;
};

// Any failure of stat on the file, not just a missing one, leads to the folder. A bare "r.json"
// has no parent path, so its folder is ".".
std::optional<Identity> identityOf(const std::filesystem::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) return Identity{status.st_dev, status.st_ino, {}};
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // A name ending in a slash has no last part to tell it from its neighbours, so it gets no
    // identity.
    if (!file.has_filename() || ::stat(folder.c_str(), &status) != 0) return std::nullopt;
    return Identity{status.st_dev, status.st_ino, file.filename().string()};
}

}  // namespace

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const std::optional<Identity> first = identityOf(a), second = identityOf(b);
    // A file that was found has an empty missingPart and a missing one does not, so the two never
    // compare equal.
    if (first && second) return *first == *second;
    // Neither can be found: the names themselves are the best evidence.
    std::error_code ignored;
    return std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored);
}

}  // namespace voksim
