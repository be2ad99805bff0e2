// An image kept inside a folder is never read or written through a symbolic link that leads
// out of it, wherever on its way the link is and however late it was put there; a link that
// stays inside is followed as before, and an image with no folder goes wherever its name leads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "sim/scsi/devices/device_config.h"
#include "sim/scsi/devices/device_error.h"
#include "sim/scsi/devices/image_file.h"
#include "tests/scsi_devices/test_support.h"

namespace sim::scsi::test {
namespace {

namespace fs = std::filesystem;

// Everything below `folder`, files with their bytes, to show that nothing there was made or
// changed.
std::map<fs::path, Bytes> contents(const fs::path& folder)
{
    std::map<fs::path, Bytes> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries[entry.path()] = entry.is_regular_file() ? readFile(entry.path()) : Bytes{};
    }
    return entries;
}

struct Folders {
    TempDir dir;
    fs::path work = dir.file("work");
    fs::path outside = dir.file("outside");
    Folders()
    {
        fs::create_directories(work);
        fs::create_directories(outside);
        writeFile(outside / "target.img", Bytes(512, 0xAB));
    }
};

TEST(ImagePlace, NoLinkLeadsAnImageOutOfItsFolder)
{
    const struct {
        const char* what;
        const char* image;  // inside the work folder
        std::function<void(const Folders&)> arrange;
        bool opens;
    } cases[] = {
        {"a new file", "disk.img", [](const Folders&) {}, true},
        {"a new file in a subfolder", "sub/disk.img", [](const Folders& f) { fs::create_directory(f.work / "sub"); },
         true},
        {"a new file in folders still to be made", "sub/deeper/disk.img", [](const Folders&) {}, true},
        {"a link to a folder inside", "sub/disk.img",
         [](const Folders& f) {
             fs::create_directory(f.work / "real");
             fs::create_directory_symlink(f.work / "real", f.work / "sub");
         },
         true},
        {"a link to a file inside", "disk.img",
         [](const Folders& f) {
             writeFile(f.work / "real.img", Bytes(512, 0));
             fs::create_symlink(f.work / "real.img", f.work / "disk.img");
         },
         true},
        {"a link to a file outside", "disk.img",
         [](const Folders& f) { fs::create_symlink(f.outside / "target.img", f.work / "disk.img"); }, false},
        {"a link to a missing file outside", "disk.img",
         [](const Folders& f) { fs::create_symlink(f.outside / "new.img", f.work / "disk.img"); }, false},
        {"a link to a folder outside", "sub/disk.img",
         [](const Folders& f) { fs::create_directory_symlink(f.outside, f.work / "sub"); }, false},
        {"a link to a folder outside, with folders still to be made beneath", "sub/deeper/disk.img",
         [](const Folders& f) { fs::create_directory_symlink(f.outside, f.work / "sub"); }, false},
        {"a link to a device outside", "disk.img",
         [](const Folders& f) { fs::create_symlink("/dev/null", f.work / "disk.img"); }, false},
        {"a pipe inside, which would block an open", "disk.img",
         [](const Folders& f) { ASSERT_EQ(::mkfifo((f.work / "disk.img").c_str(), 0644), 0); }, false},
        {"a relative link climbing out", "disk.img",
         [](const Folders& f) { fs::create_symlink("../outside/target.img", f.work / "disk.img"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folders f;
        c.arrange(f);
        const auto before = contents(f.outside);
        const ImagePlace place(f.work / c.image, f.work);
        if (c.opens) {
            ImageFile image = ImageFile::openOrCreate(place);
            const Bytes written(16, 0x5A);
            ASSERT_TRUE(image.write(0, written));
            EXPECT_EQ(readFile(fs::canonical(place.file), 0, 16), written);
        } else {
            EXPECT_THROW(ImageFile::openOrCreate(place), DeviceError);
            EXPECT_THROW(ImageFile::openExisting(place, ImageFile::Access::ReadWrite), DeviceError);
        }
        EXPECT_EQ(contents(f.outside), before);
    }
}

// The folder may itself be reached through a link, or named with a trailing slash: what
// counts is where it really is.
TEST(ImagePlace, AFolderNamedThroughALinkHoldsItsImages)
{
    Folders f;
    fs::create_directory_symlink(f.work, f.dir.file("work-link"));
    for (const fs::path& within : {f.dir.file("work-link"), f.dir.file("work-link") / ""}) {
        SCOPED_TRACE(within);
        fs::remove(f.work / "disk.img");
        EXPECT_NO_THROW(ImageFile::openOrCreate(ImagePlace(f.dir.file("work-link") / "disk.img", within)));
        EXPECT_TRUE(fs::exists(f.work / "disk.img"));
    }
}

// Disks and tapes take their folder from the configuration; without one (images allowed
// anywhere) a link is followed wherever it leads.
TEST(ImagePlace, DevicesOpenTheirImagesInsideTheirFolder)
{
    for (const char* type : {"disk", "tape"}) {
        SCOPED_TRACE(type);
        Folders f;
        if (std::string(type) == "tape")
            writeFile(f.outside / "target.img", Bytes{'S', 'I', 'M', 'T', 'A', 'P', 'E', 0x01});
        fs::create_symlink(f.outside / "target.img", f.work / "image.img");
        DeviceConfig config;
        config.type = type;
        config.imagePath = f.work / "image.img";
        config.capacityBlocks = 1;
        config.imageFolder = f.work;
        const auto before = contents(f.outside);
        EXPECT_THROW(makeDevice(config), DeviceError);
        EXPECT_EQ(contents(f.outside), before);
        config.imageFolder.clear();
        EXPECT_NE(makeDevice(config), nullptr);
    }
}

}  // namespace
}  // namespace sim::scsi::test
