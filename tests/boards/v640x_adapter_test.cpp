// The adapter model driven through its ports and host memory directly, as a board tester
// would: the command channel, guest errors, and the mailbox round trip with its interrupt.
#include "sim/boards/v640x/v640x_adapter.h"
#include "sim/machine/machine.h"
#include "sim/scsi/devices/direct_access_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_recorder.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>

namespace boards_test {
namespace {

using sim::boards::V640xAdapter;
using sim::boards::V640xConfig;
using testsupport::TempDir;

using sim::boards::V640xIncomingFill;

class V640xAdapterModel : public ::testing::Test {
protected:
    explicit V640xAdapterModel(V640xIncomingFill fill = V640xIncomingFill::InTurn)
        : board(machine, [fill] {
              V640xConfig c;
              c.basePort = 0x230;
              c.slot = 6;
              c.interruptLevel = 14;
              c.dmaChannel = 6;
              c.scsiId = 5;
              c.incomingFill = fill;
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
        wait(board.config().commandByteTime);
    }

    void initializeMailboxes(std::uint32_t mbo0)
    {
        command(0x42);
        wait(board.config().mailboxSetupTime);
        command(4);
        for (int i = 0; i < 4; ++i) command(static_cast<std::uint8_t>(mbo0 >> (8 * i)));
        out(0, 0x20);  // its command-complete interrupt
    }

    void TearDown() override { EXPECT_EQ(board.guestErrors(), expectedGuestErrors); }

    std::uint64_t expectedGuestErrors = 0;
    TempDir dir;
    sim::Machine machine;
    V640xAdapter board;
    std::unique_ptr<sim::scsi::DirectAccessDisk> disk;
};

TEST_F(V640xAdapterModel, TheSlotRegistersNameTheBoard)
{
    EXPECT_EQ(machine.io().read(0x6C80, 1), 0x59u);
    EXPECT_EQ(machine.io().read(0x6C81, 1), 0xEBu);
    EXPECT_EQ(machine.io().read(0x6C82, 1), 0x39u);
    EXPECT_EQ(machine.io().read(0x6C9F, 1) & 0x07, 4u);  // 0x230
}

TEST_F(V640xAdapterModel, TheCommandChannelHandsOutTheConfigurationAndCompletes)
{
    EXPECT_EQ(in(0), 0x30) << "ready, waiting for its mailboxes";
    out(1, 0x0B);
    EXPECT_EQ(in(0) & 0x08, 0x08) << "busy digesting the byte";
    out(1, 0x0B);  // written while busy: lost
    EXPECT_EQ(board.guestErrors(), 1u);
    wait(10 * sim::kMicrosecond);
    std::array<std::uint8_t, 3> reply{};
    for (auto& byte : reply) {
        ASSERT_EQ(in(0) & 0x04, 0x04);
        byte = in(1);
    }
    EXPECT_EQ(reply, (std::array<std::uint8_t, 3>{0x40, 0x20, 5}));
    EXPECT_EQ(in(0) & 0x04, 0);
    EXPECT_EQ(in(2), 0x84);
    EXPECT_TRUE(line());
    out(0, 0x20);
    EXPECT_EQ(in(2), 0);
    EXPECT_FALSE(line());

    command(0x77);  // unknown
    EXPECT_EQ(in(0) & 0x01, 0x01);
    EXPECT_EQ(in(2), 0x84);
    expectedGuestErrors = 2;
}

TEST_F(V640xAdapterModel, ASoftResetRunsItsSelfTestAndForgetsTheMailboxes)
{
    std::uint8_t* area = machine.physical().allocate(44, sim::Placement::Contiguous);
    initializeMailboxes(*machine.physical().physicalOf(area) + 4);
    EXPECT_TRUE(board.mailboxesInitialized());
    EXPECT_EQ(in(0), 0x10) << "RESET_OK clears once the mailboxes are set up";
    out(0, 0x40);
    EXPECT_EQ(in(0), 0x80);
    wait(board.config().softResetTime);
    EXPECT_EQ(in(0), 0x30);
    EXPECT_FALSE(board.mailboxesInitialized());
}

// Each mistake is traced with the access it objects to: where it went, what was written (or
// what the board answered) and how wide it was.
TEST_F(V640xAdapterModel, AGuestErrorNamesTheAccessItObjectsTo)
{
    struct Mistake {
        const char* what;
        bool write;
        std::uint32_t address;
        std::uint32_t value;  // written; for a read, what the error reports the board answered
        unsigned width;
    };
    const Mistake mistakes[] = {
        {"undefined control bits", true, 0x230, 0x01, 1},
        {"a status read two bytes wide", false, 0x230, 0x00, 2},
        {"a reply read with none waiting", false, 0x231, 0x00, 1},
        {"the read-only interrupt flags", true, 0x232, 0x01, 1},
        {"the unused port, written", true, 0x233, 0x5A, 1},
        {"the unused port, read", false, 0x233, 0xFF, 1},
        {"an undefined slot register, written", true, 0x6C85, 0x12, 1},
        {"an undefined slot register, read", false, 0x6C85, 0xFF, 1},
    };
    testsupport::TraceRecorder errors{sim::TraceKind::GuestError};
    machine.trace().addSink(errors);
    for (const Mistake& m : mistakes) {
        const std::size_t before = errors.events.size();
        if (m.write) {
            machine.io().write(m.address, m.width, m.value);
        } else {
            machine.io().read(m.address, m.width);
        }
        ASSERT_EQ(errors.events.size(), before + 1) << m.what;
        const sim::TraceEvent& error = errors.events.back();
        EXPECT_EQ(error.address, m.address) << m.what;
        EXPECT_EQ(error.value, m.value) << m.what;
        EXPECT_EQ(error.width, m.width) << m.what;
    }
    machine.trace().removeSink(errors);
    expectedGuestErrors = std::size(mistakes);
}

// A mailbox area and TEST UNIT READY CCBs in host memory, handed out through the outgoing
// entries as the driver does: address bytes, then the code.
class MailboxRoundTrip : public V640xAdapterModel {
protected:
    explicit MailboxRoundTrip(V640xIncomingFill fill = V640xIncomingFill::InTurn) : V640xAdapterModel(fill)
    {
        area = machine.physical().allocate(44, sim::Placement::Contiguous);
        initializeMailboxes(*machine.physical().physicalOf(area) + 4);
    }

