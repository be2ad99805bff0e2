/*
 * Checks a parsed PE image against the rules for a miniport and describes each breach in a
 * sentence fragment. miniportProblems passes one list through a series of independent checks,
 * which only append to it, so a failure in one does not stop the others. Nothing is thrown here
 * for a broken rule; the caller judges the image by whether the list is empty.
 */
#include "sim/nt/image_rules.h"

#include "sim/nt/pe_format.h"

#include <algorithm>
#include <cctype>

namespace sim::nt {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The size test must come first, since std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts keep characters above 127 from reaching std::tolower as negative
               // values, which is undefined behaviour.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void checkSubsystem(const PeFile& image, std::vector<std::string>& problems)
{
    if (image.subsystem() != pe::kSubsystemNative)
        problems.push_back("subsystem is " + std::to_string(image.subsystem()) + ", not native (" +
                           std::to_string(pe::kSubsystemNative) + ")");
}

void checkRelocations(const PeFile& image, std::vector<std::string>& problems)
{
    const auto& relocations = image.relocations();
    // Absolute entries are padding that relocates nothing, so a table holding only those counts as
    // having no relocations.
    const bool anyAddress = std::any_of(relocations.begin(), relocations.end(),
                                        [](const PeRelocation& r) { return r.type != pe::kRelocationAbsolute; });
    if ((image.fileCharacteristics() & pe::kFileRelocsStripped) != 0 || image.relocationDirectorySize() == 0 ||
        !anyAddress) {
        problems.push_back("has no base relocations");
        return;
    }
    for (const PeRelocation& relocation : relocations) {
        // Only the first unsupported type is reported; the return below ends the scan, so a bad
        // table yields one problem rather than one per entry.
        if (relocation.type == pe::kRelocationAbsolute || relocation.type == pe::kRelocationHighLow) continue;
        problems.push_back("has a base relocation of type " + std::to_string(relocation.type) + " at " +
                           hex(relocation.rva) + "; only HIGHLOW (3) is supported");
        return;
    }
}

void checkImports(const PeFile& image, std::span<const std::string_view> provided, std::vector<std::string>& problems)
{
    std::vector<std::string> foreignModules;
    for (const PeImport& import : image.imports()) {
        if (!equalsIgnoringCase(import.module, kPortDriverModule)) {
            // Names each foreign module once, however many routines come from it. This comparison
            // is case-sensitive, unlike the one above, so two spellings of one module give two
            // problems.
            if (std::find(foreignModules.begin(), foreignModules.end(), import.module) == foreignModules.end()) {
                foreignModules.push_back(import.module);
                problems.push_back("imports from " + import.module + "; a miniport may import from " +
                                   std::string(kPortDriverModule) + " only");
            }
            continue;
        }
        // An ordinal import carries no name to look up in the provided list, so it is reported and
        // skipped before that search.
        if (import.ordinal) {
            problems.push_back("imports ordinal " + std::to_string(*import.ordinal) + " from " + import.module +
                               "; a miniport imports by name");
            continue;
        }
        // Routine names must match exactly, including case.
        if (std::find(provided.begin(), provided.end(), import.routine) == provided.end())
            problems.push_back("imports " + import.routine + ", which the port driver does not provide");
    }
}

void checkSections(const PeFile& image, std::vector<std::string>& problems)
{
    for (const PeSection& section : image.sections())
        if (section.writable() && section.executable())
            problems.push_back("section " + section.name + " is both writable and executable");
}

void checkEntryPoint(const PeFile& image, std::vector<std::string>& problems)
{
    const PeSection* section = image.sectionAt(image.entryPointRva());
    // The null test guards the call after it: an entry point outside all sections yields no
    // section to ask.
    if (section == nullptr || !section->executable())
        problems.push_back("entry point " + hex(image.entryPointRva()) + " lies in no executable section");
}

void checkChecksum(const PeFile& image, std::vector<std::string>& problems)
{
    const std::uint32_t computed = image.computedChecksum();
    // A stored zero is taken as a missing checksum and gets its own message, so it is tested
    // before the comparison.
    if (image.storedChecksum() == 0)
        problems.push_back("has no checksum (the computed one is " + hex(computed) + ")");
    else if (image.storedChecksum() != computed)
        problems.push_back("checksum " + hex(image.storedChecksum()) + " does not match the computed " + hex(computed));
}

}  // namespace

// Problems appear in the order of the calls below, and an empty result means that every check
// passed.
std::vector<std::string> miniportProblems(const PeFile& image, std::span<const std::string_view> providedRoutines)
{
    std::vector<std::string> problems;
    checkSubsystem(image, problems);
    checkRelocations(image, problems);
    checkImports(image, providedRoutines, problems);
    checkSections(image, problems);
    checkEntryPoint(image, problems);
    checkChecksum(image, problems);
    return problems;
}

}  // namespace sim::nt
