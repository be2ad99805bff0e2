#include "sim/nt/pe_file.h"

#include "sim/nt/pe_format.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim::nt {

namespace {

// Copies a record out of the file, or reports that the file ends before it does.
template <class Record>
bool readRecord(std::span<const std::uint8_t> bytes, std::size_t offset, Record& record)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(Record)) return false;
    std::memcpy(&record, bytes.data() + offset, sizeof(Record));
    return true;
}

std::string sectionName(const char (&raw)[8])
{
    std::size_t length = 0;
    while (length < sizeof(raw) && raw[length] != '\0') ++length;
    return std::string(raw, length);
}

}  // namespace

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(value));
    return text;
}

bool PeSection::executable() const { return (characteristics & (pe::kSectionExecute | pe::kSectionCode)) != 0; }

bool PeSection::writable() const { return (characteristics & pe::kSectionWrite) != 0; }

std::uint32_t PeSection::memorySize() const { return virtualSize != 0 ? virtualSize : rawDataSize; }

bool PeSection::contains(std::uint32_t rva) const
{
    // The end is exclusive and the subtraction cannot wrap after the first test: with address
    // 0x1000 and size 0x200, 0x11FF is inside and 0x1200 is not.
    return rva >= virtualAddress && rva - virtualAddress < memorySize();
}

PeFile PeFile::read(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImageError(path.string() + ": cannot be opened");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ImageError(path.string() + ": cannot be read");
    return PeFile(name, std::move(bytes));
}

PeFile::PeFile(std::string name, std::vector<std::uint8_t> bytes) : name_(std::move(name)), bytes_(std::move(bytes))
{
    pe::DosHeader dos;
    if (!readRecord(bytes_, 0, dos) || dos.e_magic != pe::kDosMagic) fail("has no DOS header (MZ)");
    std::uint32_t signature = 0;
    if (!readRecord(bytes_, dos.e_lfanew, signature) || signature != pe::kPeSignature)
        fail("has no PE signature at " + hex(dos.e_lfanew));

    const std::size_t fileHeaderOffset = std::size_t{dos.e_lfanew} + sizeof(signature);
    pe::FileHeader fileHeader;
    if (!readRecord(bytes_, fileHeaderOffset, fileHeader)) fail("ends inside the file header");
    if (fileHeader.Machine != pe::kMachineI386)
        fail("machine is " + hex(fileHeader.Machine) + ", not i386 (" + hex(pe::kMachineI386) + ")");
    fileCharacteristics_ = fileHeader.Characteristics;

    const std::size_t optionalOffset = fileHeaderOffset + sizeof(fileHeader);
    std::uint16_t magic = 0;
    if (!readRecord(bytes_, optionalOffset, magic)) fail("ends inside the optional header");
    if (magic != pe::kOptionalMagicPe32)
        fail("optional header magic is " + hex(magic) + ", not PE32 (" + hex(pe::kOptionalMagicPe32) + ")");
    pe::OptionalHeader32 optional;
    if (fileHeader.SizeOfOptionalHeader < sizeof(optional) || !readRecord(bytes_, optionalOffset, optional))
        fail("has a truncated optional header (" + std::to_string(fileHeader.SizeOfOptionalHeader) + " bytes)");
    if (optional.NumberOfRvaAndSizes <= pe::kDirectoryBaseRelocation)
        fail("has only " + std::to_string(optional.NumberOfRvaAndSizes) + " data directories");

    subsystem_ = optional.Subsystem;
    imageBase_ = optional.ImageBase;
    sizeOfImage_ = optional.SizeOfImage;
    sizeOfHeaders_ = optional.SizeOfHeaders;
    sectionAlignment_ = optional.SectionAlignment;
    entryPointRva_ = optional.AddressOfEntryPoint;
    storedChecksum_ = optional.CheckSum;
    checksumOffset_ = optionalOffset + offsetof(pe::OptionalHeader32, CheckSum);
    if (sizeOfHeaders_ > bytes_.size() || sizeOfHeaders_ > sizeOfImage_)
        fail("headers size " + hex(sizeOfHeaders_) + " exceeds the file or the image");

    parseSections(optionalOffset + fileHeader.SizeOfOptionalHeader, fileHeader.NumberOfSections);
    const pe::DataDirectory& importDirectory = optional.DataDirectories[pe::kDirectoryImport];
    parseImports(importDirectory.VirtualAddress, importDirectory.Size);
    const pe::DataDirectory& relocationDirectory = optional.DataDirectories[pe::kDirectoryBaseRelocation];
    relocationDirectorySize_ = relocationDirectory.Size;
    parseRelocations(relocationDirectory.VirtualAddress, relocationDirectory.Size);
}

void PeFile::fail(const std::string& what) const { throw ImageError(name_ + ": " + what); }

void PeFile::parseSections(std::size_t tableOffset, unsigned count)
{
    for (unsigned index = 0; index < count; ++index) {
        pe::SectionHeader header;
        if (!readRecord(bytes_, tableOffset + index * sizeof(header), header)) fail("ends inside the section table");
        PeSection section;
        section.name = sectionName(header.Name);
        section.virtualAddress = header.VirtualAddress;
        section.virtualSize = header.VirtualSize;
        section.rawDataOffset = header.PointerToRawData;
        section.rawDataSize = header.SizeOfRawData;
        section.characteristics = header.Characteristics;
        if (section.rawDataSize != 0 &&
            (section.rawDataOffset > bytes_.size() || bytes_.size() - section.rawDataOffset < section.rawDataSize))
            fail("section " + section.name + " lies partly outside the file");
        if (section.virtualAddress < sizeOfHeaders_ || section.virtualAddress > sizeOfImage_ ||
            sizeOfImage_ - section.virtualAddress < section.memorySize())
            fail("section " + section.name + " lies outside the image (size " + hex(sizeOfImage_) + ")");
        sections_.push_back(std::move(section));
    }
}

