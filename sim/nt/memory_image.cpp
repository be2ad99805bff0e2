#include "sim/nt/memory_image.h"

#include "sim/nt/pe_format.h"

#include <algorithm>
#include <cstring>

namespace sim::nt {

std::vector<std::uint8_t> memoryImageAt(const PeFile& file, std::uint32_t base)
{
    const auto bytes = file.bytes();
    std::vector<std::uint8_t> memory(file.sizeOfImage(), 0);
    std::memcpy(memory.data(), bytes.data(), std::min<std::size_t>(file.sizeOfHeaders(), memory.size()));
    for (const PeSection& section : file.sections()) {
        const std::size_t length = std::min<std::size_t>(section.rawDataSize, section.memorySize());
        if (section.virtualAddress > memory.size() || memory.size() - section.virtualAddress < length)
            throw ImageError(file.name() + ": section " + section.name + " lies outside the image");
        if (length != 0)
            std::memcpy(memory.data() + section.virtualAddress, bytes.data() + section.rawDataOffset, length);
    }

    const std::uint32_t delta = base - file.imageBase();
    for (const PeRelocation& relocation : file.relocations()) {
        if (relocation.type != pe::kRelocationHighLow) continue;
        if (relocation.rva > memory.size() || memory.size() - relocation.rva < 4)
            throw ImageError(file.name() + ": base relocation at " + hex(relocation.rva) + " lies outside the image");
        std::uint32_t value;
        std::memcpy(&value, memory.data() + relocation.rva, sizeof(value));
        value += delta;
        std::memcpy(memory.data() + relocation.rva, &value, sizeof(value));
    }
    return memory;
}

}  // namespace sim::nt
