// Where a scenario's images may be: disk and tape images (written) inside the work folder
// unless the user allows more, and never onto something that is not an image file (a folder,
// /dev/null, /dev/full), nor through a symlink out of the folder; CD-ROM images (only read)
// beside the scenario, existing and holding at least one block. And what a run should know of
// the images already there, and of the work folder itself.
#pragma once

#include "json_reader.h"
#include "scenario.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace voksim {

// Throw ScenarioError at the value's place.
std::filesystem::path writableImagePath(const JsonValue& value, const std::filesystem::path& workDirectory,
                                        bool anywhere, ImageFolder folderKind = ImageFolder::Work);
std::filesystem::path cdRomImagePath(const JsonValue& value, const std::filesystem::path& scenarioDirectory);

// The disk and tape images of the scenario that are there before it runs: the run starts
// from what they hold, which the user should be told.
std::vector<std::filesystem::path> existingImages(const Scenario& scenario);

// For a disk whose existing image is not the size its capacityBlocks makes (the disk then has
// the image's size): what differs, e.g. "it holds 1000 bytes, not the 41943040 of 81920
// blocks". None for a disk of the right size, a new one, or another device.
std::optional<std::string> diskImageSizeMismatch(const DeviceSpec& device);

// Why the work folder cannot take this run's images (it, or the nearest part of its path that
// exists, is not a writable folder), for `check` and `run` alike; none when it can.
std::optional<std::string> unusableWorkFolder(const std::filesystem::path& folder);

}  // namespace voksim
