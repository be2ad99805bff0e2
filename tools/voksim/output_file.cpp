/*
 * Collects output in a 64 KiB stream buffer, writes it to a descriptor and turns the first error
 * into an OutputError at close. The constructor either opens the target directly or creates a
 * temporary file in the same folder, which close() renames over the target. While slots last, a
 * temporary file is also entered in a table shared by the whole process, from which
 * removeUnfinishedOutputs() unlinks what an interrupted run leaves. A slot is released after the
 * rename, or when the buffer is destroyed.
 */
#include "output_file.h"

#include "printable_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <streambuf>
#include <vector>

// A long trace or waveform passes 2 GiB; the 32-bit build must not stop there.
static_assert(sizeof(off_t) == 8, "outputs need 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace voksim {

namespace {

constexpr std::size_t kBufferBytes = 1 << 16;

// The temporary files now open, for removeUnfinishedOutputs(): plain arrays, because a signal
// handler may read them at any moment and can call nothing that allocates.
constexpr std::size_t kMaxUnfinished = 8;
// A name here means something only while the flag of the same index in unfinishedInUse is true.
std::array<char[PATH_MAX], kMaxUnfinished> unfinishedNames;
std::array<std::atomic<bool>, kMaxUnfinished> unfinishedInUse;

int rememberUnfinished(const std::filesystem::path& file)
{
    const std::string& name = file.native();
    // The copy takes size() + 1 bytes with the terminating null, so a name of PATH_MAX bytes no
    // longer fits. A result of -1 means untracked: the output still works, and ~OutputFile() still
    // unlinks its file.
    if (name.size() >= PATH_MAX) return -1;
    for (std::size_t slot = 0; slot < kMaxUnfinished; ++slot) {
        if (unfinishedInUse[slot].load()) continue;
        std::memcpy(unfinishedNames[slot], name.c_str(), name.size() + 1);
        // Set after the copy, so that a signal handler that sees true finds a complete name.
        unfinishedInUse[slot].store(true);
        return static_cast<int>(slot);
    }
    return -1;
}

void forgetUnfinished(int slot)
{
    if (slot >= 0) unfinishedInUse[static_cast<std::size_t>(slot)].store(false);
}

// A name in the target's folder that no user file has: hidden, with the process id, and
// made unique by O_EXCL.
int openTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    for (unsigned attempt = 0;; ++attempt) {
        temporary = folder / ("." + target.filename().string() + ".voksim-" + std::to_string(::getpid()) + "-" +
                              std::to_string(attempt));
        // For out/trace and process 42 the first try is out/.trace.voksim-42-0. Only EEXIST leads
        // to another number, up to 100; other errors return -1 at once with errno intact for the
        // caller's message.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
    }
}

}  // namespace

void removeUnfinishedOutputs() noexcept
{
    for (std::size_t slot = 0; slot < kMaxUnfinished; ++slot) {
        if (unfinishedInUse[slot].load()) ::unlink(unfinishedNames[slot]);
    }
}

// A stream buffer over a file descriptor that remembers the first write error.
class OutputFile::Buffer final : public std::streambuf {
public:
    Buffer(int fd, bool owned, int unfinishedSlot = -1)
        : fd_(fd), owned_(owned), unfinishedSlot_(unfinishedSlot), space_(kBufferBytes)
    {
        setp(space_.data(), space_.data() + space_.size());
    }
    ~Buffer() override
    {
        // A destructor has no way to report a failed write, so the result is dropped; callers who
        // need it must use close() first.
        sync();
        if (owned_) ::close(fd_);
        forgetUnfinished(unfinishedSlot_);
    }

