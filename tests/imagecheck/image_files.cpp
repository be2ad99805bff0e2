/*
 * Finds files in VOK_IMAGE_DIR by image name plus suffix and parses them for the tests, throwing
 * std::runtime_error when a link map or symbol listing cannot be opened.
 */
#include "image_files.h"

#include <fstream>
#include <stdexcept>

namespace imagecheck::test {

std::filesystem::path shippedImage(const std::string& name)
{
    return std::filesystem::path(VOK_IMAGE_DIR) / (name + ".sys");
}

sim::nt::PeFile readBeside(const std::string& name, const std::string& extension)
{
    return sim::nt::PeFile::read(std::filesystem::path(VOK_IMAGE_DIR) / (name + extension));
}

std::vector<FunctionSymbol> linkMapSymbols(const sim::nt::PeFile& image, const std::string& name)
{
    std::ifstream map(std::filesystem::path(VOK_IMAGE_DIR) / (name + ".map"));
    if (!map) throw std::runtime_error("no link map for " + name);
    return readLinkMapSymbols(map, image.imageBase());
}

FunctionTable functionTable(const std::string& name)
{
    // The listing is read against the relinked copy's base, whereas linkMapSymbols uses the base
    // of the image it is given.
    const sim::nt::PeFile relinked = readBeside(name, ".relinked");
    std::ifstream listing(std::filesystem::path(VOK_IMAGE_DIR) / (name + ".symbols"));
    if (!listing) throw std::runtime_error("no symbol listing for " + name);
    return FunctionTable(readSymbolListing(listing, relinked.imageBase()));
}

std::size_t fileOffsetOf(const sim::nt::PeFile& image, std::uint32_t rva)
{
    const sim::nt::PeSection* section = image.sectionAt(rva);
    if (section == nullptr) throw std::runtime_error("no section holds " + sim::nt::hex(rva));
    // For example, RVA 0x1234 in a section at 0x1000 with raw data at 0x400 gives 0x400 + 0x234 =
    // 0x634.
    return std::size_t{section->rawDataOffset} + (rva - section->virtualAddress);
}

}  // namespace imagecheck::test
