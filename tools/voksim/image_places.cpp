/*
 * Turns an image name from a scenario into a path, or fails at the value that gave it. For an
 * image to be written, the name itself is checked first, then joined to the work folder, and only
 * the joined path is looked up on disk. A CD-ROM image has to exist already, so its checks are
 * about the file.
 */
#include "image_places.h"

#include "printable_text.h"
#include "sim/scsi/devices/cd_rom.h"

#include <algorithm>

namespace voksim {

std::filesystem::path writableImagePath(const JsonValue& value, const std::filesystem::path& workDirectory, bool anywhere)
{
    const std::string name = value.string();
    // The host would stop reading the name at a NUL, so the file opened would not be the one checked.
    if (name.find('\0') != std::string::npos) value.fail("an image name cannot hold a NUL character");
    const std::filesystem::path image = name;
    // Whole path components are compared, so "a..b.img" passes, while "disks/../x.img" is refused
    // although it would end up inside the folder.
    const bool climbs = std::any_of(image.begin(), image.end(), [](const std::filesystem::path& part) { return part == ".."; });
    if (!anywhere && (image.is_absolute() || climbs)) {
        value.fail(quotedValue(image.string(), kQuotedPathLimit) + " is outside the work folder (absolute paths and \"..\" need --images-anywhere)");
    }
    if (!image.has_filename() || image.filename() == ".") value.fail(quotedValue(image.string(), kQuotedPathLimit) + " names a folder, not an image file");
    const std::filesystem::path placed = image.is_relative() ? workDirectory / image : image;
    // With an error code, status() does not throw for a missing file, so the name of an image yet
    // to be created is accepted.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(placed, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        value.fail(quotedValue(placed.string(), kQuotedPathLimit) + " exists and is not a regular file");
    }
    return placed;
}

std::filesystem::path cdRomImagePath(const JsonValue& value, const std::filesystem::path& scenarioDirectory)
{
    std::filesystem::path image = value.string();
    if (image.is_relative()) image = scenarioDirectory / image;
    std::error_code error;
    if (!std::filesystem::is_regular_file(image, error)) value.fail("CD-ROM image " + shortened(image.string(), kQuotedPathLimit) + " does not exist");
    if (std::filesystem::file_size(image, error) < sim::scsi::CdRom::kBlockSize) {
        value.fail("CD-ROM image " + shortened(image.string(), kQuotedPathLimit) + " holds less than one 2048-byte block");
    }
    return image;
}

}  // namespace voksim
