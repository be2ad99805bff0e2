// The adapter model driven through its ports and host memory directly, as a board tester
// would: the command channel, guest errors, and the mailbox round trip with its interrupt.
#include "v640x_fixture.h"

#include <array>

namespace v640x_test {
namespace {

// Sets up one board with fixed settings and one disk at target 1, LUN 0. The port base 0x230 and
// interrupt level 14 appear again in in(), out() and line(), so they must change together with the
// configuration.
class AdapterModel : public ::testing::Test {
protected:
    AdapterModel() : board(machine, [] {
                         V640xConfig c;
                         c.basePort = 0x230;
                         c.slot = 6;
                         c.interruptLevel = 14;
                         c.dmaChannel = 6;
                         c.scsiId = 5;
                         return c;
                     }())
    {
        disk = std::make_unique<sim::scsi::DirectAccessDisk>(dir.path() / "disk.img", 256);
        board.attach(1, 0, *disk);
    }

    std::uint8_t in(std::uint32_t offset) { return static_cast<std::uint8_t>(machine.io().read(0x230 + offset, 1)); }
    void out(std::uint32_t offset, std::uint8_t value) { machine.io().write(0x230 + offset, 1, value); }
    void wait(sim::SimTime t) { machine.stall(t); }
    bool line() { return machine.interrupts().asserted(14); }

    // A command byte, then time for the firmware to take it.
    void command(std::uint8_t byte)
    {
        out(1, byte);
        // A byte written while the firmware is still busy with the last one is lost and counted as
        // a guest error, so each byte gets its time.
        wait(board.config().commandByteTime);
    }

    void initializeMailboxes(std::uint32_t mbo0)
    {
        command(0x42);
        wait(board.config().mailboxSetupTime);
        command(4);
        // The address goes out lowest byte first: 0x00123456 is sent as 56, 34, 12, 00.
        for (int i = 0; i < 4; ++i) command(static_cast<std::uint8_t>(mbo0 >> (8 * i)));
        out(0, 0x20);  // its command-complete interrupt
    }

