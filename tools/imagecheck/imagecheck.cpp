// imagecheck: is each shipped NT image fit to ship? For each image a verdict line ("NAME: ok
// (...)" or "NAME: FAILED: reason; reason") and below it what the checks found; exit status 1
// when any image fails.
//
// An image passes when it is a PE32 i386 native-subsystem image with a valid non-zero
// checksum and base relocations, no section both writable and executable, imports by name
// from SCSIPORT.SYS only and only routines of the port driver's export list, and an entry
// point that lies in code and is DriverEntry; and when the machines it is built for would
// run it as the simulator does:
//  - every instruction that can run is an 80386 instruction (instruction_set_check.h);
//  - .reloc covers every absolute address (relocation_check.h);
//  - each entry point's deepest call chain fits its stack budget (stack_check.h);
//  - every import is an NT 3.5 port-driver export, called with its convention (import_check.h).
// The image is stripped; the build leaves beside it what the checks read: NAME.map (its link
// map), NAME.su (the compiler's stack usage), NAME.relinked (the same objects linked at
// another base, symbols kept) and NAME.symbols (that copy's function symbols).
#include "code_walk.h"
#include "function_symbols.h"
#include "import_check.h"
#include "instruction_set_check.h"
#include "relocation_check.h"
#include "scsiport_exports.h"
#include "sim/nt/image_rules.h"
#include "sim/nt/link_map.h"
#include "sim/nt/pe_file.h"
#include "stack_check.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kEntrySymbol = "DriverEntry@8";

std::filesystem::path beside(const std::filesystem::path& imagePath, std::string_view extension)
{
    std::filesystem::path path = imagePath;
    path.replace_extension(extension);
    return path;
}

// The file beside the image, or nothing with the reason among the problems.
std::optional<std::ifstream> openBeside(const std::filesystem::path& imagePath, std::string_view extension,
                                        std::string_view purpose, std::vector<std::string>& problems)
{
    const std::filesystem::path path = beside(imagePath, extension);
    std::ifstream file(path);
    if (!file) {
        problems.push_back("no " + path.filename().string() + " beside it " + std::string(purpose));
        return std::nullopt;
    }
    return file;
}

void checkEntrySymbol(const sim::nt::PeFile& image, std::istream& map, const std::string& mapName,
                      std::vector<std::string>& problems)
{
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
    for (const sim::nt::PeRelocation& relocation : image.relocations()) relocations += relocation.type != 0 ? 1 : 0;
    return "i386 PE32 native, checksum " + sim::nt::hex(image.storedChecksum()) + ", " + std::to_string(relocations) +
           " base relocations, " + std::to_string(image.imports().size()) + " imports from " +
           std::string(sim::nt::kPortDriverModule) + ", entry " + sim::nt::hex(image.entryPointRva()) + " = " +
           std::string(kEntrySymbol);
}

std::string shortName(const std::string& qualified)
{
    const auto colons = qualified.rfind("::");
    return colons == std::string::npos ? qualified : qualified.substr(colons + 2);
}

// The code symbols of the image: the link map's (shipped base) and the relinked copy's.
imagecheck::FunctionTable functionTable(const sim::nt::PeFile& image,
                                        const std::vector<imagecheck::FunctionSymbol>& mapSymbols,
                                        std::istream* symbolListing, std::uint32_t relinkedBase)
{
    std::vector<imagecheck::FunctionSymbol> symbols;
    if (symbolListing != nullptr) symbols = imagecheck::readSymbolListing(*symbolListing, relinkedBase);
    for (const imagecheck::FunctionSymbol& symbol : mapSymbols) {
        const sim::nt::PeSection* section = image.sectionAt(symbol.rva);
        if (section != nullptr && section->executable() && symbol.name.front() != '_' && symbol.name.front() != '.')
            symbols.push_back(symbol);
    }
    return imagecheck::FunctionTable(std::move(symbols));
}

class ImageCheck {
public:
    explicit ImageCheck(const std::filesystem::path& path) : path_(path), image_(sim::nt::PeFile::read(path)) {}

