// The Rel-402x model on its own, driven through its registers and the clock as a driver
// would, without the driver: the reset, the start handshake, the incoming-mailbox queue and
// the guest mistakes it reports.
#include "sim/boards/v7160/rel402x_adapter.h"
#include "sim/boards/v7160/rel402x_registers.h"
#include "sim/machine/machine.h"
#include "sim/scsi/devices/direct_access_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace boards_test {
namespace {

namespace reg = sim::boards::rel402x;

constexpr std::uint32_t kSlot = 0x2000;
constexpr std::uint32_t kPort = 0x330;
constexpr std::uint32_t kMailbox = kSlot + reg::kMailboxBlock;

// One board in kSlot with the default jumpers (port 0x330, IRQ 15, SCSI id 7) and disks at
// targets 1 and 2.
class Rel402xAdapterModel : public testing::Test {
protected:
    Rel402xAdapterModel() : board(machine, config())
    {
        machine.trace().addSink(trace);
        for (std::uint8_t target : {1, 2}) {
            disks.push_back(std::make_unique<sim::scsi::DirectAccessDisk>(
                dir.path() / ("disk-" + std::to_string(target) + ".img"), 2048));
            board.attach(target, 0, *disks.back());
        }
    }
    ~Rel402xAdapterModel() override
    {
        EXPECT_EQ(machine.trace().guestErrors(), expectedGuestErrors);
        machine.trace().removeSink(trace);
    }
    static sim::boards::Rel402xConfig config()
    {
        sim::boards::Rel402xConfig c;
        c.name = "adapter0";
        c.slotBase = kSlot;
        return c;
    }
    std::uint32_t in(std::uint32_t address, unsigned width = 1) { return machine.io().read(address, width); }
    void out(std::uint32_t address, std::uint32_t value, unsigned width = 1)
    {
        machine.io().write(address, width, value);
    }
    void runUntil(sim::SimTime at)
    {
        while (machine.clock().hasEvents() && machine.clock().nextEventTime() <= at) {
            machine.clock().runNextEvent();
        }
        machine.clock().advance(std::max<sim::SimTime>(0, at - machine.clock().now()));
    }
    // A TEST UNIT READY CCB for `target` in bus-master memory; returns its physical address.
    std::uint32_t testUnitReadyCcb(std::uint8_t target)
    {
        std::uint8_t* ccb = machine.physical().allocate(180, sim::Placement::Contiguous);
        ccb[reg::ccb::OperationCode] = reg::ccb::CCB_OPERATION_NO_DATA;
        ccb[reg::ccb::TargetLunDirection] = static_cast<std::uint8_t>(target << 5);
        ccb[reg::ccb::CdbLength] = 6;
        ccb[reg::ccb::TargetStatus] = 0xFF;
        return *machine.physical().physicalOf(ccb);
    }
    void start(std::uint32_t ccb)
    {
        out(kMailbox + reg::MBO_ADDRESS, ccb, 4);
        out(kMailbox + reg::MBO_STATUS, reg::MBO_START);
        out(kPort + reg::COMMAND, reg::COMMAND_START);
    }
    std::uint64_t guestErrors() const
    {
        return static_cast<std::uint64_t>(std::count_if(trace.events.begin(), trace.events.end(), [](const auto& e) {
            return e.kind == sim::TraceKind::GuestError;
        }));
    }
    sim::TraceEvent lastGuestError() const
    {
        for (auto it = trace.events.rbegin(); it != trace.events.rend(); ++it) {
            if (it->kind == sim::TraceKind::GuestError) return *it;
        }
        ADD_FAILURE() << "no guest error traced";
        return {};
    }

