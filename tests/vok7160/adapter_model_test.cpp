// The Rel-402x model on its own, driven through its registers and the clock as a driver
// would, without the driver: the reset, the start handshake, the incoming-mailbox queue and
// the guest mistakes it reports.
#include "rig.h"

#include "sim/boards/v7160/rel402x_registers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vok7160::test {
namespace {

namespace reg = sim::boards::rel402x;

constexpr std::uint32_t kSlot = 0x2000;
constexpr std::uint32_t kPort = 0x330;
constexpr std::uint32_t kMailbox = kSlot + reg::kMailboxBlock;

class AdapterModel : public testing::Test {
protected:
    AdapterModel() : rig({Rig::board(kSlot)})
    {
        rig.addDisk(0, 1, 0);
        rig.addDisk(0, 2, 0);
    }
    std::uint32_t in(std::uint32_t address, unsigned width = 1) { return rig.machine.io().read(address, width); }
    void out(std::uint32_t address, std::uint32_t value, unsigned width = 1)
    {
        rig.machine.io().write(address, width, value);
    }
    void runUntil(sim::SimTime at)
    {
        while (rig.machine.clock().hasEvents() && rig.machine.clock().nextEventTime() <= at) {
            rig.machine.clock().runNextEvent();
        }
        rig.machine.clock().advance(std::max<sim::SimTime>(0, at - rig.machine.clock().now()));
    }
    // A TEST UNIT READY CCB for `target` in bus-master memory; returns its physical address.
    std::uint32_t testUnitReadyCcb(std::uint8_t target)
    {
        std::uint8_t* ccb = rig.machine.physical().allocate(180, sim::Placement::Contiguous);
        ccb[reg::ccb::OperationCode] = reg::ccb::kOperationNoData;
        ccb[reg::ccb::TargetLunDirection] = static_cast<std::uint8_t>(target << 5);
        ccb[reg::ccb::CdbLength] = 6;
        ccb[reg::ccb::TargetStatus] = 0xFF;
        return *rig.machine.physical().physicalOf(ccb);
    }
    void start(std::uint32_t ccb)
    {
        out(kMailbox + reg::MBO_ADDRESS, ccb, 4);
        out(kMailbox + reg::MBO_STATUS, reg::MBO_START);
        out(kPort + reg::COMMAND, reg::COMMAND_START);
    }
    std::uint64_t guestErrors() const
    {
        return static_cast<std::uint64_t>(std::count_if(rig.trace.events.begin(), rig.trace.events.end(), [](const auto& e) {
            return e.kind == sim::TraceKind::GuestError;
        }));
    }
    Rig rig;
};

TEST_F(AdapterModel, SoftResetTakesItsTimeThenReportsReadyAndResetOk)
{
    EXPECT_EQ(in(kSlot + 0xCD6), 0x55u);
    EXPECT_EQ(in(kSlot + 0xCD7), 0x96u);
    EXPECT_EQ(in(kPort), 0x30u);  // power-on counts as a reset
    out(kPort, reg::CONTROL_SOFT_RESET);
    const sim::SimTime resetAt = rig.machine.clock().now();
    EXPECT_EQ(in(kPort), 0x00u);
    runUntil(resetAt + sim::boards::Rel402xAdapter::kSoftResetTime - sim::kMicrosecond);
    EXPECT_EQ(in(kPort), 0x00u);
    runUntil(resetAt + sim::boards::Rel402xAdapter::kSoftResetTime);
    EXPECT_EQ(in(kPort), 0x30u);
}

TEST_F(AdapterModel, StartIsDigestedThenTheMailboxTaken)
{
    const std::uint32_t ccb = testUnitReadyCcb(1);
    start(ccb);
    EXPECT_EQ(in(kPort), 0x18u);  // busy; the command byte also ended the reset report
    EXPECT_EQ(in(kMailbox + reg::MBO_STATUS), reg::MBO_START);
    runUntil(rig.machine.clock().now() + sim::boards::Rel402xAdapter::kCommandDigestTime);
    EXPECT_EQ(in(kPort), 0x10u);
    EXPECT_EQ(in(kMailbox + reg::MBO_STATUS), reg::MBO_FREE);
    EXPECT_EQ(rig.boards[0]->counters().startsTaken, 1u);
}

TEST_F(AdapterModel, SecondCompletionWaitsUntilTheMailboxIsFreed)
{
    const unsigned irq = rig.boards[0]->interruptLevel();
    const std::uint32_t first = testUnitReadyCcb(1);
    const std::uint32_t second = testUnitReadyCcb(2);
    start(first);
    runUntil(rig.machine.clock().now() + 10 * sim::kMicrosecond);
    start(second);
    runUntil(rig.machine.clock().now() + 50 * sim::kMillisecond);

    rig.machine.interrupts().takeEdges(irq);
    EXPECT_EQ(in(kPort + reg::INTERRUPT_FLAGS), reg::INTERRUPT_MBI_FULL);
    const std::uint32_t posted = in(kMailbox + reg::MBI_ADDRESS, 4);
    EXPECT_TRUE(posted == first || posted == second);
    EXPECT_EQ(rig.boards[0]->completionsQueued(), 1u);

    out(kPort, reg::CONTROL_ACK_INTERRUPT);
    EXPECT_FALSE(rig.machine.interrupts().asserted(irq));
    runUntil(rig.machine.clock().now() + 1 * sim::kMillisecond);
    EXPECT_EQ(in(kMailbox + reg::MBI_ADDRESS, 4), posted);  // held while the mailbox is full

    out(kMailbox + reg::MBI_STATUS, reg::MBI_FREE);
    runUntil(rig.machine.clock().now() + sim::boards::Rel402xAdapter::kPostTime);
    EXPECT_EQ(in(kMailbox + reg::MBI_ADDRESS, 4), posted == first ? second : first);
    EXPECT_EQ(rig.machine.interrupts().takeEdges(irq), 1u);
}

TEST_F(AdapterModel, GuestMistakesAreTracedAndChangeNothing)
{
    struct Mistake {
        std::uint32_t address;
        std::uint32_t value;
        unsigned width;
    };
    const Mistake mistakes[] = {
        {kSlot + 0xCD6, 0x00, 1},                          // HID0 is read-only
        {kSlot + 0xC85, 0x01, 1},                          // JUMPER_1 is read-only
        {kPort + reg::INTERRUPT_FLAGS, 0x01, 1},           // INTERRUPT_FLAGS is read-only
        {kPort + reg::COMMAND, 0x42, 1},                   // no such adapter command
        {kMailbox + reg::MBI_STATUS, reg::MBI_ERROR, 1},   // only MBI_FREE is the driver's to write
        {kPort + reg::COMMAND, reg::COMMAND_START, 1},     // an empty outgoing mailbox
        // The 32-bit address registers take whole 32-bit writes only: a part of an address
        // could be taken half-written.
        {kMailbox + reg::MBO_ADDRESS, 0x78, 1},
        {kMailbox + reg::MBO_ADDRESS + 2, 0x12, 1},
        {kMailbox + reg::MBO_ADDRESS, 0x5678, 2},
        {kMailbox + reg::MBI_ADDRESS + 1, 0x123456, 4},
        {kMailbox + reg::MBO_STATUS, reg::MBO_START, 2},  // reaches the unused byte after it
    };
    std::uint64_t expected = 0;
    for (const Mistake& m : mistakes) {
        out(m.address, m.value, m.width);
        runUntil(rig.machine.clock().now() + 10 * sim::kMicrosecond);
        EXPECT_EQ(guestErrors(), ++expected) << "write of " << m.value << " to " << std::hex << m.address;
    }
    EXPECT_EQ(in(kSlot + 0xCD6), 0x55u);
    EXPECT_EQ(in(kSlot + 0xC85), 0x03u);
    EXPECT_EQ(in(kMailbox + reg::MBI_STATUS), 0u);
    const sim::boards::Rel402xRegisters registers = rig.boards[0]->registers();
    EXPECT_EQ(registers.mboAddress, 0u);
    EXPECT_EQ(registers.mboStatus, 0u);
    EXPECT_EQ(registers.mbiAddress, 0u);
    EXPECT_EQ(guestErrors(), expected);

    // A byte read of a 32-bit register is a width it does not have, too.
    in(kMailbox + reg::MBI_ADDRESS);
    EXPECT_EQ(guestErrors(), expected + 1);
    ++expected;
    EXPECT_EQ(rig.boards[0]->counters().guestErrors, expected);
    rig.expectedGuestErrors = expected;
}

TEST_F(AdapterModel, SoftResetDropsACompletionPostedBeforeIt)
{
    // The firmware restarts from nothing: an entry the host has not taken, and one still
    // queued behind it, are gone, and no interrupt comes for either after the reset.
    const unsigned irq = rig.boards[0]->interruptLevel();
    start(testUnitReadyCcb(1));
    runUntil(rig.machine.clock().now() + 10 * sim::kMicrosecond);
    start(testUnitReadyCcb(2));
    runUntil(rig.machine.clock().now() + 50 * sim::kMillisecond);
    ASSERT_EQ(in(kMailbox + reg::MBI_STATUS), reg::MBI_COMPLETED);
    ASSERT_EQ(rig.boards[0]->completionsQueued(), 1u);
    rig.machine.interrupts().takeEdges(irq);

    out(kPort, reg::CONTROL_SOFT_RESET);
    EXPECT_FALSE(rig.machine.interrupts().asserted(irq));
    runUntil(rig.machine.clock().now() + sim::boards::Rel402xAdapter::kSoftResetTime + 1 * sim::kMillisecond);
    EXPECT_EQ(in(kPort), 0x30u);
    EXPECT_EQ(in(kMailbox + reg::MBI_STATUS), reg::MBI_FREE);
    EXPECT_EQ(in(kMailbox + reg::MBO_STATUS), reg::MBO_FREE);
    EXPECT_EQ(in(kPort + reg::INTERRUPT_FLAGS), 0u);
    EXPECT_EQ(rig.boards[0]->completionsQueued(), 0u);
    EXPECT_EQ(rig.machine.interrupts().takeEdges(irq), 0u);
    EXPECT_EQ(guestErrors(), 0u);
}

}  // namespace
}  // namespace vok7160::test