    TempDir dir;
    // Declared before the board, which is constructed from it and destroyed ahead of it.
    sim::Machine machine;
    V640xAdapter board;
    std::unique_ptr<sim::scsi::DirectAccessDisk> disk;
};

TEST_F(AdapterModel, TheSlotRegistersNameTheBoard)
{
    // The slot number is the top hex digit of these ports, so slot 6 answers from 0x6C80 on.
    EXPECT_EQ(machine.io().read(0x6C80, 1), 0x59u);
    EXPECT_EQ(machine.io().read(0x6C81, 1), 0xEBu);
    EXPECT_EQ(machine.io().read(0x6C82, 1), 0x39u);
    EXPECT_EQ(machine.io().read(0x6C9F, 1) & 0x07, 4u);  // 0x230
}

TEST_F(AdapterModel, TheCommandChannelHandsOutTheConfigurationAndCompletes)
{
    EXPECT_EQ(in(0), 0x30) << "ready, waiting for its mailboxes";
    out(1, 0x0B);
    EXPECT_EQ(in(0) & 0x08, 0x08) << "busy digesting the byte";
    out(1, 0x0B);  // written while busy: lost
    EXPECT_EQ(board.guestErrors(), 1u);
    wait(10 * sim::kMicrosecond);
    std::array<std::uint8_t, 3> reply{};
    for (auto& byte : reply) {
        // Bit 0x04 says that a reply byte is waiting. It is checked before each read and has to be
        // clear once all three are taken.
        ASSERT_EQ(in(0) & 0x04, 0x04);
        byte = in(1);
    }
    // The last byte is the scsiId given in the fixture.
    EXPECT_EQ(reply, (std::array<std::uint8_t, 3>{0x40, 0x20, 5}));
    EXPECT_EQ(in(0) & 0x04, 0);
    EXPECT_EQ(in(2), 0x84);
    EXPECT_TRUE(line());
    // The acknowledge clears the interrupt register and drops the line with it.
    out(0, 0x20);
    EXPECT_EQ(in(2), 0);
    EXPECT_FALSE(line());

    command(0x77);  // unknown
    EXPECT_EQ(in(0) & 0x01, 0x01);
    EXPECT_EQ(in(2), 0x84);
    // The count adds up over the test: the byte lost above and this unknown command.
    EXPECT_EQ(board.guestErrors(), 2u);
}

TEST_F(AdapterModel, ASoftResetRunsItsSelfTestAndForgetsTheMailboxes)
{
    std::uint8_t* area = machine.physical().allocate(44, sim::Placement::Contiguous);
    // The board gets a single physical address for the whole area, which is why it is allocated
    // contiguous. The mailboxes begin 4 bytes into it.
    initializeMailboxes(*machine.physical().physicalOf(area) + 4);
    EXPECT_TRUE(board.mailboxesInitialized());
    EXPECT_EQ(in(0), 0x10) << "RESET_OK clears once the mailboxes are set up";
    out(0, 0x40);
    // Read before any time passes, while the self-test is still running.
    EXPECT_EQ(in(0), 0x80);
    wait(board.config().softResetTime);
    EXPECT_EQ(in(0), 0x30);
    EXPECT_FALSE(board.mailboxesInitialized());
}

TEST_F(AdapterModel, CompletionsArePostedOneInterruptAtATime)
{
    // Entries are 5 bytes: a code, then the CCB's physical address, lowest byte first. Outgoing
    // entries start at byte 4, so the first two are at 4 and 9; the incoming ones used here are at
    // 24 and 29.
    std::uint8_t* area = machine.physical().allocate(44, sim::Placement::Contiguous);
    const std::uint32_t mbo0 = *machine.physical().physicalOf(area) + 4;
    initializeMailboxes(mbo0);

    // Two TEST UNIT READY CCBs: one for the disk, one for an empty target.
    std::array<std::uint8_t*, 2> ccbs{};
    for (int i = 0; i < 2; ++i) {
        ccbs[i] = machine.physical().allocate(64, sim::Placement::Contiguous);
        // The target sits in the top three bits: 1 gives 0x20 for the disk, 3 gives 0x60 for the
        // empty target. The bytes not listed are zero, and a CDB of zeros is TEST UNIT READY.
        const std::uint8_t header[33] = {0, static_cast<std::uint8_t>((i == 0 ? 1 : 3) << 5), 6, 1};
        std::copy(std::begin(header), std::end(header), ccbs[i]);
        const std::uint32_t physical = *machine.physical().physicalOf(ccbs[i]);
        std::uint8_t* entry = area + 4 + 5 * i;
        for (int b = 0; b < 4; ++b) entry[1 + b] = static_cast<std::uint8_t>(physical >> (8 * b));
        entry[0] = 1;  // MBO_START, written last
    }
    command(0x02);
    wait(sim::kMillisecond);
    EXPECT_EQ(area[4], 0) << "outgoing entries taken";
    EXPECT_EQ(area[9], 0);
    ASSERT_TRUE(line());
    EXPECT_EQ(in(2), 0x81);
    EXPECT_EQ(area[24], 1) << "the disk's CCB, completed";
    EXPECT_EQ(ccbs[0][17], 0);

    // The selection time-out ends meanwhile, but waits for the acknowledge.
    wait(300 * sim::kMillisecond);
    EXPECT_EQ(area[29], 0);
    // The host frees the entry it has read before it acknowledges, and only then may the next
    // completion be posted.
    area[24] = 0;
    out(0, 0x20);
    EXPECT_FALSE(line());
    wait(sim::kMillisecond);
    ASSERT_TRUE(line());
    EXPECT_EQ(area[29], 4) << "MBI_ERROR in the next entry";
    // Byte 17 of the CCB tells how the request went at the adapter: 0 for the disk above, 0x11 for
    // the target that did not answer selection.
    EXPECT_EQ(ccbs[1][17], 0x11);
    // Puts the address back together to show that the entry names the second CCB and not the
    // first.
    std::uint32_t posted = 0;
    for (int b = 0; b < 4; ++b) posted |= std::uint32_t{area[30 + b]} << (8 * b);
    EXPECT_EQ(posted, *machine.physical().physicalOf(ccbs[1]));
}

}  // namespace
}  // namespace v640x_test
