// The three shipped images, loaded as they are built and run up to their registration: the
// entry point reaches ScsiPortInitialize through the bound import table, with relocated
// callback addresses and the platform's stdcall convention on both sides.
#include "recording_port.h"
#include "sim/nt/loaded_image.h"
#include "sim/nt/pe_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using nt_test::RecordingPort;
using sim::nt::LoadedImage;
using sim::nt::PeFile;

// The recording routine returns this; being nonzero, it shows that the entry point passes on the
// routine's status and not a plain 0.
constexpr ULONG kInitializeStatus = 0x1234ABCD;

std::filesystem::path imagePath(const std::string& name) { return std::filesystem::path(VOK_IMAGE_DIR) / name; }

bool inMappedCode(const LoadedImage& image, const PeFile& file, const void* address)
{
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    for (const sim::nt::PeSection& section : file.sections()) {
        const std::uintptr_t start = image.base() + section.virtualAddress;
        // The lower bound is tested first so that the unsigned subtraction cannot wrap. The end is
        // exclusive: a section at 0x1000 of 0x200 bytes takes 0x11FF but not 0x1200.
        if (section.executable() && value >= start && value - start < section.memorySize()) return true;
    }
    return false;
}

// Pairs each address with its field's name so that a failed check can say which callback is wrong.
std::vector<std::pair<const char*, const void*>> callbacks(const HW_INITIALIZATION_DATA& data)
{
    return {{"HwInitialize", reinterpret_cast<const void*>(data.HwInitialize)},
            {"HwStartIo", reinterpret_cast<const void*>(data.HwStartIo)},
            {"HwInterrupt", reinterpret_cast<const void*>(data.HwInterrupt)},
            {"HwFindAdapter", reinterpret_cast<const void*>(data.HwFindAdapter)},
            {"HwResetBus", reinterpret_cast<const void*>(data.HwResetBus)}};
}

// Protection ("r-x", "rw-", "r--") of the page holding address, from the process's map.
std::string pageProtection(std::uintptr_t address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        // A line starts like "08048000-0804c000 r-xp": two hexadecimal addresses without a prefix,
        // the second exclusive, then the permissions. The fourth permission letter tells private
        // from shared and is cut off.
        const auto dash = range.find('-');
        const std::uintptr_t start = std::stoul(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoul(range.substr(dash + 1), nullptr, 16);
        if (address >= start && address < end) return permissions.substr(0, 3);
    }
    return "unmapped";
}

class ShippedImage : public ::testing::TestWithParam<const char*> {
protected:
    // Parsed when the fixture is built, once for each test, so an image that cannot be read fails
    // the test before its body runs.
    PeFile file_ = PeFile::read(imagePath(GetParam()));
};

TEST_P(ShippedImage, EntryPointRegistersThroughTheBoundInitializeRoutine)
{
    // Must be alive before the entry point is called, because the table's routines record through
    // it.
    RecordingPort port(kInitializeStatus);
    LoadedImage image(file_, RecordingPort::routines());
    // At its linked base an image would work even with its relocations left unapplied, so the
    // callback checks below would prove less.
    ASSERT_NE(image.base(), image.linkedBase()) << "the image must run relocated";

    // Only the addresses of these two matter: they must arrive unchanged at ScsiPortInitialize,
    // and the first also marks this frame for the context check.
    int driverObject = 0, registryPath = 0;
    const ULONG status = image.entryPoint()(&driverObject, &registryPath);

    EXPECT_EQ(status, kInitializeStatus);
    ASSERT_EQ(port.recording().initializeCalls.size(), 1u);
    const nt_test::InitializeCall& call = port.recording().initializeCalls.front();
    EXPECT_EQ(call.argument1, &driverObject);
    EXPECT_EQ(call.argument2, &registryPath);
    EXPECT_EQ(call.data.HwInitializationDataSize, 76u);
    for (const auto& [name, address] : callbacks(call.data))
        EXPECT_TRUE(inMappedCode(image, file_, address)) << name << " at " << address << " is not in the image's code";
    // The find-adapter context lives in the entry point's frame, just below the caller's.
    const auto callerFrame = reinterpret_cast<std::uintptr_t>(&driverObject);
    const auto context = reinterpret_cast<std::uintptr_t>(call.context);
    // The stack grows downwards, so the callee's frame has the lower addresses; testing the order
    // first keeps the subtraction from wrapping. That frame is gone by now, so the pointer is
    // compared and not followed.
    EXPECT_TRUE(context < callerFrame && callerFrame - context < 4096) << "context at " << call.context;
    for (const nt_test::DebugPrint& print : port.recording().debugPrints)
        EXPECT_TRUE(image.contains(print.format)) << "debug text outside the image's data";
    // front() is evaluated only when the check fails, which is when the list has an element.
    EXPECT_TRUE(port.recording().otherCalls.empty()) << port.recording().otherCalls.front();
}

TEST_P(ShippedImage, ChecksumIsTheOneTheLinkerWrote)
{
    // Zero means that no checksum was stored, so this is checked apart from the match.
    EXPECT_NE(file_.storedChecksum(), 0u);
    EXPECT_EQ(file_.computedChecksum(), file_.storedChecksum());
}

