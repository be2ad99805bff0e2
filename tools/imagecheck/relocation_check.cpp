/*
 * Finds absolute addresses without a relocation by comparison: the image is relocated to the
 * second link's base and set against the copy linked there. A byte that still differs depends on
 * the base, yet no relocation adjusted it. This holds only when the two bases differ and the
 * sections match, so both are tested before the bytes are.
 */
#include "relocation_check.h"

#include "sim/nt/memory_image.h"
#include "sim/nt/pe_format.h"

namespace imagecheck {

namespace {

constexpr std::size_t kDifferencesNamed = 5;

// Bytes are compared at equal RVAs, so the sections must agree in order, name, address and size.
bool sameLayout(const sim::nt::PeFile& image, const sim::nt::PeFile& relinked)
{
    if (image.sizeOfImage() != relinked.sizeOfImage() || image.sections().size() != relinked.sections().size())
        return false;
    for (std::size_t index = 0; index < image.sections().size(); ++index) {
        const sim::nt::PeSection& a = image.sections()[index];
        const sim::nt::PeSection& b = relinked.sections()[index];
        if (a.name != b.name || a.virtualAddress != b.virtualAddress || a.memorySize() != b.memorySize()) return false;
    }
    return true;
}

}  // namespace

RelocationReport checkRelocations(const sim::nt::PeFile& image, const sim::nt::PeFile& relinked,
                                  const FunctionTable& functions)
{
    RelocationReport report;
    const std::uint32_t base = relinked.imageBase();
    // With equal bases nothing would move, and an uncovered address would look the same in both
    // copies.
    if (base == image.imageBase()) {
        report.problems.push_back("the second link " + relinked.name() + " lies at the image's own base " +
                                  sim::nt::hex(base) + ", so it shows nothing");
        return report;
    }
    if (!sameLayout(image, relinked)) {
        report.problems.push_back("the second link " + relinked.name() + " lays out its sections differently");
        return report;
    }

    const std::vector<std::uint8_t> relocated = sim::nt::memoryImageAt(image, base);
    const std::vector<std::uint8_t> linked = sim::nt::memoryImageAt(relinked, base);
    std::size_t compared = 0;
    std::size_t differences = 0;
    for (const sim::nt::PeSection& section : image.sections()) {
        const std::uint32_t end = section.virtualAddress + section.memorySize();
        for (std::uint32_t rva = section.virtualAddress; rva < end; ++rva) {
            compared += 1;
            if (relocated[rva] == linked[rva]) continue;
            // Neighbouring differing bytes make one run. If 0x00011000 should have become
            // 0x01001000, the little-endian bytes 00 10 01 00 and 00 10 00 01 differ in the last
            // two, which are reported together.
            const std::uint32_t first = rva;
            while (rva + 1 < end && relocated[rva + 1] != linked[rva + 1]) ++rva;
            // Counting goes on past the limit for the closing line: eight runs give five texts and
            // "3 more such runs".
            if (++differences <= kDifferencesNamed)
                report.problems.push_back("bytes " + sim::nt::hex(image.imageBase() + first) + ".." +
                                          sim::nt::hex(image.imageBase() + rva) + " in " + section.name + " (" +
                                          functions.describe(first) +
                                          ") change with the base but no relocation covers them");
        }
    }
    if (differences > kDifferencesNamed)
        report.problems.push_back(std::to_string(differences - kDifferencesNamed) + " more such runs");

    std::size_t fields = 0;
    for (const sim::nt::PeRelocation& relocation : image.relocations())
        fields += relocation.type == sim::nt::pe::kRelocationHighLow ? 1 : 0;
    // Filled in even when runs differ, so a caller may show it only when problems is empty.
    report.summary = "relocated to " + sim::nt::hex(base) + " it equals the copy linked there in all " +
                     std::to_string(compared) + " section bytes (" + std::to_string(fields) + " relocated fields)";
    return report;
}

}  // namespace imagecheck
