/*
 * Keeps a device image in a regular host file, using positional reads and writes so that no file
 * position is shared between calls. Both open functions check the descriptor before an object
 * takes ownership of it, and throw DeviceError on failure. Moves hand the descriptor over and
 * leave -1 behind, which close() treats as nothing to release. After opening, a host refusal is
 * returned as false through failed(), which keeps the message of the first one.
 */
#include "sim/scsi/devices/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "sim/scsi/devices/device_error.h"

static_assert(sizeof(off_t) == 8, "image files need 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace sim::scsi {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, std::string_view what, int err) {
  throw DeviceError("image file '" + path.string() + "': " + std::string(what) + ": " +
                    std::strerror(err));
}

int openChecked(const std::filesystem::path& path, int flags) {
  // The mode 0644 counts only when O_CREAT makes a new file, and the umask can narrow it further.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) fail(path, "cannot open", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The close() below may overwrite errno, so the reason fstat() gave is saved first.
    const int err = errno;
    ::close(fd);
    fail(path, "cannot query", err);
  }
  // open() with O_RDONLY also succeeds on a directory, so the file type has to be tested
  // separately.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(path, "not a regular file", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  return fd;
}

}  // namespace

ImageFile ImageFile::openExisting(const std::filesystem::path& path, Access access) {
  return ImageFile(path, openChecked(path, access == Access::ReadOnly ? O_RDONLY : O_RDWR));
}

ImageFile ImageFile::openOrCreate(const std::filesystem::path& path) {
  return ImageFile(path, openChecked(path, O_RDWR | O_CREAT));
}

ImageFile::ImageFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

ImageFile::ImageFile(ImageFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must be released before it is overwritten, or it would leak.
    close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ImageFile::~ImageFile() { close(); }

void ImageFile::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::uint64_t ImageFile::size() const {
  struct stat st {};
  // A closed file and a failed query both give 0, the same answer as an empty file.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool ImageFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      // A signal arrived before any byte moved; done is unchanged, so the same range is tried
      // again.
      if (errno == EINTR) continue;
      return failed("cannot read", offset + done);
    }
    if (n == 0) {  // end of file
      // A 512-byte read at offset 1000 of a 1200-byte file gets 200 bytes from the host and 312
      // zeros here.
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), 0);
      return true;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ImageFile::write(std::uint64_t offset, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("cannot write", offset + done);
    }
    // The host may take fewer bytes than asked; the loop goes on with the rest.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ImageFile::resize(std::uint64_t size) {
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 || failed("cannot set the size", size);
}

bool ImageFile::flush() { return fd_ >= 0 && (::fsync(fd_) == 0 || failed("cannot commit", 0)); }

// Returns false so that callers can return its result directly. It is const because read() is,
// which is why failure_ is mutable.
bool ImageFile::failed(std::string_view what, std::uint64_t offset) const {
  if (failure_.empty()) {
    failure_ = "image file '" + path_.string() + "': " + std::string(what) + " at offset " +
               std::to_string(offset) + ": " + std::strerror(errno);
  }
  return false;
}

}  // namespace sim::scsi