    // The errno of the first failed write, 0 when every write succeeded.
    int failure() const { return failure_; }
    // An error from close(2) counts only when no write failed before it, which keeps the first
    // reason. Clearing owned_ stops the destructor from closing the same descriptor number again.
    int closeFile()
    {
        sync();
        if (owned_ && ::close(fd_) != 0 && failure_ == 0) failure_ = errno;
        owned_ = false;
        return failure_;
    }
    void finished()
    {
        forgetUnfinished(unfinishedSlot_);
        unfinishedSlot_ = -1;
    }

protected:
    int_type overflow(int_type c) override
    {
        // A successful drain() empties the buffer, which makes room for c below. With eof as
        // argument there is no character to store and the call only drains.
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    // Writes until the buffer is empty or an error is recorded: a short write advances from, EINTR
    // repeats the call, and a write of 0 bytes becomes EIO rather than an endless loop. The buffer
    // is reset even after a failure, which is how later output gets discarded.
    bool drain()
    {
        const char* from = pbase();
        while (failure_ == 0 && from < pptr()) {
            const ssize_t n = ::write(fd_, from, static_cast<std::size_t>(pptr() - from));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                failure_ = n < 0 ? errno : EIO;
            else
                from += n;
        }
        setp(space_.data(), space_.data() + space_.size());
        return failure_ == 0;
    }

    int fd_;
    bool owned_;
    int unfinishedSlot_;
    std::vector<char> space_;
    int failure_ = 0;
};

OutputFile::OutputFile(const std::filesystem::path& file)
    : name_(shortened(file.string(), kQuotedPathLimit)), target_(file)
{
    struct stat existing {};
    const bool exists = ::stat(file.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) throw OutputError("cannot write " + name_ + ": it is a folder");
    int fd;
    int slot = -1;
    if (exists && !S_ISREG(existing.st_mode)) {
        fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) throw OutputError("cannot write " + name_ + ": " + std::strerror(errno));
    } else {
        // The target's own folder must take the file: ask it first, so that the reason names
        // the target rather than the temporary file.
        const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
        if (::access(folder.c_str(), W_OK) != 0)
            throw OutputError("cannot write " + name_ + ": " + std::strerror(errno));
        // Renaming over a file needs write permission on the folder alone, so without this check a
        // read-only target would be replaced.
        if (exists && ::access(file.c_str(), W_OK) != 0)
            throw OutputError("cannot write " + name_ + ": " + std::strerror(errno));
        fd = openTemporaryBeside(file, temporary_);
        if (fd < 0) throw OutputError("cannot write " + name_ + ": " + std::strerror(errno));
        // An existing file keeps its permissions when it is replaced.
        if (exists) ::fchmod(fd, existing.st_mode & 07777);
        slot = rememberUnfinished(temporary_);
    }
    buffer_ = std::make_unique<Buffer>(fd, true, slot);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
}

OutputFile::OutputFile(std::unique_ptr<Buffer> buffer, std::string name)
    : buffer_(std::move(buffer)), stream_(std::make_unique<std::ostream>(buffer_.get())), name_(std::move(name))
{}

OutputFile OutputFile::standardOutput()
{
    // Not owned, so descriptor 1 stays open afterwards; temporary_ stays empty, so close() skips
    // the rename.
    return OutputFile(std::make_unique<Buffer>(STDOUT_FILENO, false), "standard output");
}

// stream_ points at the Buffer object itself, which stays at its address when the unique_ptr
// moves, so the stream remains valid.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      stream_(std::move(other.stream_)),
      name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_))
{
    // A moved-from path has an unspecified value; left non-empty, it would make the destructor of
    // other unlink the file now owned here.
    other.temporary_.clear();
}

OutputFile::~OutputFile()
{
    buffer_.reset();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::ostream& OutputFile::stream() { return *stream_; }
const std::string& OutputFile::name() const { return name_; }

void OutputFile::close()
{
    stream_->flush();
    int failure = buffer_->closeFile();
    // The rename comes after the descriptor is drained and closed without error. If it fails,
    // temporary_ stays set and the destructor removes the file; if it succeeds, clearing
    // temporary_ and releasing the slot end both ways of deleting it.
    if (failure == 0 && !temporary_.empty()) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0)
            failure = errno;
        else {
            temporary_.clear();
            buffer_->finished();
        }
    }
    if (failure != 0) throw OutputError("cannot write " + name_ + ": " + std::strerror(failure));
}

}  // namespace voksim