TEST_P(ShippedImage, SectionsGetThePageProtectionsTheyAsk)
{
    LoadedImage image(file_, RecordingPort::routines());
    for (const sim::nt::PeSection& section : file_.sections()) {
        // Executable is asked first, but the order hides nothing: the loader refuses a section
        // that is both writable and executable.
        const std::string expected = section.executable() ? "r-x" : section.writable() ? "rw-" : "r--";
        EXPECT_EQ(pageProtection(image.base() + section.virtualAddress), expected) << section.name;
    }
    EXPECT_EQ(pageProtection(image.base()), "r--") << "headers";
}

// The first seven characters drop ".sys", since a test name may not contain a dot.
INSTANTIATE_TEST_SUITE_P(AllDrivers, ShippedImage, ::testing::Values("vok520x.sys", "VOK640X.sys", "vok7160.sys"),
                         [](const auto& info) { return std::string(info.param).substr(0, 7); });

TEST(LoadedImages, ThreeImagesLoadedTogetherEachRegisterTheirOwnCallbacks)
{
    RecordingPort port(kInitializeStatus);
    std::vector<LoadedImage> images;
    for (const char* name : {"vok520x.sys", "VOK640X.sys", "vok7160.sys"})
        images.emplace_back(imagePath(name), RecordingPort::routines());
    // Starts only after all three are loaded, so each entry point runs with the other images
    // mapped beside it. The calls are made in load order, which lets the checks below pair call
    // and image by index.
    for (const LoadedImage& image : images)
        ASSERT_EQ(image.entryPoint()(nullptr, nullptr), kInitializeStatus) << image.name();

    ASSERT_EQ(port.recording().initializeCalls.size(), images.size());
    for (std::size_t index = 0; index < images.size(); ++index) {
        const auto& data = port.recording().initializeCalls[index].data;
        EXPECT_TRUE(images[index].contains(reinterpret_cast<const void*>(data.HwFindAdapter))) << images[index].name();
        for (std::size_t other = 0; other < images.size(); ++other) {
            if (other != index) {
                // No image's base may fall inside another's range.
                EXPECT_FALSE(images[other].contains(reinterpret_cast<const void*>(images[index].base())));
            }
        }
    }
}

TEST(LoadedImages, SameImageAtItsLinkedBaseAndElsewhereRegistersTheSameRoutine)
{
    RecordingPort port(kInitializeStatus);
    const PeFile file = PeFile::read(imagePath("vok520x.sys"));
    LoadedImage atLinkedBase(file, RecordingPort::routines(), file.imageBase());
    LoadedImage elsewhere(file, RecordingPort::routines());
    ASSERT_EQ(atLinkedBase.base(), file.imageBase());
    ASSERT_NE(elsewhere.base(), file.imageBase());

    atLinkedBase.entryPoint()(nullptr, nullptr);
    elsewhere.entryPoint()(nullptr, nullptr);

    ASSERT_EQ(port.recording().initializeCalls.size(), 2u);
    // The absolute addresses differ with the base, so the offsets are compared: 0x11500 in an
    // image at 0x10000 and 0x501500 in one at 0x500000 are both 0x1500. Equal offsets show that
    // relocation moved the callback by exactly the distance between the bases.
    const auto findAdapterOffset = [&](std::size_t call, const LoadedImage& image) {
        return reinterpret_cast<std::uintptr_t>(port.recording().initializeCalls[call].data.HwFindAdapter) -
               image.base();
    };
    EXPECT_EQ(findAdapterOffset(0, atLinkedBase), findAdapterOffset(1, elsewhere));
    EXPECT_TRUE(inMappedCode(elsewhere, file,
                             reinterpret_cast<const void*>(port.recording().initializeCalls[1].data.HwFindAdapter)));
}

TEST(LoadedImages, UnloadingFreesTheRangeForTheNextLoad)
{
    const PeFile file = PeFile::read(imagePath("vok7160.sys"));
    // Held in an optional so that reset() can unload it in the middle of the test.
    std::optional<LoadedImage> first(std::in_place, file, RecordingPort::routines(), file.imageBase());
    try {
        LoadedImage clash(file, RecordingPort::routines(), file.imageBase());
        // Reached only if the constructor did not throw, that is if the occupied range was
        // accepted.
        ADD_FAILURE() << "a second image was mapped over the first";
    } catch (const sim::nt::ImageError& error) {
        // rfind with position 0 tests for a prefix; whatever reason follows the address is not
        // compared.
        EXPECT_EQ(std::string(error.what()).rfind("vok7160.sys: cannot be mapped at 0x10000: ", 0), 0u) << error.what();
    }
    first.reset();
    // Succeeds only if the reset above gave the range back, as the same request was refused while
    // the first image held it.
    LoadedImage second(file, RecordingPort::routines(), file.imageBase());
    EXPECT_EQ(second.base(), file.imageBase());
}

}  // namespace
