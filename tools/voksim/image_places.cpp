/*
 * Turns the image names of a scenario into paths and examines the files and folders behind them.
 * writableImagePath() and cdRomImagePath() report a bad name through the JSON value it came from,
 * and rely on fail() not returning, since nothing after a failed check would stop the path from
 * being used. The remaining functions look at paths already settled and return their findings,
 * leaving it to the caller what to do about them. None of them creates or changes a file.
 */
#include "image_places.h"

#include "printable_text.h"
#include "sim/scsi/devices/cd_rom.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>

namespace voksim {

namespace {

constexpr std::uint64_t kDiskBlockBytes = 512;

// A symlink in the work folder (the image itself, or a folder on its way) must not take the
// image's writes out of it: where the name really leads is compared with where the folder is.
void refuseSymlinkOut(const JsonValue& value, const std::filesystem::path& placed,
                      const std::filesystem::path& workDirectory, ImageFolder folderKind)
{
    std::error_code error;
    // weakly_canonical resolves the links in the part of a path that exists and keeps the rest as
    // written, so an image that has yet to be created can be compared too. Both sides are made
    // absolute first, or a relative and an absolute spelling of one folder would differ.
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(std::filesystem::absolute(workDirectory, error), error);
    if (error) return;  // the folder cannot be resolved: opening the image will say why
    const std::filesystem::path leads =
        std::filesystem::weakly_canonical(std::filesystem::absolute(placed, error), error);
    if (error) value.fail("cannot use " + quotedValue(placed.string(), kQuotedPathLimit) + ": " + error.message());
    // The comparison goes by whole path parts, not characters: /w/run2/a.img differs from /w/run
    // at its second part, though the string begins the same. Only if every part of the folder is
    // matched does the image lie in it.
    const auto [folderEnd, unused] = std::mismatch(folder.begin(), folder.end(), leads.begin(), leads.end());
    if (folderEnd != folder.end()) {
        // The default system says itself how to start afresh with its data folder.
        const std::string outside = folderKind == ImageFolder::Data
                                        ? "outside the data folder " + quotedValue(folder.string(), kQuotedPathLimit)
                                        : "outside the work folder (that needs --images-anywhere)";
        value.fail(quotedValue(placed.string(), kQuotedPathLimit) + " leads through a symbolic link to " +
                   quotedValue(leads.string(), kQuotedPathLimit) + ", " + outside);
    }
}

}  // namespace

// Checks the name on its own first, then its length once placed, then what the file system holds
// there. The path returned is the placed one, with its links unresolved; the image need not exist
// yet.
std::filesystem::path writableImagePath(const JsonValue& value, const std::filesystem::path& workDirectory,
                                        bool anywhere, ImageFolder folderKind)
{
    const std::string name = value.string();
    // The host would stop reading the name at a NUL, so the file opened would not be the one checked.
    if (name.find('\0') != std::string::npos) value.fail("an image name cannot hold a NUL character");
    const std::filesystem::path image = name;
    // A ".." counts wherever it stands, so a/../d.img is refused as well, while a name like a..b
    // is an ordinary part.
    const bool climbs =
        std::any_of(image.begin(), image.end(), [](const std::filesystem::path& part) { return part == ".."; });
    if (!anywhere && (image.is_absolute() || climbs)) {
        value.fail(quotedValue(image.string(), kQuotedPathLimit) +
                   " is outside the work folder (absolute paths and \"..\" need --images-anywhere)");
    }
    // An empty name or one ending in a slash has no filename.
    if (!image.has_filename() || image.filename() == ".")
        value.fail(quotedValue(image.string(), kQuotedPathLimit) + " names a folder, not an image file");
    for (const std::filesystem::path& part : image) {
        // The limit is in bytes, so a name in a multibyte encoding reaches it with fewer
        // characters.
        if (part.native().size() > NAME_MAX) {
            value.fail(quotedValue(image.string(), kQuotedPathLimit) +
                       " has a part longer than the file system allows (" + std::to_string(NAME_MAX) + " bytes)");
        }
    }
    // An absolute image gets this far only with `anywhere` set, and then the work folder plays no
    // part.
    const std::filesystem::path placed = image.is_relative() ? workDirectory / image : image;
    // PATH_MAX counts the terminating NUL, hence >= here and one less in the message.
    if (placed.native().size() >= PATH_MAX) {
        value.fail(quotedValue(image.string(), kQuotedPathLimit) + " is longer than the file system allows (" +
                   std::to_string(PATH_MAX - 1) + " bytes with the work folder)");
    }
    std::error_code error;
    // symlink_status looks at a link itself, so a dangling link still counts as found. The type
    // none means that the query failed, for instance for lack of permission, which is different
    // from a name that does not exist.
    const bool unknown = std::filesystem::symlink_status(placed, error).type() == std::filesystem::file_type::none;
    // A work folder that is missing or not a folder is the run's host problem, found with the
    // folder itself; anything else on the way to the image is the image's.
    if (unknown && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
        value.fail("cannot use " + quotedValue(placed.string(), kQuotedPathLimit) + ": " + error.message());
    }
    if (!anywhere) refuseSymlinkOut(value, placed, workDirectory, folderKind);
    // status, unlike the query above, follows links. A target that does not exist passes, but a
    // folder, device or pipe is refused.
    const std::filesystem::file_status target = std::filesystem::status(placed, error);
    if (std::filesystem::exists(target) && !std::filesystem::is_regular_file(target)) {
        value.fail(quotedValue(placed.string(), kQuotedPathLimit) + " exists and is not a regular file");
    }
    return placed;
}

// Unlike a writable image, this one must already exist. A relative name starts from the scenario's
// folder, and absolute paths and ".." are accepted without a flag.
std::filesystem::path cdRomImagePath(const JsonValue& value, const std::filesystem::path& scenarioDirectory)
{
    std::filesystem::path image = value.string();
    if (image.is_relative()) image = scenarioDirectory / image;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(image, error);
    if (!std::filesystem::exists(status))
        value.fail("CD-ROM image " + shortened(image.string(), kQuotedPathLimit) + " does not exist");
    if (!std::filesystem::is_regular_file(status)) {
        value.fail("CD-ROM image " + shortened(image.string(), kQuotedPathLimit) + " is not a regular file");
    }
    // One whole block is enough: 2047 bytes are refused and 3000 pass, although that is no
    // multiple of the block.
    if (std::filesystem::file_size(image, error) < sim::scsi::CdRom::kBlockSize) {
        value.fail("CD-ROM image " + shortened(image.string(), kQuotedPathLimit) +
                   " holds less than one 2048-byte block");
    }
    return image;
}

// Lists images in the order of adapters and their devices, leaving out CD-ROMs. Two devices with
// the same path give two entries.
std::vector<std::filesystem::path> existingImages(const Scenario& scenario)
{
    std::vector<std::filesystem::path> found;
    for (const AdapterSpec& adapter : scenario.adapters) {
        for (const DeviceSpec& device : adapter.devices) {
            std::error_code error;
            // With an error code passed in, a path that cannot be examined counts as absent
            // instead of throwing.
            if (device.config.type != "cdrom" && std::filesystem::exists(device.config.imagePath, error))
                found.push_back(device.config.imagePath);
        }
    }
    return found;
}

// No value means no mismatch to report, which covers other device types and a file whose size
// cannot be read, such as a missing one.
std::optional<std::string> diskImageSizeMismatch(const DeviceSpec& device)
{
    if (device.config.type != "disk") return std::nullopt;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(device.config.imagePath, error);
    // A disk of 2048 blocks is expected to hold exactly 2048 * 512 = 1048576 bytes; a larger file
    // is as much a mismatch as a smaller one.
    const std::uint64_t expected = device.config.capacityBlocks * kDiskBlockBytes;
    if (error || size == expected) return std::nullopt;
    return "it holds " + std::to_string(size) + " bytes, not the " + std::to_string(expected) + " of " +
           std::to_string(device.config.capacityBlocks) + " blocks";
}

// The folder may still be missing, so the nearest ancestor that exists is judged in its place: for
// /tmp/a/b with only /tmp there, that is /tmp. No value means that no obstacle was found.
std::optional<std::string> unusableWorkFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::path existing = std::filesystem::absolute(folder, error);
    while (!existing.empty() && !std::filesystem::exists(existing, error)) {
        // Anything but a missing name, such as a denied permission, ends the climb here; going on
        // would lose the cause that the message below gives.
        if (error && error != std::errc::no_such_file_or_directory) break;
        existing = existing.parent_path();
    }
    const std::string shown = shortened(folder.string(), kQuotedPathLimit);
    if (error && error != std::errc::no_such_file_or_directory)
        return "cannot use the work folder " + shown + ": " + error.message();
    // The climb can end at a file: if /tmp/f is one, the folder /tmp/f/x stops at it and is
    // reported by that name.
    if (!std::filesystem::is_directory(existing, error)) {
        return "cannot use the work folder " + shown + ": " + shortened(existing.string(), kQuotedPathLimit) +
               " is not a folder";
    }
    // Making an entry in a folder takes both write and search permission on it.
    if (::access(existing.c_str(), W_OK | X_OK) != 0) {
        return "cannot use the work folder " + shown + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

}  // namespace voksim