    testsupport::TempDir dir;
    sim::Machine machine;
    testsupport::TraceRecorder trace;
    sim::boards::Rel402xAdapter board;
    std::vector<std::unique_ptr<sim::scsi::DirectAccessDisk>> disks;
    std::uint64_t expectedGuestErrors = 0;
};

TEST_F(Rel402xAdapterModel, SoftResetTakesItsTimeThenReportsReadyAndResetOk)
{
    EXPECT_EQ(in(kSlot + 0xCD6), 0x55u);
    EXPECT_EQ(in(kSlot + 0xCD7), 0x96u);
    EXPECT_EQ(in(kPort), 0x30u);  // power-on counts as a reset
    out(kPort, reg::CONTROL_SOFT_RESET);
    const sim::SimTime resetAt = machine.clock().now();
    EXPECT_EQ(in(kPort), 0x00u);
    runUntil(resetAt + sim::boards::Rel402xAdapter::kSoftResetTime - sim::kMicrosecond);
    EXPECT_EQ(in(kPort), 0x00u);
    runUntil(resetAt + sim::boards::Rel402xAdapter::kSoftResetTime);
    EXPECT_EQ(in(kPort), 0x30u);
}

TEST_F(Rel402xAdapterModel, StartIsDigestedThenTheMailboxTaken)
{
    const std::uint32_t ccb = testUnitReadyCcb(1);
    start(ccb);
    EXPECT_EQ(in(kPort), 0x18u);  // busy; the command byte also ended the reset report
    EXPECT_EQ(in(kMailbox + reg::MBO_STATUS), reg::MBO_START);
    runUntil(machine.clock().now() + sim::boards::Rel402xAdapter::kCommandDigestTime);
    EXPECT_EQ(in(kPort), 0x10u);
    EXPECT_EQ(in(kMailbox + reg::MBO_STATUS), reg::MBO_FREE);
    EXPECT_EQ(board.counters().startsTaken, 1u);
}

TEST_F(Rel402xAdapterModel, SecondCompletionWaitsUntilTheMailboxIsFreed)
{
    const unsigned irq = board.interruptLevel();
    const std::uint32_t first = testUnitReadyCcb(1);
    const std::uint32_t second = testUnitReadyCcb(2);
    start(first);
    runUntil(machine.clock().now() + 10 * sim::kMicrosecond);
    start(second);
    runUntil(machine.clock().now() + 50 * sim::kMillisecond);

    machine.interrupts().takeEdges(irq);
    EXPECT_EQ(in(kPort + reg::INTERRUPT_FLAGS), reg::INTERRUPT_MBI_FULL);
    const std::uint32_t posted = in(kMailbox + reg::MBI_ADDRESS, 4);
    EXPECT_TRUE(posted == first || posted == second);
    EXPECT_EQ(board.completionsQueued(), 1u);

    out(kPort, reg::CONTROL_ACK_INTERRUPT);
    EXPECT_FALSE(machine.interrupts().asserted(irq));
    runUntil(machine.clock().now() + 1 * sim::kMillisecond);
    EXPECT_EQ(in(kMailbox + reg::MBI_ADDRESS, 4), posted);  // held while the mailbox is full

    out(kMailbox + reg::MBI_STATUS, reg::MBI_FREE);
    runUntil(machine.clock().now() + sim::boards::Rel402xAdapter::kPostTime);
    EXPECT_EQ(in(kMailbox + reg::MBI_ADDRESS, 4), posted == first ? second : first);
    EXPECT_EQ(machine.interrupts().takeEdges(irq), 1u);
}

TEST_F(Rel402xAdapterModel, GuestMistakesAreTracedAndChangeNothing)
{
    struct Access {
        std::uint32_t address;
        std::uint32_t value;
        unsigned width;
    };
    // What the guest error names: the write itself unless `reported` says otherwise.
    struct Mistake {
        Access write;
        std::optional<Access> reported;
    };
    const Mistake mistakes[] = {
        {{kSlot + 0xCD6, 0x00, 1}, {}},  // HID0 is read-only
        {{kSlot + 0xC85, 0x01, 1}, {}},  // JUMPER_1 is read-only
        {{kPort + reg::INTERRUPT_FLAGS, 0x01, 1}, {}},  // INTERRUPT_FLAGS is read-only
        {{kPort + reg::COMMAND, 0x42, 1}, {}},  // no such adapter command
        {{kMailbox + reg::MBI_STATUS, reg::MBI_ERROR, 1}, {}},  // only MBI_FREE is the driver's to write
        // An empty outgoing mailbox: the firmware names the MBO_STATUS it found free.
        {{kPort + reg::COMMAND, reg::COMMAND_START, 1}, Access{kMailbox + reg::MBO_STATUS, reg::MBO_FREE, 1}},
        // The 32-bit address registers take whole 32-bit writes only: a part of an address
        // could be taken half-written.
        {{kMailbox + reg::MBO_ADDRESS, 0x78, 1}, {}},
        {{kMailbox + reg::MBO_ADDRESS + 2, 0x12, 1}, {}},
        {{kMailbox + reg::MBO_ADDRESS, 0x5678, 2}, {}},
        {{kMailbox + reg::MBI_ADDRESS + 1, 0x123456, 4}, {}},
        {{kMailbox + reg::MBO_STATUS, reg::MBO_START, 2}, {}},  // reaches the unused byte after it
    };
    std::uint64_t expected = 0;
    for (const Mistake& m : mistakes) {
        out(m.write.address, m.write.value, m.write.width);
        runUntil(machine.clock().now() + 10 * sim::kMicrosecond);
        ASSERT_EQ(guestErrors(), ++expected) << "write of " << m.write.value << " to " << std::hex << m.write.address;
        const Access reported = m.reported.value_or(m.write);
        const sim::TraceEvent error = lastGuestError();
        EXPECT_EQ(error.address, reported.address) << std::hex << m.write.address;
        EXPECT_EQ(error.value, reported.value) << std::hex << m.write.address;
        EXPECT_EQ(error.width, reported.width) << std::hex << m.write.address;
    }
    EXPECT_EQ(in(kSlot + 0xCD6), 0x55u);
    EXPECT_EQ(in(kSlot + 0xC85), 0x03u);
    EXPECT_EQ(in(kMailbox + reg::MBI_STATUS), 0u);
    const sim::boards::Rel402xRegisters registers = board.registers();
    EXPECT_EQ(registers.mboAddress, 0u);
    EXPECT_EQ(registers.mboStatus, 0u);
    EXPECT_EQ(registers.mbiAddress, 0u);
    EXPECT_EQ(guestErrors(), expected);

    // A byte read of a 32-bit register is a width it does not have, too.
    in(kMailbox + reg::MBI_ADDRESS);
    ASSERT_EQ(guestErrors(), expected + 1);
    EXPECT_EQ(lastGuestError().address, kMailbox + reg::MBI_ADDRESS);
    EXPECT_EQ(lastGuestError().width, 1u);
    ++expected;
    EXPECT_EQ(board.counters().guestErrors, expected);
    expectedGuestErrors = expected;
}

TEST_F(Rel402xAdapterModel, SoftResetDropsACompletionPostedBeforeIt)
{
    // The firmware restarts from nothing: an entry the host has not taken, and one still
    // queued behind it, are gone, and no interrupt comes for either after the reset.
    const unsigned irq = board.interruptLevel();
    start(testUnitReadyCcb(1));
    runUntil(machine.clock().now() + 10 * sim::kMicrosecond);
    start(testUnitReadyCcb(2));
    runUntil(machine.clock().now() + 50 * sim::kMillisecond);
    ASSERT_EQ(in(kMailbox + reg::MBI_STATUS), reg::MBI_COMPLETED);
    ASSERT_EQ(board.completionsQueued(), 1u);
    machine.interrupts().takeEdges(irq);

    out(kPort, reg::CONTROL_SOFT_RESET);
    EXPECT_FALSE(machine.interrupts().asserted(irq));
    runUntil(machine.clock().now() + sim::boards::Rel402xAdapter::kSoftResetTime + 1 * sim::kMillisecond);
    EXPECT_EQ(in(kPort), 0x30u);
    EXPECT_EQ(in(kMailbox + reg::MBI_STATUS), reg::MBI_FREE);
    EXPECT_EQ(in(kMailbox + reg::MBO_STATUS), reg::MBO_FREE);
    EXPECT_EQ(in(kPort + reg::INTERRUPT_FLAGS), 0u);
    EXPECT_EQ(board.completionsQueued(), 0u);
    EXPECT_EQ(machine.interrupts().takeEdges(irq), 0u);
    EXPECT_EQ(guestErrors(), 0u);
}

}  // namespace
}  // namespace boards_test
