// The shipped image, loaded by the PE loader, against the same boards and disks as the host
// build: discovery, the byte path, the block path (8-bit and 16-bit moves, the latter as plain
// accesses to the window) and a read that disconnects every 4 KB; the block moves' patched
// sites over two loads of the image at one address.
#include "rig.h"

#include "sim/machine/trap/window_trap.h"
#include "sim/nt/loaded_image.h"
#include "sim/port/image_routines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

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
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "Kind" + std::to_string(info.param);
                         });

// The 16-bit block moves of board kind 3 are plain accesses at two instruction sites (one
// per direction): each faults once per loaded image and is patched, later blocks enter
// through the patch. An image loaded again at the same address starts from its own bytes.
TEST(ImagePatchedSites, EachMoveSiteFaultsOncePerLoadAndGoesWithTheImage)
{
    sim::WindowTrap& trap = sim::WindowTrap::instance();
    const std::size_t sitesBefore = trap.patchedSites();
    std::optional<std::uintptr_t> base;
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        {
            sim::nt::LoadedImage image(std::filesystem::path(VOK520X_IMAGE), sim::port::imageRoutines(), base);
            if (base) {
                ASSERT_EQ(image.base(), *base);
            }
            base = image.base();
            Rig rig;
            rig.addBoard(boardOfKind(3));
            rig.addDisk(0);
            ASSERT_EQ(rig.load(image.entryPoint()), static_cast<ULONG>(STATUS_SUCCESS));
            rig.inquire(0);
            const std::uint64_t faults = trap.faults(), entries = trap.patchedEntries();

            const sim::port::Completion read = rig.execute(dataIn(cdb::read10(8, 64), 32768));
            ASSERT_EQ(read.srbStatus, SRB_STATUS_SUCCESS);
            EXPECT_EQ(read.data, rig.diskBytes(0, 8, 64));
            const Bytes data = pattern(32768, 7 + load);
            ASSERT_EQ(rig.execute(dataOut(cdb::write10(200, 64), data)).srbStatus, SRB_STATUS_SUCCESS);
            EXPECT_EQ(rig.diskBytes(0, 200, 64), data);
            EXPECT_TRUE(rig.port().violations().empty()) << rig.violationsText();

            const std::uint64_t blocks = 2 * 32768 / 128;
            EXPECT_EQ(trap.faults() - faults, 2u) << "one fault per direction";
            EXPECT_EQ(trap.patchedEntries() - entries, blocks - 2);
            EXPECT_EQ(trap.patchedSites() - sitesBefore, 2u);
        }
        EXPECT_EQ(trap.patchedSites(), sitesBefore) << "the image's patches go with it";
    }
}

}  // namespace
}  // namespace v520xtest
