// A fresh folder for the disk images of one benchmark run, removed with everything in it when
// the run ends. A disk opened on an existing image keeps that image's size, so a run must never
// find the images of an earlier, smaller run: its reads past their end would fail fast and
// make the run look cheap.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

class RunFolder {
public:
    RunFolder(const std::filesystem::path& parent, const std::string& name) : path_(parent / name)
    {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~RunFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace bench
