// The shipped image, loaded by the PE loader, against the same boards and disks as the host
// build: discovery, the byte path, the block path (8-bit and 16-bit moves, the latter as plain
// accesses to the window) and a read that disconnects every 4 KB.
#include "rig.h"

#include "sim/nt/loaded_image.h"
#include "sim/port/image_routines.h"

#include <gtest/gtest.h>

#include <filesystem>

using sim::boards::V520xBoardConfig;

namespace v520xtest {
namespace {

class ImageTest : public ::testing::TestWithParam<unsigned> {
protected:
    sim::nt::LoadedImage image{std::filesystem::path(VOK520X_IMAGE), sim::port::imageRoutines()};
    Rig rig;
};

TEST_P(ImageTest, RunsTheSameRequestsAsTheHostBuild)
{
    V520xBoardConfig config;
    config.kind = GetParam();
    config.windowAddress = 0xCC000;
    const unsigned level = rig.addBoard(config).interruptLevel();
    sim::scsi::TargetOptions options;
    options.disconnectEveryBytes = 4096;
    rig.addDisk(0, 0, 0, options);
    ASSERT_EQ(rig.load(image.entryPoint()), static_cast<ULONG>(STATUS_SUCCESS));
    ASSERT_EQ(rig.port().adapterCount(), 1u);
    const auto texts = rig.debugTexts();
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[3], "\n VOK520x FindAdapter: baseAddresses[1] = cc000, ");
    EXPECT_EQ(texts[6], "Initiator IRQ = " + std::to_string(level) + " ");

    const sim::port::Completion inquiry = rig.execute(dataIn(cdb::inquiry(36), 36));
    ASSERT_EQ(inquiry.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(inquiry.data[0], 0);

    const sim::port::Completion read = rig.execute(dataIn(cdb::read10(33, 128), 65536));
    ASSERT_EQ(read.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(read.data, rig.diskBytes(0, 33, 128));
    EXPECT_GE(rig.target(0).stats().reselections, 16u);

    const Bytes data = pattern(32768, 99);
    ASSERT_EQ(rig.execute(dataOut(cdb::write10(300, 64), data)).srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig.diskBytes(0, 300, 64), data);
    EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();
}

INSTANTIATE_TEST_SUITE_P(BoardKinds, ImageTest, ::testing::Values(1u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return "Kind" + std::to_string(info.param); });

}  // namespace
}  // namespace v520xtest
