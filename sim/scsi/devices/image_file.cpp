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

[[noreturn]] void fail(const std::filesystem::path& path, std::string_view what, int err)
{
    throw DeviceError("image file '" + path.string() + "': " + std::string(what) + ": " + std::strerror(err));
}

// A descriptor that must be a regular file; closed and refused otherwise.
int checkedRegular(const std::filesystem::path& path, int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail(path, "cannot query", err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(path, "not a regular file", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    return fd;
}

// Where the kernel resolved an open descriptor to; empty when it cannot say.
std::filesystem::path resolvedPath(int fd)
{
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::filesystem::path() : resolved;
}

bool liesInside(const std::filesystem::path& resolved, const std::filesystem::path& folder)
{
    return !resolved.empty() &&
           std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end()).first == folder.end();
}

// Closes `fd` and refuses the image when what it resolved to lies outside `folder`.
void refuseOutside(const ImagePlace& place, int fd, const std::filesystem::path& folder)
{
    const std::filesystem::path resolved = resolvedPath(fd);
    if (liesInside(resolved, folder)) return;
    ::close(fd);
    throw DeviceError("image file '" + place.file.string() + "': " +
                      (resolved.empty() ? std::string("cannot tell where it leads")
                                        : "leads through a symbolic link to '" + resolved.string() + "'") +
                      ", outside its folder '" + place.within.string() + "'");
}

// Opens the folders from the place's folder down to the one that holds the image, one at a
// time relative to the last (making those that are missing when `create`), and refuses the
// image as soon as one of them does not really lie inside the place's folder. Returns the
// descriptor of the last folder.
int openFolderInside(const ImagePlace& place, const std::filesystem::path& folder, bool create)
{
    const std::filesystem::path inside = place.file.parent_path().lexically_relative(place.within);
    if (inside.empty() || *inside.begin() == "..") {
        throw DeviceError("image file '" + place.file.string() + "' is not inside its folder '" +
                          place.within.string() + "'");
    }
    int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) fail(place.file, "cannot open its folder", errno);
    for (const std::filesystem::path& part : inside) {
        if (part == ".") continue;
        if (create && ::mkdirat(directory, part.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            ::close(directory);
            fail(place.file, "cannot make its folder", err);
        }
        const int next = ::openat(directory, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int err = errno;
        ::close(directory);
        if (next < 0) fail(place.file, "cannot open its folder", err);
        refuseOutside(place, next, folder);
        directory = next;
    }
    return directory;
}

// Opens the image inside its folder: every folder on its way really lies inside (a link that
// stays inside is followed), and the file is looked up in the last of them, so a link swapped
// in further up changes nothing. The file is first only resolved (O_PATH, which opens nothing:
// a link to a device outside is never opened) and must be a regular file inside the folder;
// then that very file is opened. A new file is created with O_EXCL, which never follows a
// symbolic link.
int openInside(const ImagePlace& place, int flags)
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(place.within, error);
    if (error) fail(place.file, "cannot resolve its folder '" + place.within.string() + "'", error.value());
    const int directory = openFolderInside(place, folder, (flags & O_CREAT) != 0);
    const std::string name = place.file.filename().string();
    const int found = ::openat(directory, name.c_str(), O_PATH | O_CLOEXEC);
    if (found < 0 && errno == ENOENT && (flags & O_CREAT)) {
        const int made = ::openat(directory, name.c_str(), flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        const int err = errno;
        ::close(directory);
        if (made < 0) {
            fail(place.file,
                 err == EEXIST ? "cannot create it (a symbolic link that leads nowhere holds its name)"
                               : "cannot create",
                 err);
        }
        return checkedRegular(place.file, made);
    }
    const int err = errno;
    ::close(directory);
    if (found < 0) fail(place.file, "cannot open", err);
    refuseOutside(place, found, folder);
    checkedRegular(place.file, found);
    const int fd = ::open(("/proc/self/fd/" + std::to_string(found)).c_str(), (flags & ~O_CREAT) | O_CLOEXEC);
    const int openError = errno;
    ::close(found);
    if (fd < 0) fail(place.file, "cannot open", openError);
    return fd;
}

int openChecked(const ImagePlace& place, int flags)
{
    if (!place.within.empty()) return openInside(place, flags);
    const int fd = ::open(place.file.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) fail(place.file, "cannot open", errno);
    return checkedRegular(place.file, fd);
}

}  // namespace

ImageFile ImageFile::openExisting(const ImagePlace& place, Access access)
{
    return ImageFile(place.file, openChecked(place, access == Access::ReadOnly ? O_RDONLY : O_RDWR));
}

ImageFile ImageFile::openOrCreate(const ImagePlace& place)
{
    return ImageFile(place.file, openChecked(place, O_RDWR | O_CREAT));
}

ImageFile::ImageFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

ImageFile::ImageFile(ImageFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept
{
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ImageFile::~ImageFile() { close(); }

void ImageFile::close() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::uint64_t ImageFile::size() const
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool ImageFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("cannot read", offset + done);
        }
        if (n == 0) {  // end of file
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), 0);
            return true;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ImageFile::write(std::uint64_t offset, std::span<const std::uint8_t> data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("cannot write", offset + done);
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ImageFile::resize(std::uint64_t size)
{
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 || failed("cannot set the size", size);
}

bool ImageFile::flush() { return fd_ >= 0 && (::fsync(fd_) == 0 || failed("cannot commit", 0)); }

bool ImageFile::failed(std::string_view what, std::uint64_t offset) const
{
    if (failure_.empty()) {
        failure_ = "image file '" + path_.string() + "': " + std::string(what) + " at offset " +
                   std::to_string(offset) + ": " + std::strerror(errno);
    }
    return false;
}

}  // namespace sim::scsi
