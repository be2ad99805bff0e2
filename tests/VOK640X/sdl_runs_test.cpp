// The scatter/gather list built from physical runs as any port driver may hand them: a run
// longer than the bytes left (a real port driver reports the contiguous run, not the rest of
// the transfer), or a run of length 0. BuildCcb runs alone here, against a scripted
// ScsiPortGetPhysicalAddress (scripted_port.cpp), with guard bytes behind the extension.
#include "tests/VOK640X/scripted_port.h"

#include "VOK640X/VOK640X.h"
#include "VOK640X/v640x_registers.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

namespace v640x_test {
namespace {

constexpr std::uint8_t kGuard = 0xEE;
constexpr std::size_t kGuardBytes = 16;

struct RunsCase {
    const char* name;
    ULONG transferLength;
    std::vector<ULONG> runs;  // lengths the port driver reports, piece by piece
    std::vector<ULONG> entryLengths;  // empty: the request cannot be carried
};

class ScriptedRuns : public ::testing::TestWithParam<RunsCase> {};

TEST_P(ScriptedRuns, EntriesAreCutToTheBytesLeftAndARunOfZeroIsRefused)
{
    const RunsCase& c = GetParam();
    std::array<std::uint8_t, VOK640X::V640X_SRB_EXTENSION_SIZE + kGuardBytes> extension{};
    extension.fill(kGuard);
    std::vector<std::uint8_t> buffer(c.transferLength);
    SCSI_REQUEST_BLOCK srb{};
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.CdbLength = 10;
    srb.SrbFlags = SRB_FLAGS_DATA_IN;
    srb.DataTransferLength = c.transferLength;
    srb.DataBuffer = buffer.data();
    srb.SrbExtension = extension.data();
    VOK640X::V640XDeviceExtension device{};

    ScriptedPort port(c.runs);
    const BOOLEAN built = VOK640X::BuildCcb(&device, &srb);

    for (std::size_t i = VOK640X::V640X_SRB_EXTENSION_SIZE; i < extension.size(); ++i) {
        EXPECT_EQ(extension[i], kGuard) << "byte " << i << " behind the SRB extension";
    }
    if (c.entryLengths.empty()) {
        EXPECT_EQ(built, FALSE);
        return;
    }
    ASSERT_EQ(built, TRUE);
    const auto& ccb = *reinterpret_cast<const VOK640X::V640XCcb*>(extension.data());
    ASSERT_EQ(ULONG{ccb.DataLength}, c.entryLengths.size() * 8);
    ULONG offset = 0;
    for (std::size_t i = 0; i < c.entryLengths.size(); ++i) {
        EXPECT_EQ(ULONG{ccb.Sdl[i].Length}, c.entryLengths[i]) << "entry " << i;
        EXPECT_EQ(ULONG{ccb.Sdl[i].Address}, ScriptedPort::physicalOf(buffer.data() + offset)) << "entry " << i;
        offset += ccb.Sdl[i].Length;
    }
    EXPECT_EQ(offset, c.transferLength);
    EXPECT_EQ(port.dataBufferCalls(), c.entryLengths.size()) << "one translation per piece";
}

std::vector<ULONG> pages(std::size_t count) { return std::vector<ULONG>(count, 0x1000); }

INSTANTIATE_TEST_SUITE_P(
    Runs, ScriptedRuns,
    ::testing::Values(RunsCase{"one_run_past_the_end", 0x200, {0x100000}, {0x200}},
                      RunsCase{"last_run_past_the_end", 0x1800, {0x1000, 0x10000}, {0x1000, 0x800}},
                      RunsCase{"exact_runs", 0x2000, {0x1000, 0x1000}, {0x1000, 0x1000}},
                      RunsCase{"a_run_of_zero", 0x2000, {0x1000, 0}, {}},
                      RunsCase{"a_first_run_of_zero", 0x2000, {0}, {}},
                      RunsCase{"nineteen_runs", 19 * 0x1000, pages(19), std::vector<ULONG>(19, 0x1000)},
                      RunsCase{"twenty_runs", 20 * 0x1000, pages(20), {}}),
    [](const ::testing::TestParamInfo<RunsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace v640x_test