    // Prints the verdict and the details; true when the image passes.
    bool run()
    {
        problems_ = sim::nt::miniportProblems(image_, imagecheck::kScsiPortExports);
        std::vector<imagecheck::FunctionSymbol> mapSymbols;
        if (auto map = openBeside(path_, ".map", "to check the entry symbol and the import slots", problems_)) {
            checkEntrySymbol(image_, *map, beside(path_, ".map").filename().string(), problems_);
            map->clear();
            map->seekg(0);
            mapSymbols = imagecheck::readLinkMapSymbols(*map, image_.imageBase());
        }
        std::optional<sim::nt::PeFile> relinked = readRelinked();
        auto listing = openBeside(path_, ".symbols", "to name its functions", problems_);
        const imagecheck::FunctionTable functions =
            functionTable(image_, mapSymbols, listing ? &*listing : nullptr, relinked ? relinked->imageBase() : 0);

        const imagecheck::CodeWalk walk = imagecheck::walkCode(image_, functions);
        const imagecheck::InstructionSetReport instructionSets =
            imagecheck::checkInstructionSets(walk, functions, image_.imageBase());
        append(instructionSets.problems);
        std::optional<imagecheck::RelocationReport> relocations;
        if (relinked) {
            relocations = imagecheck::checkRelocations(image_, *relinked, functions);
            append(relocations->problems);
        }
        std::optional<imagecheck::StackReport> stack;
        if (auto frames = openBeside(path_, ".su", "to measure the stack", problems_)) {
            stack = imagecheck::checkStack(walk, functions, imagecheck::readStackUsage(*frames));
            append(stack->problems);
        }
        const imagecheck::ImportReport imports = imagecheck::checkImports(image_, mapSymbols);
        append(imports.problems);

        printVerdict();
        printInstructionSets(instructionSets, walk, functions);
        if (relocations && relocations->problems.empty())
            std::cout << "  relocations: " << relocations->summary << "\n";
        if (stack) printStack(*stack);
        printImports(imports);
        return problems_.empty();
    }

private:
    std::optional<sim::nt::PeFile> readRelinked()
    {
        const std::filesystem::path path = beside(path_, ".relinked");
        if (!std::filesystem::exists(path)) {
            problems_.push_back("no " + path.filename().string() + " beside it to check the relocations");
            return std::nullopt;
        }
        try {
            return sim::nt::PeFile::read(path);
        } catch (const sim::nt::ImageError& error) {
            problems_.push_back(std::string("the second link cannot be read: ") + error.what());
            return std::nullopt;
        }
    }

    void append(const std::vector<std::string>& more) { problems_.insert(problems_.end(), more.begin(), more.end()); }

    void printVerdict() const
    {
        if (problems_.empty()) {
            std::cout << image_.name() << ": ok (" << summary(image_) << ")\n";
            return;
        }
        std::cout << image_.name() << ": FAILED: " << problems_.front();
        for (std::size_t index = 1; index < problems_.size(); ++index) std::cout << "; " << problems_[index];
        std::cout << "\n";
    }

    static void printInstructionSets(const imagecheck::InstructionSetReport& report, const imagecheck::CodeWalk& walk,
                                     const imagecheck::FunctionTable& functions)
    {
        std::set<std::uint32_t> reached;
        for (const imagecheck::WalkedInstruction& instruction : walk.instructions)
            if (const imagecheck::FunctionSymbol* function = functions.containing(instruction.rva))
                reached.insert(function->rva);
        std::cout << "  instructions by ISA set (" << walk.instructions.size() << " that can run, in " << reached.size()
                  << " functions):\n";
        // The 80386's sets first, oldest first, each even when empty; then any other set found.
        const auto row = [](std::string_view set, std::size_t count) {
            std::cout << "    " << std::left << std::setw(16) << set << std::right << std::setw(6) << count
                      << (imagecheck::runsOn80386(set) ? "" : "  refused: not on the 80386") << "\n";
        };
        for (std::string_view set : imagecheck::k80386Sets) {
            const auto found = report.instructionsBySet.find(std::string(set));
            row(set, found != report.instructionsBySet.end() ? found->second : 0);
        }
        for (const auto& [set, count] : report.instructionsBySet)
            if (!imagecheck::runsOn80386(set)) row(set, count);
    }

    static void printStack(const imagecheck::StackReport& report)
    {
        std::cout << "  stack, deepest chain per entry point (budget " << imagecheck::kStackBudget << " bytes):\n";
        for (const imagecheck::EntryDepth& entry : report.entries) {
            std::cout << "    " << std::left << std::setw(15) << entry.role << std::setw(22) << shortName(entry.name)
                      << std::right << std::setw(5) << entry.bytes << " bytes  ";
            for (std::size_t index = 0; index < entry.chain.size(); ++index)
                std::cout << (index == 0 ? "" : " > ") << shortName(entry.chain[index]);
            std::cout << "\n";
        }
    }

    static void printImports(const imagecheck::ImportReport& report)
    {
        std::cout << "  imports, each an NT 3.5 port-driver export by its plain name, bound as called:\n";
        for (const std::string& line : report.lines) std::cout << "    " << line << "\n";
    }

    std::filesystem::path path_;
    sim::nt::PeFile image_;
    std::vector<std::string> problems_;
};

// Prints the image's verdict; true when it passes.
bool checkImage(const std::filesystem::path& path)
{
    try {
        return ImageCheck(path).run();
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
    app.add_option("FILE", files,
                   "NT kernel-mode images (.sys), each with its link map, stack usage and second link beside it")
        ->required();
    CLI11_PARSE(app, argc, argv);

    bool allPassed = true;
    for (const std::filesystem::path& file : files) allPassed = checkImage(file) && allPassed;
    return allPassed ? 0 : 1;
}
