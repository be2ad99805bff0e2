// The stack check's arithmetic on small call graphs: the deepest chain wins, and every way
// the depth can be unknown or too large is refused. And the stack-usage file as GCC writes it.
#include "stack_check.h"

#include <gtest/gtest.h>

#include <sstream>

namespace imagecheck::test {
namespace {

// Start addresses tie the fixture's tables together: the function table names them, and the walk
// uses them as callers and callees. Frames are looked up by name instead.
constexpr std::uint32_t kStartIo = 0x1000, kInterrupt = 0x1100, kFindAdapter = 0x1200, kInitialize = 0x1300,
                        kResetBus = 0x1400, kHelperA = 0x2000, kHelperB = 0x2100, kHelperC = 0x2200;

// A driver with the five callbacks every miniport registers, each a leaf of 16 bytes, and
// three helpers; a test adds calls and frames.
class StackCheck : public testing::Test {
protected:
    // These names carry parameter types, @ byte counts, a clone suffix and "(anonymous
    // namespace)", while the frames below use bare qualified names with "{anonymous}". The check
    // has to reduce the first form to the second before it can find a frame.
    FunctionTable functions{{
        {kStartIo, "drv::XStartIo(void*, _SCSI_REQUEST_BLOCK*)@8"},
        {kInterrupt, "drv::XInterrupt(void*)@4"},
        {kFindAdapter,
         "drv::XFindAdapter(void*, void*, void*, char*, _PORT_CONFIGURATION_INFORMATION*, unsigned char*)@24"},
        {kInitialize, "drv::XHwInitialize(void*)@4"},
        {kResetBus, "drv::XResetBus(void*, unsigned long)@8"},
        {kHelperA, "drv::(anonymous namespace)::HelperA(drv::Ext*)"},
        {kHelperB, "drv::HelperB(drv::Ext*) [clone .isra.0]"},
        {kHelperC, "drv::HelperC(unsigned char*)"},
    }};
    // Empty to begin with, so no routine calls another until a test adds edges.
    CodeWalk walk;
    std::map<std::string, FrameSize> frames{
        {"drv::XStartIo", {16}},      {"drv::XInterrupt", {16}}, {"drv::XFindAdapter", {16}},
        {"drv::XHwInitialize", {16}}, {"drv::XResetBus", {16}},  {"drv::{anonymous}::HelperA", {16}},
        {"drv::HelperB", {16}},       {"drv::HelperC", {16}},
    };

