// Broken copies of a shipped image, each with one fault, and the loader's refusal of each.
// Every patch but the checksum's own is followed by a fresh checksum, so that the fault
// under test is the only one.
#include "recording_port.h"
#include "sim/nt/loaded_image.h"
#include "sim/nt/pe_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using nt_test::RecordingPort;

// A file that cannot be opened gives an empty vector instead of an error, since iterating a failed
// stream ends at once; the parameterized test checks for that before it patches anything.
Bytes readShipped(const std::string& name)
{
    std::ifstream in(std::filesystem::path(VOK_IMAGE_DIR) / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t get32(const Bytes& bytes, std::size_t offset)
{
    // Copied with memcpy because an offset need not be 4-byte aligned. The value is read in host
    // byte order, which matches the file on a little-endian host, and offset + 4 must lie within
    // bytes.
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}
void put16(Bytes& bytes, std::size_t offset, std::uint16_t value) { std::memcpy(bytes.data() + offset, &value, 2); }
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

// Header offsets of a PE32 file, found by hand rather than through the parser under test.
struct Layout {
    // The dword at 0x3C locates the PE signature, whose 4 bytes come before the 20-byte file
    // header. The section table follows the optional header, whose size is the 16-bit field at
    // file header + 16, hence the mask. With 0x80 at 0x3C and an optional header of 0xE0 bytes,
    // the three offsets are 0x84, 0x98 and 0x178.
    explicit Layout(const Bytes& bytes)
        : fileHeader(get32(bytes, 0x3C) + 4),
          optionalHeader(fileHeader + 20),
          sectionTable(optionalHeader + (get32(bytes, fileHeader + 16) & 0xFFFF))
    {}
    // Members are initialised in declaration order and each is computed from the one before it, so
    // this order must stay.
    std::size_t fileHeader, optionalHeader, sectionTable;
    std::size_t machine() const { return fileHeader; }
    std::size_t magic() const { return optionalHeader; }
    std::size_t entryPoint() const { return optionalHeader + 16; }
    std::size_t sectionAlignment() const { return optionalHeader + 32; }
    std::size_t checksum() const { return optionalHeader + 64; }
    std::size_t subsystem() const { return optionalHeader + 68; }
    // In PE32 the data directories begin 96 bytes into the optional header, 8 bytes each (RVA,
    // then size); base relocations are entry 5, so this is optional header + 136.
    std::size_t relocationDirectory() const { return optionalHeader + 96 + 5 * 8; }
    std::size_t sectionHeader(unsigned index) const { return sectionTable + index * 40; }
};

// The section header of the named section.
std::size_t sectionNamed(const Bytes& bytes, const char* name)
{
    const Layout layout(bytes);
    // The walk ends only at a match, so the name must be one the image has. Comparing at most 8
    // characters suits the fixed-width name field, which has no terminator when all eight are
    // used.
    for (unsigned index = 0;; ++index)
        if (std::strncmp(reinterpret_cast<const char*>(bytes.data() + layout.sectionHeader(index)), name, 8) == 0)
            return layout.sectionHeader(index);
}

std::size_t find(const Bytes& bytes, std::string_view text)
{
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    EXPECT_NE(at, bytes.end()) << text;
    return static_cast<std::size_t>(at - bytes.begin());
}

// Replaces in place without moving anything, so every offset stays valid; `to` must not be longer
// than `from`. Only to.size() bytes are written, and a shorter text has to bring its own
// terminator.
void overwrite(Bytes& bytes, std::string_view from, std::string_view to)
{
    const std::size_t at = find(bytes, from);
    std::memcpy(bytes.data() + at, to.data(), to.size());
}

// Has to follow the last patch, because the checksum covers the patched bytes.
void refreshChecksum(Bytes& bytes) { sim::nt::writePeChecksum(bytes, Layout(bytes).checksum()); }

std::string hex(std::uint32_t value) { return sim::nt::hex(value); }

// Writes the copy as vok520x.sys into a directory of its own and loads it: the refusal's
// text, or "loaded".
std::string loadCopy(const Bytes& bytes, const std::string& caseName)
{
    // The process id and case name keep test processes running side by side out of each other's
    // files, while the file name itself stays fixed because the refusals begin with it.
    const auto directory =
        std::filesystem::path(::testing::TempDir()) / ("nt_refusal_" + std::to_string(::getpid()) + "_" + caseName);
    std::filesystem::create_directories(directory);
    const auto path = directory / "vok520x.sys";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string outcome = "loaded";
    try {
        // The table is static, so no RecordingPort has to be alive: the image is loaded here but
        // its entry point is not called.
        sim::nt::LoadedImage image(path, RecordingPort::routines());
    } catch (const sim::nt::ImageError& error) {
        outcome = error.what();
    }
    std::filesystem::remove_all(directory);
    return outcome;
}

struct BrokenCopy {
    // Becomes part of the test's name as well as of the directory's, so it may hold only letters,
    // digits and underscores.
    const char* name;
    // Breaks the copy; returns the refusal expected after "vok520x.sys: ".
    std::function<std::string(Bytes&)> breakIt;
};

const BrokenCopy kBrokenCopies[] = {
    {"NotAnMzFile",
     [](Bytes& b) {
         // This row and the next two leave the old checksum in place yet expect a single fault, so
         // the loader must give up on these headers before it compares checksums.
         b[0] = 'X';
         return "has no DOS header (MZ)";
     }},
    {"Amd64Machine",
     [](Bytes& b) {
         put16(b, Layout(b).machine(), 0x8664);
         return "machine is 0x8664, not i386 (0x14c)";
     }},
    {"Pe32PlusHeader",
     [](Bytes& b) {
         put16(b, Layout(b).magic(), 0x20B);
         return "optional header magic is 0x20b, not PE32 (0x10b)";
     }},
    {"ConsoleSubsystem",
     [](Bytes& b) {
         put16(b, Layout(b).subsystem(), 3);
         refreshChecksum(b);
         return "subsystem is 3, not native (1)";
     }},
    {"NoRelocations",
     [](Bytes& b) {
         put32(b, Layout(b).relocationDirectory(), 0);
         put32(b, Layout(b).relocationDirectory() + 4, 0);
         refreshChecksum(b);
         return "has no base relocations";
     }},
    {"DirectoryRelocationType",
     [](Bytes& b) {
         // The first entry of the first block: page RVA, block size, then 16-bit entries.
         const std::size_t block = get32(b, sectionNamed(b, ".reloc") + 20);
         // The field at section header + 20 is the section's file offset, so `block` indexes the
         // file's bytes. The entry's low 12 bits are an offset within the block's page: page
         // 0x1000 with entry 0x3123 gives RVA 0x1123.
         const std::uint32_t rva = get32(b, block) + (get32(b, block + 8) & 0x0FFF);
         // Only the type in the top 4 bits changes, and the page offset is kept: 0x3123 becomes
         // 0xA123.
         put16(b, block + 8, static_cast<std::uint16_t>((10u << 12) | (get32(b, block + 8) & 0x0FFF)));
         refreshChecksum(b);
         return "has a base relocation of type 10 at " + hex(rva) + "; only HIGHLOW (3) is supported";
     }},
    {"ImportsFromAnotherModule",
     [](Bytes& b) {
         // Both names are 12 characters long, so the terminator after the old name also ends the
         // new one.
         overwrite(b, "SCSIPORT.SYS", "KERNEL32.dll");
         refreshChecksum(b);
         return "imports from KERNEL32.dll; a miniport may import from SCSIPORT.SYS only";
     }},
    {"ImportsAnUnknownRoutine",
     [](Bytes& b) {
         // The explicit lengths take the terminating NUL into both views. The new name ends at its
         // own NUL, and the leftover "ialize" behind it is not part of the name.
         overwrite(b, std::string_view("ScsiPortInitialize\0", 19), std::string_view("ScsiPortFoo\0", 12));
         refreshChecksum(b);
         return "imports ScsiPortFoo, which the port driver does not provide";
     }},
    {"WritableCode",
     [](Bytes& b) {
         const std::size_t text = sectionNamed(b, ".text");
         // Offset 36 of a section header holds its characteristics, and the top bit marks the
         // section writable; the executable bit is left as it was.
         put32(b, text + 36, get32(b, text + 36) | 0x80000000u);
         refreshChecksum(b);
         return "section .text is both writable and executable";
     }},
    {"EntryPointInData",
     [](Bytes& b) {
         // Offset 12 of a section header is its RVA, so the entry point moves to the first byte of
         // a section that is mapped but not executable.
         const std::uint32_t rdata = get32(b, sectionNamed(b, ".rdata") + 12);
         put32(b, Layout(b).entryPoint(), rdata);
         refreshChecksum(b);
         return "entry point " + hex(rdata) + " lies in no executable section";
     }},
    {"WrongChecksum",
     [](Bytes& b) {
         const std::uint32_t right = get32(b, Layout(b).checksum());
         // The checksum field itself is left out of the sum, so the computed value is still the
         // shipped one after this patch. XOR with a nonzero constant guarantees a different stored
         // value.
         put32(b, Layout(b).checksum(), right ^ 0x5A5A);
         return "checksum " + hex(right ^ 0x5A5A) + " does not match the computed " + hex(right);
     }},
    {"NoChecksum",
     [](Bytes& b) {
         const std::uint32_t right = get32(b, Layout(b).checksum());
         put32(b, Layout(b).checksum(), 0);
         return "has no checksum (the computed one is " + hex(right) + ")";
     }},
    {"SectionAlignmentBelowAPage",
     [](Bytes& b) {
         put32(b, Layout(b).sectionAlignment(), 0x200);
         refreshChecksum(b);
         return "section alignment 0x200 is not a multiple of the page size 0x1000";
     }},
};

class BrokenImage : public ::testing::TestWithParam<BrokenCopy> {};

TEST_P(BrokenImage, IsRefusedNamingTheFault)
{
    Bytes copy = readShipped("vok520x.sys");
    ASSERT_FALSE(copy.empty());
    // breakIt both patches the copy and returns the expected text, so it must run before loadCopy.
    const std::string expected = "vok520x.sys: " + GetParam().breakIt(copy);
    EXPECT_EQ(loadCopy(copy, GetParam().name), expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenImage, ::testing::ValuesIn(kBrokenCopies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageCopies, UntouchedCopyAndLowerCasePortModuleBothLoad)
{
    Bytes copy = readShipped("vok520x.sys");
    EXPECT_EQ(loadCopy(copy, "Untouched"), "loaded");
    // Only the letter case changes, so a load that succeeds shows that the module name is matched
    // without regard to case.
    overwrite(copy, "SCSIPORT.SYS", "scsiport.sys");
    refreshChecksum(copy);
    EXPECT_EQ(loadCopy(copy, "LowerCaseModule"), "loaded");
}

TEST(ImageCopies, EveryFaultIsReportedTogether)
{
    Bytes copy = readShipped("vok520x.sys");
    put16(copy, Layout(copy).subsystem(), 2);
    // The NULs pad HAL.DLL to the 12 bytes of the old name. No fresh checksum follows, which makes
    // the stale one a third fault for the last check below.
    overwrite(copy, "SCSIPORT.SYS", std::string_view("HAL.DLL\0\0\0\0\0", 12));
    const std::string refusal = loadCopy(copy, "TwoFaults");
    // Faults are joined with "; " in the order they are found; the semicolon after HAL.DLL belongs
    // to the import refusal's own text.
    EXPECT_NE(refusal.find("subsystem is 2, not native (1); imports from HAL.DLL;"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("does not match the computed"), std::string::npos) << refusal;
}

TEST(ImageCopies, MissingFileIsRefusedNamingThePath)
{
    const auto path = std::filesystem::path(::testing::TempDir()) / "no_such_image.sys";
    EXPECT_THROW(
        {
            try {
                sim::nt::LoadedImage image(path, RecordingPort::routines());
            } catch (const sim::nt::ImageError& error) {
                EXPECT_EQ(std::string(error.what()), path.string() + ": cannot be opened");
                // The inner catch checks the text, and rethrowing lets EXPECT_THROW see the
                // exception; without it the test would fail for want of a throw.
                throw;
            }
        },
        sim::nt::ImageError);
}

}  // namespace
