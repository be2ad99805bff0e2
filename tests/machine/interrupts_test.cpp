/*
 * Exercises interrupt lines shared by several sources: a line is asserted as long as one source
 * drives it, and observers and edge counts follow the combined level, not the single sources. The
 * first two tests use a bare controller and cover sharing, moving, destruction and range checks.
 * The last goes through a whole Machine and checks that level changes reach a trace sink with the
 * simulated time.
 */
#include "sim/machine/interrupts.h"
#include "sim/machine/machine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace sim {
namespace {

TEST(Interrupts, ASharedLineIsAssertedWhileAnySourceDrivesIt)
{
    InterruptController controller;
    std::vector<std::pair<unsigned, bool>> changes;
    controller.setObserver([&](unsigned line, bool level) { changes.emplace_back(line, level); });
    InterruptLine a(controller, 11), b(controller, 11);

    a.set(true);
    a.set(true);  // the same level again changes nothing
    b.set(true);
    EXPECT_EQ(controller.sources(11), 2);
    a.set(false);
    EXPECT_TRUE(controller.asserted(11));
    b.set(false);
    EXPECT_FALSE(controller.asserted(11));
    // Only b drives the line now, so this is a second rise: the three recorded changes are a's
    // rise, b's fall and this one, which makes two rising edges.
    b.set(true);

    EXPECT_EQ(changes, (std::vector<std::pair<unsigned, bool>>{{11, true}, {11, false}, {11, true}}));
    EXPECT_EQ(controller.takeEdges(11), 2u);
    EXPECT_EQ(controller.takeEdges(11), 0u) << "taking the edges resets the count";
    EXPECT_FALSE(controller.asserted(10));
}

TEST(Interrupts, ASourceLetsGoWhenMovedOrDestroyed)
{
    InterruptController controller;
    {
        InterruptLine line(controller, 5);
        line.set(true);
        line.connect(controller, 9);
        EXPECT_FALSE(controller.asserted(5));
        EXPECT_TRUE(controller.asserted(9));
    }
    EXPECT_FALSE(controller.asserted(9));

    InterruptLine unplugged;
    unplugged.set(true);  // remembered until it is connected
    unplugged.connect(controller, 3);
    EXPECT_TRUE(controller.asserted(3));

    controller.set(3, true);  // the controller's own source joins the wired-OR
    unplugged.set(false);
    EXPECT_TRUE(controller.asserted(3));
    controller.set(3, false);
    EXPECT_FALSE(controller.asserted(3));

    EXPECT_THROW(controller.set(kInterruptLines, true), std::out_of_range);
    EXPECT_THROW(unplugged.connect(controller, 64), std::out_of_range);
    // Asking about a line outside the range answers false, whereas driving or connecting to one
    // throws.
    EXPECT_FALSE(controller.asserted(200));
}

struct Collect : TraceSink {
    std::vector<TraceEvent> events;
    void event(const TraceEvent& e) override { events.push_back(e); }
};

TEST(Interrupts, TheMachineTracesEveryLevelChangeAtItsTime)
{
    Machine machine;
    Collect sink;
    machine.trace().addSink(sink);
    InterruptLine line(machine.interrupts(), 10);
    // Trace times count nanoseconds: 5 microseconds stalled gives 5000 for the rise, one more
    // gives 6000 for the fall.
    machine.stall(5 * kMicrosecond);
    line.set(true);
    machine.stall(kMicrosecond);
    line.set(false);
    // With the sink removed, the rise that follows must not be recorded, so the count stays at
    // two.
    machine.trace().removeSink(sink);
    line.set(true);

    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].kind, TraceKind::Interrupt);
    EXPECT_EQ(sink.events[0].name, "IRQ10");
    EXPECT_EQ(sink.events[0].address, 10u);
    EXPECT_EQ(sink.events[0].value, 1u);
    EXPECT_EQ(sink.events[0].time, 5000);
    EXPECT_EQ(sink.events[1].value, 0u);
    EXPECT_EQ(sink.events[1].time, 6000);
}

}  // namespace
}  // namespace sim