    std::uint8_t* newCcb(std::uint8_t target)
    {
        std::uint8_t* ccb = machine.physical().allocate(64, sim::Placement::Contiguous);
        const std::uint8_t header[33] = {0, static_cast<std::uint8_t>(target << 5), 6, 1};
        std::copy(std::begin(header), std::end(header), ccb);
        return ccb;
    }

    // MBO_START (1) or MBO_ABORT (2), written last.
    void handOut(int entry, const std::uint8_t* ccb, std::uint8_t code = 1)
    {
        const std::uint32_t physical = *machine.physical().physicalOf(ccb);
        std::uint8_t* mbo = area + 4 + 5 * entry;
        for (int b = 0; b < 4; ++b) mbo[1 + b] = static_cast<std::uint8_t>(physical >> (8 * b));
        mbo[0] = code;
    }

    std::uint8_t& incomingCode(int entry) { return area[24 + 5 * entry]; }
    std::uint32_t incomingAddress(int entry)
    {
        std::uint32_t posted = 0;
        for (int b = 0; b < 4; ++b) posted |= std::uint32_t{area[25 + 5 * entry + b]} << (8 * b);
        return posted;
    }
    std::uint32_t physicalOf(const std::uint8_t* host) { return *machine.physical().physicalOf(host); }

