/*
 * Gives the caller a driver entry point without it having to know where the code lives. openDriver
 * picks one of two sources: a switch over the drivers linked in, or an image file that is loaded
 * while the source is being constructed. Load errors therefore come out of openDriver, before
 * entry() can be called.
 */
#include "driver_source.h"

#include "host_drivers.h"
#include "sim/nt/loaded_image.h"
#include "sim/port/image_routines.h"

namespace voksim {

namespace {

class HostDriver final : public DriverSource {
public:
    explicit HostDriver(Family family) : family_(family) {}
    sim::port::DriverEntryFn entry() const override
    {
        switch (family_) {
        case Family::V520x: return &vok520x::DriverEntry;
        case Family::V640x: return &VOK640X::DriverEntry;
        case Family::V7160: return &vok7160::DriverEntry;
        }
        // Reached only by a family value outside the three cases, and then the entry point is
        // null.
        return nullptr;
    }
    std::string describe() const override { return "host build"; }

private:
    Family family_;
};

class ImageDriver final : public DriverSource {
public:
    explicit ImageDriver(const std::filesystem::path& file) : image_(file, sim::port::imageRoutines()), file_(file) {}
    sim::port::DriverEntryFn entry() const override { return image_.entryPoint(); }
    std::string describe() const override { return file_.filename().string(); }

private:
    // The entry point is taken from this image, which lives exactly as long as the source does.
    sim::nt::LoadedImage image_;
    std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<DriverSource> openDriver(Family family, Build build, const std::filesystem::path& imageDirectory)
{
    // A host build never looks at the image folder, so the folder need not exist.
    if (build == Build::Host) return std::make_unique<HostDriver>(family);
    std::filesystem::path file = imageDirectory / (std::string(familyDriverName(family)) + ".sys");
    if (!std::filesystem::exists(file)) {
        throw std::runtime_error(file.string() +
                                 " does not exist (build the images, or give --images DIR, or run with --build host)");
    }
    return std::make_unique<ImageDriver>(file);
}

}  // namespace voksim