    // Returns a pointer into the report, which must outlive it, or null when no entry has that
    // role.
    const EntryDepth* entry(const StackReport& report, const std::string& role)
    {
        for (const EntryDepth& depth : report.entries)
            if (depth.role == role) return &depth;
        return nullptr;
    }
};

TEST_F(StackCheck, DeepestChainIsTheSumOfItsFrames)
{
    frames["drv::XStartIo"] = {100};
    frames["drv::{anonymous}::HelperA"] = {200};
    frames["drv::HelperB"] = {300};
    frames["drv::HelperC"] = {450};
    // HwStartIo has two ways down: 100 + 200 + 300 = 600 through HelperA and HelperB, or 100 + 450
    // = 550 through HelperC. HelperC has the larger frame of the two direct callees, so following
    // the biggest callee at each step would give the wrong answer.
    walk.callees[kStartIo] = {kHelperA, kHelperC};
    walk.callees[kHelperA] = {kHelperB};
    // HelperA is now shared by two entries, and its depth must be added to each caller's own
    // frame: 16 + 200 + 300 = 516 here.
    walk.callees[kInterrupt] = {kHelperA};

    const StackReport report = checkStack(walk, functions, frames);
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    const EntryDepth* startIo = entry(report, "HwStartIo");
    ASSERT_NE(startIo, nullptr);
    EXPECT_EQ(startIo->bytes, 600u);
    EXPECT_EQ(startIo->chain, (std::vector<std::string>{"drv::XStartIo", "drv::{anonymous}::HelperA", "drv::HelperB"}));
    ASSERT_NE(entry(report, "HwInterrupt"), nullptr);
    EXPECT_EQ(entry(report, "HwInterrupt")->bytes, 16u + 200u + 300u);
    EXPECT_EQ(report.entries.size(), 5u);  // no HwAdapterState: it is optional
}

// One way to spoil the fixture's sound call graph and the text the first problem must contain. The
// damage is a plain function pointer, so the lambdas below cannot capture anything and get the
// walk and frames as arguments.
struct RefusalCase {
    const char* what;
    void (*damage)(CodeWalk&, std::map<std::string, FrameSize>&);
    const char* problem;
};

class StackRefusal : public StackCheck, public testing::WithParamInterface<RefusalCase> {};

TEST_P(StackRefusal, IsNamed)
{
    GetParam().damage(walk, frames);
    const StackReport report = checkStack(walk, functions, frames);
    // This must stay an ASSERT, because front() on an empty list is undefined.
    ASSERT_FALSE(report.problems.empty());
    EXPECT_NE(report.problems.front().find(GetParam().problem), std::string::npos) << report.problems.front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StackRefusal,
    testing::Values(RefusalCase{"over the budget",
                                [](CodeWalk& walk, std::map<std::string, FrameSize>& frames) {
                                    // The callback's own 16 bytes count too: 16 + 1020 = 1036,
                                    // though the helper alone would fit in 1024.
                                    frames["drv::HelperC"] = {1020};
                                    walk.callees[kResetBus] = {kHelperC};
                                },
                                "HwResetBus drv::XResetBus uses 1036 bytes of stack, more than the 1024 it may"},
                    RefusalCase{"recursion",
                                [](CodeWalk& walk, std::map<std::string, FrameSize>&) {
                                    // The cycle is HelperA to HelperB and back, entered from
                                    // HwStartIo. The message names HelperA, the routine that is
                                    // reached a second time.
                                    walk.callees[kStartIo] = {kHelperA};
                                    walk.callees[kHelperA] = {kHelperB};
                                    walk.callees[kHelperB] = {kHelperA};
                                },
                                "recursion through drv::{anonymous}::HelperA"},
                    RefusalCase{"unbounded frame",
                                [](CodeWalk& walk, std::map<std::string, FrameSize>& frames) {
                                    // The 32 bytes are well within the budget; the false flag
                                    // alone must cause the refusal, since such a figure is no
                                    // upper limit.
                                    frames["drv::HelperB"] = {32, false};
                                    walk.callees[kInterrupt] = {kHelperB};
                                },
                                "drv::HelperB has a frame of unbounded size"},
                    RefusalCase{"no figure",
                                [](CodeWalk& walk, std::map<std::string, FrameSize>& frames) {
                                    // The function stays in the table and is still called, so only
                                    // its frame is unknown. It must be refused rather than counted
                                    // as zero.
                                    frames.erase("drv::HelperC");
                                    walk.callees[kFindAdapter] = {kHelperC};
                                },
                                "no stack figure for drv::HelperC"},
                    RefusalCase{"call through a pointer",
                                [](CodeWalk& walk, std::map<std::string, FrameSize>&) {
                                    // The key is the start of the calling routine, and 0x1310 is
                                    // the address of the call inside it.
                                    walk.unfollowedCalls[kInitialize].push_back({0x1310, "call eax"});
                                },
                                "drv::XHwInitialize calls through call eax at 0x1310"}),
    [](const testing::TestParamInfo<RefusalCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so the
        // spaces are replaced. The results must also differ from one another.
        std::string name = info.param.what;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

TEST_F(StackCheck, MissingCallbackIsRefused)
{
    // The table is rebuilt without the interrupt routine, while its frame stays in the map. A
    // leftover frame must neither stand in for the callback nor raise a problem of its own.
    FunctionTable withoutInterrupt{{{kStartIo, "drv::XStartIo(void*, _SCSI_REQUEST_BLOCK*)@8"},
                                    {kFindAdapter, functions.startingAt(kFindAdapter)->name},
                                    {kInitialize, "drv::XHwInitialize(void*)@4"},
                                    {kResetBus, "drv::XResetBus(void*, unsigned long)@8"}}};
    const StackReport report = checkStack(walk, withoutInterrupt, frames);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("no HwInterrupt routine"), std::string::npos) << report.problems[0];
}

TEST(StackUsageFile, NamesAreQualifiedWithoutTypesAndRepeatsKeepTheLargest)
{
    // Fields are separated by tabs: location with signature, bytes, then qualifiers. Both Wait
    // overloads shrink to one key once their parameters are dropped, so four lines give three
    // entries and the larger figure, 48, is kept.
    std::istringstream file(
        "/src/drv/a.cpp:10:9:BOOLEAN drv::{anonymous}::Wait(PUCHAR)\t32\tdynamic,bounded\n"
        "/src/drv/b.cpp:20:9:BOOLEAN drv::{anonymous}::Wait(PUCHAR, ULONG)\t48\tstatic\n"
        "/src/drv/c.cpp:30:13:long unsigned int drv::DriverEntry(PVOID, PVOID)\t128\tstatic\n"
        "/src/drv/d.cpp:40:6:void drv::Grow(ULONG)\t64\tdynamic\n");
    const std::map<std::string, FrameSize> frames = readStackUsage(file);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames.at("drv::{anonymous}::Wait").bytes, 48u);
    // "dynamic,bounded" and "static" both count as bounded; the bare "dynamic" of Grow does not.
    EXPECT_TRUE(frames.at("drv::{anonymous}::Wait").bounded);
    // The return type here is three words long, so removing just the first word would not leave
    // the qualified name.
    EXPECT_EQ(frames.at("drv::DriverEntry").bytes, 128u);
    EXPECT_FALSE(frames.at("drv::Grow").bounded);
}

}  // namespace
}  // namespace imagecheck::test
