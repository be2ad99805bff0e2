// On-disk records of a PE32 image, as the NT loader reads them: DOS stub header, file
// header, optional header, section headers, import descriptors and base-relocation blocks.
// Only what loading and checking a kernel-mode image needs is declared. Every record is read
// out of the file by copy (readRecord), never by casting a pointer into the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::nt::pe {

inline constexpr std::uint16_t kDosMagic = 0x5A4D;  // "MZ"
inline constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kOptionalMagicPe32 = 0x010B;
inline constexpr std::uint16_t kSubsystemNative = 1;

inline constexpr std::uint16_t kFileRelocsStripped = 0x0001;  // file header Characteristics

inline constexpr std::uint32_t kSectionCode = 0x00000020;
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionRead = 0x40000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;

inline constexpr unsigned kDirectoryImport = 1;
inline constexpr unsigned kDirectoryBaseRelocation = 5;
inline constexpr unsigned kDirectoryCount = 16;

inline constexpr std::uint16_t kRelocationAbsolute = 0;  // padding entry
inline constexpr std::uint16_t kRelocationHighLow = 3;  // 32-bit address

inline constexpr std::uint32_t kImportByOrdinal = 0x80000000;  // lookup-table entry flag

struct DosHeader {
    std::uint16_t e_magic;
    std::uint16_t unused[29];
    std::uint32_t e_lfanew;  // file offset of the PE signature
};
static_assert(sizeof(DosHeader) == 64 && offsetof(DosHeader, e_lfanew) == 0x3C);

struct FileHeader {
    std::uint16_t Machine;
    std::uint16_t NumberOfSections;
    std::uint32_t TimeDateStamp;
    std::uint32_t PointerToSymbolTable;
    std::uint32_t NumberOfSymbols;
    std::uint16_t SizeOfOptionalHeader;
    std::uint16_t Characteristics;
};
static_assert(sizeof(FileHeader) == 20);

struct DataDirectory {
    std::uint32_t VirtualAddress;
    std::uint32_t Size;
};

struct OptionalHeader32 {
    std::uint16_t Magic;
    std::uint8_t MajorLinkerVersion;
    std::uint8_t MinorLinkerVersion;
    std::uint32_t SizeOfCode;
    std::uint32_t SizeOfInitializedData;
    std::uint32_t SizeOfUninitializedData;
    std::uint32_t AddressOfEntryPoint;
    std::uint32_t BaseOfCode;
    std::uint32_t BaseOfData;
    std::uint32_t ImageBase;
    std::uint32_t SectionAlignment;
    std::uint32_t FileAlignment;
    std::uint16_t MajorOperatingSystemVersion;
    std::uint16_t MinorOperatingSystemVersion;
    std::uint16_t MajorImageVersion;
    std::uint16_t MinorImageVersion;
    std::uint16_t MajorSubsystemVersion;
    std::uint16_t MinorSubsystemVersion;
    std::uint32_t Win32VersionValue;
    std::uint32_t SizeOfImage;
    std::uint32_t SizeOfHeaders;
    std::uint32_t CheckSum;
    std::uint16_t Subsystem;
    std::uint16_t DllCharacteristics;
    std::uint32_t SizeOfStackReserve;
    std::uint32_t SizeOfStackCommit;
    std::uint32_t SizeOfHeapReserve;
    std::uint32_t SizeOfHeapCommit;
    std::uint32_t LoaderFlags;
    std::uint32_t NumberOfRvaAndSizes;
    DataDirectory DataDirectories[kDirectoryCount];
};
static_assert(sizeof(OptionalHeader32) == 224);
static_assert(offsetof(OptionalHeader32, CheckSum) == 64);
static_assert(offsetof(OptionalHeader32, DataDirectories) == 96);

struct SectionHeader {
    char Name[8];
    std::uint32_t VirtualSize;
    std::uint32_t VirtualAddress;
    std::uint32_t SizeOfRawData;
    std::uint32_t PointerToRawData;
    std::uint32_t PointerToRelocations;
    std::uint32_t PointerToLinenumbers;
    std::uint16_t NumberOfRelocations;
    std::uint16_t NumberOfLinenumbers;
    std::uint32_t Characteristics;
};
static_assert(sizeof(SectionHeader) == 40);

struct ImportDescriptor {
    std::uint32_t OriginalFirstThunk;  // RVA of the lookup table (names), 0 in old images
    std::uint32_t TimeDateStamp;
    std::uint32_t ForwarderChain;
    std::uint32_t Name;  // RVA of the module name
    std::uint32_t FirstThunk;  // RVA of the import address table
};
static_assert(sizeof(ImportDescriptor) == 20);

struct BaseRelocationBlock {
    std::uint32_t VirtualAddress;  // page RVA
    std::uint32_t SizeOfBlock;  // including this header and its 16-bit entries
};
static_assert(sizeof(BaseRelocationBlock) == 8);

}  // namespace sim::nt::pe
