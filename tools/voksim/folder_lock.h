// One run at a time in a folder of images (the default system's data folder, a scenario's work
// folder): an advisory lock on a file in it, which the host releases however the run ends.
#pragma once

#include <filesystem>
#include <string>

namespace voksim {

class FolderLock {
public:
    // Takes the lock of `folder` (which exists). Throws std::runtime_error, with a message for
    // the user, when another run holds it; `what` names the folder ("data folder") and `option`
    // the flag that gives another one ("--data").
    FolderLock(const std::filesystem::path& folder, const std::string& what, const std::string& option);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    static constexpr const char* kLockName = "voksim.lock";

private:
    int fd_ = -1;
};

}  // namespace voksim
