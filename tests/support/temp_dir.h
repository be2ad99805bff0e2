// A scratch directory for one test: named after the running test, below a directory of this
// process (so that concurrent runs of the same test in several build trees stay apart),
// created empty and removed again at the end.
#pragma once

#include <filesystem>
#include <string_view>

namespace testsupport {

class TempDir {
public:
    // `tag` tells apart the directories of one test that need several.
    explicit TempDir(std::string_view tag = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
