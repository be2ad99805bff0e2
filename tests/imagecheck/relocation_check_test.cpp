// The relocation check against the shipped images as built, and against an image whose
// .reloc has lost one entry: the address it covered must be named.
#include "image_files.h"
#include "relocation_check.h"
#include "sim/nt/pe_format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace imagecheck::test {
namespace {

class RelocationCheck : public testing::TestWithParam<const char*> {};

TEST_P(RelocationCheck, ShippedImageMatchesItsSecondLink)
{
    const sim::nt::PeFile image = sim::nt::PeFile::read(shippedImage(GetParam()));
    const RelocationReport report =
        checkRelocations(image, readBeside(GetParam(), ".relinked"), functionTable(GetParam()));
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_NE(report.summary.find("equals the copy linked there"), std::string::npos);
}

// The .reloc entry is turned into padding (type 0): the loader then leaves that address as
// linked, and the check must find the four bytes the relocated copy does not match.
TEST_P(RelocationCheck, ImageMissingOneRelocationIsRefusedAtThatAddress)
{
    const sim::nt::PeFile shipped = sim::nt::PeFile::read(shippedImage(GetParam()));
    const sim::nt::PeSection* relocSection = nullptr;
    for (const sim::nt::PeSection& section : shipped.sections())
        if (section.name == ".reloc") relocSection = &section;
    ASSERT_NE(relocSection, nullptr);

    // The first block's first entry.
    std::vector<std::uint8_t> bytes(shipped.bytes().begin(), shipped.bytes().end());
    const std::size_t block = relocSection->rawDataOffset;
    std::uint32_t pageRva;
    std::uint16_t entry;
    std::memcpy(&pageRva, &bytes[block], sizeof(pageRva));
    std::memcpy(&entry, &bytes[block + 8], sizeof(entry));
    ASSERT_EQ(entry >> 12, sim::nt::pe::kRelocationHighLow);
    const std::uint32_t droppedRva = pageRva + (entry & 0x0FFF);
    const std::uint16_t padding = entry & 0x0FFF;
    std::memcpy(&bytes[block + 8], &padding, sizeof(padding));
    const sim::nt::PeFile damaged(shipped.name(), bytes);

    // The field's first byte that moving the image changes.
    std::uint32_t linked;
    std::memcpy(&linked, &bytes[fileOffsetOf(shipped, droppedRva)], sizeof(linked));
    const std::uint32_t moved = linked + (readBeside(GetParam(), ".relinked").imageBase() - shipped.imageBase());
    std::uint32_t firstChanged = droppedRva;
    while (((linked ^ moved) >> (8 * (firstChanged - droppedRva)) & 0xFF) == 0) ++firstChanged;

    const RelocationReport report =
        checkRelocations(damaged, readBeside(GetParam(), ".relinked"), functionTable(GetParam()));
    // The damaged .reloc itself differs from the second link's too; the dropped field is what matters.
    const std::string named = "bytes " + sim::nt::hex(shipped.imageBase() + firstChanged) + "..";
    std::string all;
    bool found = false;
    for (const std::string& problem : report.problems) {
        all += problem + "\n";
        found =
            found || (problem.rfind(named, 0) == 0 && problem.find("no relocation covers them") != std::string::npos);
    }
    EXPECT_TRUE(found) << all;
}

INSTANTIATE_TEST_SUITE_P(Images, RelocationCheck, testing::Values("vok520x", "VOK640X", "vok7160"));

TEST(RelocationCheckSecondLink, AtTheImagesOwnBaseProvesNothingAndIsRefused)
{
    const sim::nt::PeFile image = sim::nt::PeFile::read(shippedImage("vok7160"));
    const RelocationReport report = checkRelocations(image, image, functionTable("vok7160"));
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("shows nothing"), std::string::npos);
}

}  // namespace
}  // namespace imagecheck::test
