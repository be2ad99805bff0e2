// The default system's data folder, treated as a user's files: one run at a time (a lock that
// the host releases however a run ends), a journal that tells the next run whether the last
// one finished, and files replaced whole (written aside, then renamed) so that a full disk
// never leaves a half-written file that breaks a later run.
#pragma once

#include "folder_lock.h"

#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

namespace voksim {

class DataFolder {
public:
    // Creates the folder and takes its lock. Throws std::runtime_error, with a message for
    // the user, when another run holds it or the folder cannot be used.
    explicit DataFolder(std::filesystem::path folder);
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    const std::filesystem::path& path() const { return folder_; }
    static constexpr const char* kJournalName = "voksim-runs.json";

    struct LastRun {
        std::uint32_t number = 0;  // 0: no run recorded
        bool finished = true;
        bool journalDamaged = false;  // the journal is there but cannot be read: nothing is known
    };
    LastRun lastRun() const;
    // The journal entries around a run; a run without its finish entry did not finish.
    void recordStart(std::uint32_t run) const;
    void recordFinish(std::uint32_t run) const;

    // Writes `name` in the folder whole or not at all. Throws std::runtime_error naming it.
    void writeWhole(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

private:
    void recordRun(std::uint32_t run, bool finished) const;

    std::filesystem::path folder_;
    std::optional<FolderLock> lock_;
};

}  // namespace voksim
