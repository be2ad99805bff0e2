// A scenario's images are checked when it is read, and opened inside the work folder when the
// run builds its devices: a disk image swapped for a link out of the folder in between does
// not take the run's writes out of it, and the refusal names the device's place.
#include "device_set.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ImagesOpenedInsideTheWorkFolder, ALinkSwappedInAfterTheCheckIsRefused)
{
    const fs::path top = fs::temp_directory_path() / ("voksim-late-link-" + std::to_string(::getpid()));
    const fs::path work = top / "work";
    const fs::path outside = top / "outside.img";
    fs::create_directories(work);
    std::ofstream(outside) << "not the simulator's";
    std::ofstream(work / "disk.img");  // a regular file when the scenario is read

    const nlohmann::json document = nlohmann::json::parse(
        R"({"driver": "VOK640X", "adapters": [{"devices": [{"id": 0, "type": "disk", "image": "disk.img", "capacityBlocks": 16}]}]})");
    const voksim::Scenario scenario = voksim::readScenario(document, top, work, std::nullopt);
    fs::remove(work / "disk.img");
    fs::create_symlink(outside, work / "disk.img");

    const voksim::DeviceSet devices(scenario.adapters[0].devices);
    try {
        devices.build([](const voksim::DeviceSpec&, sim::scsi::LogicalUnit&) {});
        ADD_FAILURE() << "the disk was opened through the link";
    } catch (const voksim::ScenarioError& error) {
        EXPECT_EQ(error.path(), "/adapters/0/devices/0");
        EXPECT_NE(
            error.reason().find("leads through a symbolic link to '" + outside.string() + "', outside its folder"),
            std::string::npos)
            << error.what();
    }
    EXPECT_EQ(contents(outside), "not the simulator's");
    fs::remove_all(top);
}

}  // namespace
