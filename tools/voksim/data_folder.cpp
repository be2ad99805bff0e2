#include "data_folder.h"

#include "printable_text.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace voksim {

namespace {

std::runtime_error hostError(const std::filesystem::path& file, const std::string& what, int error)
{
    return std::runtime_error(what + " " + shortened(file.string(), kQuotedPathLimit) + ": " + std::strerror(error));
}

}  // namespace

DataFolder::DataFolder(std::filesystem::path folder) : folder_(std::move(folder))
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) throw hostError(folder_, "cannot create the data folder", error.value());
    lock_.emplace(folder_, "data folder", "--data");
}

DataFolder::LastRun DataFolder::lastRun() const
{
    const std::filesystem::path file = folder_ / kJournalName;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return {};
    // Anything but a regular file (a folder, a device) is read as a journal that says nothing.
    nlohmann::json journal;
    if (std::filesystem::is_regular_file(file, error)) {
        std::ifstream in(file);
        journal = nlohmann::json::parse(in, nullptr, false);
    }
    LastRun last;
    // The last run number has no next one: such a journal was not written by a run.
    if (journal.is_object() && journal.value("run", nlohmann::json()).is_number_unsigned() &&
        journal["run"].get<std::uint64_t>() < std::numeric_limits<std::uint32_t>::max() &&
        journal.value("finished", nlohmann::json()).is_boolean()) {
        last.number = journal["run"].get<std::uint32_t>();
        last.finished = journal["finished"].get<bool>();
    } else {
        // A journal that cannot be read says nothing that can be trusted about the last run.
        last.finished = false;
        last.journalDamaged = true;
    }
    return last;
}

void DataFolder::recordStart(std::uint32_t run) const { recordRun(run, false); }
void DataFolder::recordFinish(std::uint32_t run) const { recordRun(run, true); }

void DataFolder::recordRun(std::uint32_t run, bool finished) const
{
    const std::string text = nlohmann::json{{"run", run}, {"finished", finished}}.dump() + "\n";
    writeWhole(kJournalName, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void DataFolder::writeWhole(const std::string& name, const std::vector<std::uint8_t>& bytes) const
{
    const std::filesystem::path file = folder_ / name;
    const std::filesystem::path aside = folder_ / (name + ".new");
    // The aside name is ours: whatever holds it (a file an interrupted run left, a link) is
    // removed, and the file is made anew, so that no link there leads the write out of the folder.
    ::unlink(aside.c_str());
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw hostError(file, "cannot write", errno);
    std::size_t done = 0;
    int failure = 0;
    while (failure == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            failure = n < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(n);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(aside.c_str(), file.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(aside.c_str());
        throw hostError(file, "cannot write", failure);
    }
}

}  // namespace voksim
