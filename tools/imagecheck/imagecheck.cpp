// imagecheck: is each shipped NT image fit to ship? One line per image ("NAME: ok (...)" or
// "NAME: FAILED: reason; reason"), exit status 1 when any image fails.
//
// An image passes when it is a PE32 i386 native-subsystem image with a valid non-zero
// checksum and base relocations, no section both writable and executable, imports by name
// from SCSIPORT.SYS only and only routines of the port driver's export list, and an entry
// point that lies in code and is DriverEntry. The image is stripped, so the entry symbol is
// checked in the link map written beside it (NAME.map).
#include "scsiport_exports.h"
#include "sim/nt/image_rules.h"
#include "sim/nt/link_map.h"
#include "sim/nt/pe_file.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kEntrySymbol = "DriverEntry@8";

void checkEntrySymbol(const std::filesystem::path& imagePath, const sim::nt::PeFile& image,
                      std::vector<std::string>& problems)
{
    std::filesystem::path mapPath = imagePath;
    mapPath.replace_extension(".map");
    const std::string mapName = mapPath.filename().string();
    std::ifstream map(mapPath);
    if (!map) {
        problems.push_back("no link map " + mapName + " beside it to check the entry symbol");
        return;
    }
    const auto symbol = sim::nt::linkMapSymbolAddress(map, kEntrySymbol);
    const std::uint32_t entry = image.imageBase() + image.entryPointRva();
    if (!symbol)
        problems.push_back(mapName + " defines no " + std::string(kEntrySymbol));
    else if (*symbol != entry)
        problems.push_back("entry point " + sim::nt::hex(entry) + " is not " + std::string(kEntrySymbol) + " (" +
                           sim::nt::hex(*symbol) + " in " + mapName + ")");
}

std::string summary(const sim::nt::PeFile& image)
{
    std::size_t relocations = 0;
    for (const sim::nt::PeRelocation& relocation : image.relocations())
        relocations += relocation.type != 0 ? 1 : 0;
    return "i386 PE32 native, checksum " + sim::nt::hex(image.storedChecksum()) + ", " +
           std::to_string(relocations) + " base relocations, " + std::to_string(image.imports().size()) +
           " imports from " + std::string(sim::nt::kPortDriverModule) + ", entry " +
           sim::nt::hex(image.entryPointRva()) + " = " + std::string(kEntrySymbol);
}

// Prints the image's line; true when it passes.
bool checkImage(const std::filesystem::path& path)
{
    try {
        const sim::nt::PeFile image = sim::nt::PeFile::read(path);
        std::vector<std::string> problems = sim::nt::miniportProblems(image, imagecheck::kScsiPortExports);
        checkEntrySymbol(path, image, problems);
        if (problems.empty()) {
            std::cout << image.name() << ": ok (" << summary(image) << ")\n";
            return true;
        }
        std::cout << image.name() << ": FAILED: " << problems.front();
        for (std::size_t index = 1; index < problems.size(); ++index)
            std::cout << "; " << problems[index];
        std::cout << "\n";
    } catch (const sim::nt::ImageError& error) {
        // The message names the image first; the verdict goes after the name as above.
        const std::string message = error.what();
        const std::string name = path.filename().string() + ": ";
        if (message.rfind(name, 0) == 0)
            std::cout << name << "FAILED: " << message.substr(name.size()) << "\n";
        else
            std::cout << name << "FAILED: " << message << "\n";
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Checks that NT miniport images are fit to ship"};
    std::vector<std::filesystem::path> files;
    app.add_option("FILE", files, "NT kernel-mode images (.sys), each with its link map beside it")->required();
    CLI11_PARSE(app, argc, argv);

    bool allPassed = true;
    for (const std::filesystem::path& file : files)
        allPassed = checkImage(file) && allPassed;
    return allPassed ? 0 : 1;
}