    std::uint8_t* area = nullptr;
};

TEST_F(MailboxRoundTrip, OutgoingEntriesAreReadOnlyAtTheStartCommand)
{
    std::uint8_t* ccb = newCcb(1);
    handOut(0, ccb);
    wait(10 * sim::kMillisecond);
    EXPECT_EQ(area[4], 1) << "an entry with its code set waits for the start command";
    EXPECT_FALSE(line());
    command(0x02);
    wait(sim::kMillisecond);
    EXPECT_EQ(area[4], 0);
    EXPECT_EQ(incomingCode(0), 1);
    EXPECT_EQ(board.guestErrors(), 0u);
}

TEST_F(MailboxRoundTrip, SeveralCompletionsFillTheEntriesInTurnUnderOneInterrupt)
{
    // The disk's CCB completes at once, the empty target's after its selection time-out.
    std::uint8_t* disk = newCcb(1);
    std::uint8_t* empty = newCcb(3);
    handOut(0, disk);
    handOut(1, empty);
    command(0x02);
    wait(300 * sim::kMillisecond);
    ASSERT_TRUE(line());
    EXPECT_EQ(in(2), 0x81) << "one cause for both";
    EXPECT_EQ(incomingCode(0), 1);
    EXPECT_EQ(incomingAddress(0), physicalOf(disk));
    EXPECT_EQ(incomingCode(1), 4) << "MBI_ERROR in the next entry, with the interrupt still up";
    EXPECT_EQ(incomingAddress(1), physicalOf(empty));
    EXPECT_EQ(empty[17], 0x11);
}

TEST_F(MailboxRoundTrip, AnEntryStillFullAfterTheAcknowledgeIsSignalledAgain)
{
    std::uint8_t* first = newCcb(1);
    std::uint8_t* second = newCcb(1);
    handOut(0, first);
    handOut(1, second);
    command(0x02);
    wait(10 * sim::kMillisecond);
    ASSERT_EQ(incomingCode(0), 1);
    ASSERT_EQ(incomingCode(1), 1);

    // The host takes one entry per interrupt; the line comes back while one is full.
    out(0, 0x20);
    EXPECT_FALSE(line()) << "the acknowledge drops the line";
    incomingCode(0) = 0;
    wait(board.config().resignalTime - sim::kMicrosecond);
    EXPECT_FALSE(line()) << "not before the firmware looks again";
    wait(2 * sim::kMicrosecond);
    ASSERT_TRUE(line());
    EXPECT_EQ(in(2), 0x81);
    out(0, 0x20);
    incomingCode(1) = 0;
    wait(10 * sim::kMillisecond);
    EXPECT_FALSE(line()) << "nothing left to signal";
    EXPECT_EQ(in(2), 0x00);
}

TEST_F(MailboxRoundTrip, ABusResetSeenUnderAMailboxInterruptIsSignalledAloneAfterIt)
{
    std::uint8_t* done = newCcb(1);
    handOut(0, done);
    command(0x02);
    wait(sim::kMillisecond);
    ASSERT_EQ(in(2), 0x81);
    board.scsiResetAt(machine.clock().now() + sim::kMicrosecond);
    wait(sim::kMillisecond);
    EXPECT_EQ(in(2), 0x81) << "the reset waits behind the cause that is up";

    out(0, 0x20);  // the entry is left full: the reset still comes first
    wait(board.config().resignalTime + sim::kMicrosecond);
    ASSERT_TRUE(line());
    EXPECT_EQ(in(2), 0x88);
    out(0, 0x20);
    wait(board.config().resignalTime + sim::kMicrosecond);
    EXPECT_EQ(in(2), 0x81) << "then the entry still full";
}

// Where a completion goes when Mbi[0], Mbi[1] and Mbi[3] are still full and Mbi[2] is free,
// with the firmware's turn at Mbi[0].
struct FillCase {
    const char* name;
    V640xIncomingFill fill;
    bool waitsForMbi0;
};

class IncomingFillOrder : public MailboxRoundTrip, public ::testing::WithParamInterface<FillCase> {
protected:
    IncomingFillOrder() : MailboxRoundTrip(GetParam().fill) {}
};

TEST_P(IncomingFillOrder, DecidesWhichEntryACompletionTakes)
{
    std::array<std::uint8_t*, 5> ccbs{};
    for (int i = 0; i < 4; ++i) {
        ccbs[i] = newCcb(1);
        handOut(i, ccbs[i]);
        command(0x02);
        wait(sim::kMillisecond);
    }
    // Both orders fill an empty set of entries from Mbi[0] on.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(incomingCode(i), 1) << i;
        EXPECT_EQ(incomingAddress(i), physicalOf(ccbs[i])) << i;
    }
    out(0, 0x20);
    incomingCode(2) = 0;  // the host takes entry 2 only
    ccbs[4] = newCcb(1);
    handOut(0, ccbs[4]);
    command(0x02);
    wait(5 * sim::kMillisecond);
    if (GetParam().waitsForMbi0) {
        EXPECT_EQ(incomingCode(2), 0) << "entry 0 is next, and still full";
        EXPECT_EQ(incomingAddress(0), physicalOf(ccbs[0]));
        incomingCode(0) = 0;
        wait(board.config().incomingPollTime);
        EXPECT_EQ(incomingCode(0), 1);
        EXPECT_EQ(incomingAddress(0), physicalOf(ccbs[4]));
    } else {
        EXPECT_EQ(incomingCode(2), 1);
        EXPECT_EQ(incomingAddress(2), physicalOf(ccbs[4]));
    }
    EXPECT_TRUE(line());
}

INSTANTIATE_TEST_SUITE_P(Orders, IncomingFillOrder,
                         ::testing::Values(FillCase{"in_turn", V640xIncomingFill::InTurn, true},
                                           FillCase{"first_free", V640xIncomingFill::FirstFree, false}),
                         [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

// A command that has left the bus is still the board's until its statuses and its entry are
// written. An abort handled in that moment must be answered behind the completion: answered
// first, it tells the host the CCB is no longer held, and the status write that follows lands
// in an SRB extension the host has already given up.
TEST_F(MailboxRoundTrip, AnAbortWhileACommandFinishesIsAnsweredBehindItsCompletion)
{
    testsupport::TraceRecorder events{sim::TraceKind::Device};
    machine.trace().addSink(events);
    auto indexOf = [&](const char* name, std::uint64_t address, std::uint64_t value) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < events.events.size(); ++i) {
            const sim::TraceEvent& e = events.events[i];
            if (e.name == name && e.address == address && e.value == value) return i;
        }
        return std::nullopt;
    };
    auto timeOf = [&](const char* name, std::uint64_t address, std::uint64_t value) -> std::optional<sim::SimTime> {
        if (auto i = indexOf(name, address, value)) return events.events[*i].time;
        return std::nullopt;
    };
    auto commandEnd = [&](std::size_t after) -> std::optional<sim::SimTime> {
        for (std::size_t i = after; i < events.events.size(); ++i) {
            if (events.events[i].name == "command-complete") return events.events[i].time;
        }
        return std::nullopt;
    };
    auto clearIncoming = [&] {
        for (int i = 0; i < 4; ++i) incomingCode(i) = 0;
        out(0, 0x20);
    };

    // The board's own pace, measured: a TEST UNIT READY from its start command to its end on
    // the bus, and an abort from its start command to its answer.
    std::uint8_t* measured = newCcb(1);
    handOut(0, measured);
    const sim::SimTime measureStart = machine.clock().now();
    command(0x02);
    wait(sim::kMillisecond);
    const std::optional<sim::SimTime> measuredEnd = commandEnd(0);
    ASSERT_TRUE(measuredEnd);
    const sim::SimTime commandTime = *measuredEnd - measureStart;
    clearIncoming();

    std::uint8_t* never = newCcb(1);
    handOut(1, never, 2);
    const sim::SimTime abortStart = machine.clock().now();
    command(0x02);
    wait(sim::kMillisecond);
    const std::optional<sim::SimTime> neverAnswered = timeOf("mailbox-posted", physicalOf(never), 3);
    ASSERT_TRUE(neverAnswered) << "a CCB the board never had is answered MBI_NOT_FOUND";
    const sim::SimTime abortTime = *neverAnswered - abortStart;
    ASSERT_LT(abortTime, commandTime);
    clearIncoming();

    // The abort arrives halfway through the completion's write-back.
    std::uint8_t* ccb = newCcb(1);
    ccb[17] = ccb[18] = 0xEE;  // so that the status write shows
    const std::size_t seen = events.events.size();
    handOut(2, ccb);
    const sim::SimTime start = machine.clock().now();
    command(0x02);
    wait(start + commandTime - abortTime + board.config().postTime / 2 - machine.clock().now());
    handOut(3, ccb, 2);
    command(0x02);
    wait(sim::kMillisecond);

    const std::optional<sim::SimTime> ended = commandEnd(seen);
    const std::optional<sim::SimTime> abortTaken = timeOf("mailbox-taken", physicalOf(ccb), 2);
    const std::optional<std::size_t> completion = indexOf("mailbox-posted", physicalOf(ccb), 1);
    const std::optional<std::size_t> answer = indexOf("mailbox-posted", physicalOf(ccb), 3);
    ASSERT_TRUE(ended && abortTaken && completion && answer);
    const sim::SimTime abortHandled = *abortTaken + board.config().ccbSetupTime;
    ASSERT_LT(*ended, abortHandled) << "the abort is handled after the bus has been let go";
    ASSERT_LT(abortHandled, *ended + board.config().postTime) << "and before the completion is written";
    EXPECT_LT(*completion, *answer) << "MBI_NOT_FOUND must follow the completion";
    EXPECT_EQ(ccb[17], 0) << "the statuses reach the CCB with its completion";
    EXPECT_EQ(ccb[18], 0);
    machine.trace().removeSink(events);
}

TEST_F(MailboxRoundTrip, AResetLeavesPostedEntriesInHostMemoryAndSignalsNothing)
{
    std::uint8_t* ccb = newCcb(1);
    handOut(0, ccb);
    command(0x02);
    wait(sim::kMillisecond);
    ASSERT_EQ(incomingCode(0), 1);
    out(0, 0x40);
    EXPECT_FALSE(line()) << "the reset drops the pending interrupt";
    wait(board.config().softResetTime + sim::kMillisecond);
    EXPECT_EQ(incomingCode(0), 1) << "host memory is the host's to clear";
    EXPECT_FALSE(board.mailboxesInitialized());
    EXPECT_FALSE(line());
}

}  // namespace
}  // namespace boards_test
