// A PE32 i386 image file read into memory and parsed: headers, sections, imports and base
// relocations. The one parser behind both the loader and imagecheck.
//
// Construction refuses what cannot be read on (no DOS or PE header, a machine other than
// i386, an optional header that is not PE32, tables outside the file) with an ImageError.
// Whether a readable image is fit to run as a miniport is judged separately
// (image_rules.h), so that a checker can report every problem of one image at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim::nt {

// An image that cannot be loaded; the message names the image and what is wrong with it.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PeSection {
    std::string name;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawDataOffset = 0;
    std::uint32_t rawDataSize = 0;
    std::uint32_t characteristics = 0;

    bool executable() const;
    bool writable() const;
    // Bytes the section spans in memory: its virtual size, or its raw size when the linker
    // left the virtual size 0.
    std::uint32_t memorySize() const;
    bool contains(std::uint32_t rva) const;
};

// One imported routine and the import-address-table slot the loader fills for it.
struct PeImport {
    std::string module;
    std::string routine;  // empty when imported by ordinal
    std::optional<std::uint16_t> ordinal;
    std::uint32_t slotRva = 0;
};

struct PeRelocation {
    std::uint32_t rva = 0;
    std::uint16_t type = 0;
};

class PeFile {
public:
    // Reads and parses the file; the image's name is the file name.
    static PeFile read(const std::filesystem::path& path);
    PeFile(std::string name, std::vector<std::uint8_t> bytes);

    const std::string& name() const { return name_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    std::uint16_t fileCharacteristics() const { return fileCharacteristics_; }
    std::uint16_t subsystem() const { return subsystem_; }
    std::uint32_t imageBase() const { return imageBase_; }
    std::uint32_t sizeOfImage() const { return sizeOfImage_; }
    std::uint32_t sizeOfHeaders() const { return sizeOfHeaders_; }
    std::uint32_t sectionAlignment() const { return sectionAlignment_; }
    std::uint32_t entryPointRva() const { return entryPointRva_; }
    std::uint32_t storedChecksum() const { return storedChecksum_; }
    std::uint32_t computedChecksum() const;
    // File offset of the optional header's CheckSum field.
    std::size_t checksumOffset() const { return checksumOffset_; }
    // Size of the base-relocation directory as the data directory states it.
    std::uint32_t relocationDirectorySize() const { return relocationDirectorySize_; }

    const std::vector<PeSection>& sections() const { return sections_; }
    const std::vector<PeImport>& imports() const { return imports_; }
    const std::vector<PeRelocation>& relocations() const { return relocations_; }

    // The section that holds an RVA, or null.
    const PeSection* sectionAt(std::uint32_t rva) const;

private:
    [[noreturn]] void fail(const std::string& what) const;
    std::size_t fileOffsetOf(std::uint32_t rva, std::size_t length, std::string_view what) const;
    std::string stringAt(std::uint32_t rva, std::string_view what) const;
    void parseSections(std::size_t tableOffset, unsigned count);
    void parseImports(std::uint32_t directoryRva, std::uint32_t directorySize);
    void parseRelocations(std::uint32_t directoryRva, std::uint32_t directorySize);

    std::string name_;
    std::vector<std::uint8_t> bytes_;
    std::uint16_t fileCharacteristics_ = 0;
    std::uint16_t subsystem_ = 0;
    std::uint32_t imageBase_ = 0;
    std::uint32_t sizeOfImage_ = 0;
    std::uint32_t sizeOfHeaders_ = 0;
    std::uint32_t sectionAlignment_ = 0;
    std::uint32_t entryPointRva_ = 0;
    std::uint32_t storedChecksum_ = 0;
    std::size_t checksumOffset_ = 0;
    std::uint32_t relocationDirectorySize_ = 0;
    std::vector<PeSection> sections_;
    std::vector<PeImport> imports_;
    std::vector<PeRelocation> relocations_;
};

// The PE checksum: the file summed as little-endian 16-bit words with end-around carry
// folding, the CheckSum field counted as zero, plus the file length.
std::uint32_t peChecksum(std::span<const std::uint8_t> file, std::size_t checksumOffset);

// Stores the checksum the file's bytes call for into its CheckSum field.
void writePeChecksum(std::span<std::uint8_t> file, std::size_t checksumOffset);

std::string hex(std::uint32_t value);

}  // namespace sim::nt
