// The import check on a shipped image as built, and with one thing wrong at a time: the
// convention the call sites were bound with (the slot's symbol in the link map), or the
// imported name itself.
#include "image_files.h"
#include "import_check.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace imagecheck::test {
namespace {

// GoogleTest builds a new fixture for each test, so a renamed symbol in one test does not reach
// the next. The image must stay declared before mapSymbols, whose initializer reads its base.
class ImportCheck : public testing::Test {
protected:
    sim::nt::PeFile image = sim::nt::PeFile::read(shippedImage("vok7160"));
    std::vector<FunctionSymbol> mapSymbols = linkMapSymbols(image, "vok7160");

    void renameSlotSymbol(const std::string& from, const std::string& to)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The match is on
        // the whole decorated name, including any @ suffix.
        auto symbol = std::find_if(mapSymbols.begin(), mapSymbols.end(),
                                   [&](const FunctionSymbol& entry) { return entry.name == from; });
        ASSERT_NE(symbol, mapSymbols.end()) << from;
        symbol->name = to;
    }

    // The same image with one imported name's bytes replaced by another of the same length.
    sim::nt::PeFile withImportNamed(const std::string& from, const std::string& to)
    {
        std::vector<std::uint8_t> bytes(image.bytes().begin(), image.bytes().end());
        // The terminating NUL is part of the search, so a longer name that merely begins with this
        // one does not match. The copy below leaves that NUL in place, which is why both names
        // need the same length.
        const std::string needle = from + '\0';
        auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
        EXPECT_NE(at, bytes.end()) << from;
        std::copy(to.begin(), to.end(), at);
        return sim::nt::PeFile(image.name(), bytes);
    }
};

TEST_F(ImportCheck, ShippedImageBindsEachRoutineAsNt35ExportsIt)
{
    const ImportReport report = checkImports(image, mapSymbols);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_EQ(report.lines.size(), image.imports().size());
    // 28 is the argument bytes the routine pops: seven 4-byte stack slots. A variadic routine
    // cannot know its count, hence no number on the cdecl line.
    EXPECT_NE(std::find(report.lines.begin(), report.lines.end(), "ScsiPortLogError stdcall 28"), report.lines.end());
    EXPECT_NE(std::find(report.lines.begin(), report.lines.end(), "ScsiDebugPrint cdecl (variadic)"),
              report.lines.end());
}

struct BindingCase {
    const char* slotSymbol;
    const char* boundAs;
    const char* problem;
};

class ImportBinding : public ImportCheck, public testing::WithParamInterface<BindingCase> {};

TEST_P(ImportBinding, MismatchIsRefused)
{
    renameSlotSymbol(GetParam().slotSymbol, GetParam().boundAs);
    const ImportReport report = checkImports(image, mapSymbols);
    // Exactly one problem is required, so a single wrong binding must not set off further
    // complaints about the same import. The ASSERT also guards the index below.
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0], GetParam().problem);
}

// The cases cover a wrong byte count, a stdcall routine bound as cdecl, and the reverse. Under
// stdcall the callee pops the arguments and under cdecl the caller does, so each mismatch would
// leave the stack pointer wrong after the call.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportBinding,
    testing::Values(BindingCase{"_imp__ScsiPortLogError@28", "_imp__ScsiPortLogError@24",
                                "calls to ScsiPortLogError are bound stdcall 24, but the routine is stdcall 28"},
                    BindingCase{"_imp__ScsiPortStallExecution@4", "_imp__ScsiPortStallExecution",
                                "calls to ScsiPortStallExecution are bound cdecl, but the routine is stdcall 4"},
                    BindingCase{"_imp__ScsiPortNotification", "_imp__ScsiPortNotification@12",
                                "calls to ScsiPortNotification are bound stdcall 12, but the routine is cdecl"}));

TEST_F(ImportCheck, ImportWithoutSlotSymbolIsRefused)
{
    renameSlotSymbol("_imp__ScsiPortMoveMemory@12", "unrelated");
    const ImportReport report = checkImports(image, mapSymbols);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("names no import slot for ScsiPortMoveMemory"), std::string::npos);
}

TEST_F(ImportCheck, NameNt35DoesNotExportOrDecoratedIsRefused)
{
    // The link map still holds the slot symbol of the original name, yet the unknown name must be
    // the one problem reported, without a second one about a missing slot.
    const ImportReport unknown = checkImports(withImportNamed("ScsiPortMoveMemory", "ScsiPortMoveMemorx"), mapSymbols);
    ASSERT_EQ(unknown.problems.size(), 1u);
    EXPECT_EQ(unknown.problems[0], "import ScsiPortMoveMemorx is not a routine the NT 3.5 port driver exports");

    // Three characters give way to @12, which keeps the length at 18.
    const ImportReport decorated =
        checkImports(withImportNamed("ScsiPortMoveMemory", "ScsiPortMoveMem@12"), mapSymbols);
    ASSERT_EQ(decorated.problems.size(), 1u);
    EXPECT_EQ(decorated.problems[0], "import ScsiPortMoveMem@12 is decorated; the port driver exports plain names");
}

}  // namespace
}  // namespace imagecheck::test
