/*
 * Takes an exclusive flock on a file in the folder and holds it through the open descriptor until
 * the destructor closes it; a lock held elsewhere makes the constructor throw at once instead of
 * waiting.
 */
#include "folder_lock.h"

#include "printable_text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace voksim {

FolderLock::FolderLock(const std::filesystem::path& folder, const std::string& what, const std::string& option)
{
    const std::filesystem::path lockFile = folder / kLockName;
    const std::string shown = shortened(lockFile.string(), kQuotedPathLimit);
    // O_NOFOLLOW makes the open fail when the lock's name is a symlink, and O_CLOEXEC keeps the
    // descriptor, and the lock with it, from outliving this run in a program it executes.
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open the lock " + shown + ": " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // No destructor runs when a constructor throws, so the descriptor is closed here; errno is
        // kept first because close may change it.
        const int cause = errno;
        ::close(fd_);
        if (cause != EWOULDBLOCK) throw std::runtime_error("cannot lock " + shown + ": " + std::strerror(cause));
        throw std::runtime_error("the " + what + " " + shortened(folder.string(), kQuotedPathLimit) +
                                 " is in use by another voksim run; wait for it to end, or give this run another " +
                                 option + " folder");
    }
}

// Closing releases the lock; the file itself stays in the folder for the next run to open.
FolderLock::~FolderLock() { ::close(fd_); }

}  // namespace voksim
