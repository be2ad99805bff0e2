#pragma once
// A host file backing a device image, addressed with 64-bit offsets so that
// images beyond 2 GB work in a 32-bit build. Writes reach the host file at
// once (reads see them); flush() also asks the host to commit them.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sim::scsi {

// Where an image file is, and the folder it must stay inside (empty: anywhere). An image
// kept inside a folder is opened so that no symbolic link, however late it was put there,
// takes its reads and writes out of that folder.
struct ImagePlace {
    ImagePlace(std::filesystem::path file, std::filesystem::path within = {})
        : file(std::move(file)), within(std::move(within))
    {}

    std::filesystem::path file;
    std::filesystem::path within;
};

class ImageFile {
public:
    enum class Access { ReadOnly, ReadWrite };

    // Opens an existing file. Throws DeviceError if it is missing or unusable, or if it lies
    // outside the place's folder.
    static ImageFile openExisting(const ImagePlace& place, Access access);
    // Opens a file for reading and writing, creating an empty one if needed.
    // Throws DeviceError if that is not possible (bad directory, permissions, a
    // symbolic link out of the place's folder).
    static ImageFile openOrCreate(const ImagePlace& place);

    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&& other) noexcept;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const;

    // Fills `out` from `offset`; bytes past the end of the file read as zero.
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const;
    bool write(std::uint64_t offset, std::span<const std::uint8_t> data);
    // Sets the file size; growing leaves a hole (sparse where the host allows).
    bool resize(std::uint64_t size);
    bool flush();
    // The first read, write, resize or flush that the host refused, with its reason; empty
    // while every one succeeded.
    const std::string& failure() const { return failure_; }

private:
    ImageFile(std::filesystem::path path, int fd);
    void close() noexcept;

    bool failed(std::string_view what, std::uint64_t offset) const;

    std::filesystem::path path_;
    int fd_ = -1;
    mutable std::string failure_;
};

}  // namespace sim::scsi