const PeSection* PeFile::sectionAt(std::uint32_t rva) const
{
    for (const PeSection& section : sections_)
        if (section.contains(rva)) return &section;
    return nullptr;
}

// File offset of length bytes at an RVA, all within one section's raw data (or the headers).
std::size_t PeFile::fileOffsetOf(std::uint32_t rva, std::size_t length, std::string_view what) const
{
    if (rva < sizeOfHeaders_ && sizeOfHeaders_ - rva >= length) return rva;
    for (const PeSection& section : sections_) {
        if (!section.contains(rva)) continue;
        const std::uint32_t inSection = rva - section.virtualAddress;
        if (inSection <= section.rawDataSize && section.rawDataSize - inSection >= length)
            return std::size_t{section.rawDataOffset} + inSection;
        break;
    }
    fail(std::string(what) + " at " + hex(rva) + " is not in the file");
}

std::string PeFile::stringAt(std::uint32_t rva, std::string_view what) const
{
    std::size_t offset = fileOffsetOf(rva, 1, what);
    std::string text;
    while (offset < bytes_.size() && bytes_[offset] != 0) text.push_back(static_cast<char>(bytes_[offset++]));
    if (offset == bytes_.size()) fail(std::string(what) + " at " + hex(rva) + " runs off the end of the file");
    return text;
}

void PeFile::parseImports(std::uint32_t directoryRva, std::uint32_t directorySize)
{
    if (directoryRva == 0 || directorySize == 0) return;
    for (std::uint32_t rva = directoryRva;; rva += sizeof(pe::ImportDescriptor)) {
        pe::ImportDescriptor descriptor;
        readRecord(bytes_, fileOffsetOf(rva, sizeof(descriptor), "import descriptor"), descriptor);
        if (descriptor.Name == 0 && descriptor.FirstThunk == 0) break;
        const std::string module = stringAt(descriptor.Name, "import module name");
        const std::uint32_t lookupRva =
            descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
        for (std::uint32_t index = 0;; ++index) {
            std::uint32_t entry = 0;
            readRecord(bytes_, fileOffsetOf(lookupRva + index * 4, 4, "import lookup entry"), entry);
            if (entry == 0) break;
            PeImport import;
            import.module = module;
            import.slotRva = descriptor.FirstThunk + index * 4;
            if (entry & pe::kImportByOrdinal)
                import.ordinal = static_cast<std::uint16_t>(entry & 0xFFFF);
            else
                import.routine = stringAt(entry + 2, "import name");  // after the 16-bit hint
            if (import.slotRva > sizeOfImage_ || sizeOfImage_ - import.slotRva < 4)
                fail("import address slot at " + hex(import.slotRva) + " lies outside the image");
            imports_.push_back(std::move(import));
        }
    }
}

void PeFile::parseRelocations(std::uint32_t directoryRva, std::uint32_t directorySize)
{
    if (directoryRva == 0 || directorySize == 0) return;
    const std::size_t start = fileOffsetOf(directoryRva, directorySize, "base relocation directory");
    std::size_t offset = start;
    while (offset < start + directorySize) {
        pe::BaseRelocationBlock block;
        if (start + directorySize - offset < sizeof(block) || !readRecord(bytes_, offset, block))
            fail("has a truncated base relocation block at " + hex(static_cast<std::uint32_t>(offset)));
        if (block.SizeOfBlock < sizeof(block) || block.SizeOfBlock % 2 != 0 ||
            block.SizeOfBlock > start + directorySize - offset)
            fail("has a base relocation block of bad size " + hex(block.SizeOfBlock));
        for (std::size_t entryOffset = offset + sizeof(block); entryOffset < offset + block.SizeOfBlock;
             entryOffset += 2) {
            std::uint16_t entry = 0;
            readRecord(bytes_, entryOffset, entry);
            relocations_.push_back({block.VirtualAddress + (entry & 0x0FFFu), static_cast<std::uint16_t>(entry >> 12)});
        }
        offset += block.SizeOfBlock;
    }
}

std::uint32_t PeFile::computedChecksum() const { return peChecksum(bytes_, checksumOffset_); }

std::uint32_t peChecksum(std::span<const std::uint8_t> file, std::size_t checksumOffset)
{
    const auto byteAt = [&](std::size_t offset) -> std::uint32_t {
        if (offset >= file.size() || (offset >= checksumOffset && offset < checksumOffset + 4)) return 0;
        return file[offset];
    };
    std::uint32_t sum = 0;
    for (std::size_t offset = 0; offset < file.size(); offset += 2) {
        sum += byteAt(offset) | (byteAt(offset + 1) << 8);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return sum + static_cast<std::uint32_t>(file.size());
}

void writePeChecksum(std::span<std::uint8_t> file, std::size_t checksumOffset)
{
    // The field's old content does not affect the result, so writing twice gives the same bytes.
    // The caller must pass an offset with 4 bytes left in the file.
    const std::uint32_t checksum = peChecksum(file, checksumOffset);
    for (unsigned index = 0; index < 4; ++index)
        file[checksumOffset + index] = static_cast<std::uint8_t>(checksum >> (8 * index));
}

}  // namespace sim::nt
