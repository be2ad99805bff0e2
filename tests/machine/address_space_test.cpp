/*
 * Checks how an address space routes accesses to attached device windows and charges their bus
 * time to a shared clock. A lookup picks the window, the device sees an offset within it, and the
 * clock moves on by a cost that depends on the access width. Recording devices log what reached
 * them, so the tests can compare routing, values and time. Kept window pointers, refused overlaps
 * and unclaimed addresses are covered as well.
 */
#include "sim/machine/address_space.h"
#include "sim/machine/machine.h"

#include "test_devices.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sim {
namespace {

using test::Access;
using test::RecordingDevice;

TEST(AddressSpace, AccessesReachTheClaimingWindowAtTheirOffset)
{
    Clock clock;
    AddressSpace memory(clock, Space::Memory);
    RecordingDevice low, high;
    memory.attach(0xC8000, 0x4000, low, isaMemoryCycles(), "low");
    memory.attach(0xCC000, 0x4000, high, isaMemoryCycles(), "high");  // adjacent, not overlapping

    // The device must see 0xA5, the low byte of 0x1A5.
    memory.write(0xC8000, 1, 0x1A5);  // the value is cut to the access width
    memory.write(0xCBFFE, 2, 0xBEEF);
    memory.write(0xCC010, 4, 0x11223344);
    // Multi-byte values are little-endian: 0xBEEF at 0xCBFFE puts 0xBE at 0xCBFFF, and the upper
    // half of 0x11223344 is read back as 0x1122 two bytes further on.
    EXPECT_EQ(memory.read(0xCBFFF, 1), 0xBEu);
    EXPECT_EQ(memory.read(0xCC012, 2), 0x1122u);

    EXPECT_EQ(low.log, (std::vector<Access>{{true, 0, 1, 0xA5}, {true, 0x3FFE, 2, 0xBEEF}, {false, 0x3FFF, 1, 0xBE}}));
    EXPECT_EQ(high.log, (std::vector<Access>{{true, 0x10, 4, 0x11223344}, {false, 0x12, 2, 0x1122}}));
    EXPECT_EQ(memory.find(0xCBFFF)->name, "low");
    EXPECT_EQ(memory.find(0xCC000)->name, "high");
    // A window's end is exclusive: 0xCC000 + 0x4000 = 0xD0000 is already outside, as is the byte
    // just below the first window.
    EXPECT_EQ(memory.find(0xC7FFF), nullptr);
    EXPECT_EQ(memory.find(0xD0000), nullptr);
}

TEST(AddressSpace, UnclaimedAddressesFloatHighAndAreStillCharged)
{
    Clock clock;
    AddressSpace memory(clock, Space::Memory);
    AddressSpace io(clock, Space::Io);

    EXPECT_EQ(memory.read(0xD8000, 1), 0xFFu);
    EXPECT_EQ(memory.read(0xD8000, 2), 0xFFFFu);
    EXPECT_EQ(memory.read(0xD8000, 4), 0xFFFFFFFFu);
    // The 4-byte read costs two 16-bit cycles, so the total is 720 + 360 + 720 = 1800.
    EXPECT_EQ(clock.now(), 720 + 360 + 2 * 360);
    EXPECT_EQ(io.read(0x330, 1), 0xFFu);
    io.write(0x330, 4, 0);
    EXPECT_EQ(clock.now(), 1800 + 720 + 2 * 720);
}

struct ChargeCase {
    const char* what;
    WindowCycles cycles;
    SimTime byte, word, dword;
};

TEST(AddressSpace, EachAccessIsChargedItsBusCyclesByWidth)
{
    const ChargeCase cases[] = {
        {"isa memory", isaMemoryCycles(), 720, 360, 720},  // 32 bits over a 16-bit cycle: two cycles
        {"isa io", isaIoCycles(), 720, 720, 1440},
        {"eisa io", eisaIoCycles(), 240, 240, 240},
        {"8-bit board", {BusCycle::IsaMemory8, BusCycle::IsaMemory8, BusCycle::IsaMemory8}, 720, 1440, 2880},
    };
    for (const ChargeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Clock clock;
        // The costs must come from the window's own cycles, so memory cycles are charged as such
        // even in this I/O space.
        AddressSpace space(clock, Space::Io);
        RecordingDevice device;
        space.attach(0x1000, 0x100, device, c.cycles, c.what);
        const Window* window = space.find(0x1000);
        for (auto [width, cost] : {std::pair{1u, c.byte}, std::pair{2u, c.word}, std::pair{4u, c.dword}}) {
            SimTime before = clock.now();
            space.read(0x1004, width);
            EXPECT_EQ(clock.now() - before, cost) << "read of " << width;
            before = clock.now();
            // Writing through a window already looked up must cost the same as an access routed by
            // address.
            space.write(window, 0x1008, width, 0);
            EXPECT_EQ(clock.now() - before, cost) << "write through the window of " << width;
        }
    }
}

TEST(AddressSpace, TheDeviceAnswersWithItsStateAtTheEndOfTheCycle)
{
    Machine machine;
    RecordingDevice device;
    machine.memory().attach(0xC8000, 0x4000, device, isaMemoryCycles(), "window");
    // The event falls inside the read's 720-unit cycle. The read returns 0x5A only if the clock
    // advances, and runs the event, before the device is asked.
    machine.clock().schedule(700, [&] { device.bytes[0] = 0x5A; });
    EXPECT_EQ(machine.memory().read(0xC8000, 1), 0x5Au);
    EXPECT_EQ(machine.clock().now(), 720);
}

TEST(AddressSpace, OverlappingWindowsAreRefused)
{
    Clock clock;
    AddressSpace io(clock, Space::Io);
    RecordingDevice a, b;
    io.attach(0x330, 4, a, isaIoCycles(), "a");
    // The window covers 0x330 to 0x333. The attempts share its last byte, share its first byte,
    // enclose it, have no size, and run past the top of the 32-bit range.
    EXPECT_THROW(io.attach(0x333, 4, b, isaIoCycles(), "b"), std::invalid_argument);
    EXPECT_THROW(io.attach(0x32E, 3, b, isaIoCycles(), "b"), std::invalid_argument);
    EXPECT_THROW(io.attach(0x300, 0x100, b, isaIoCycles(), "b"), std::invalid_argument);
    EXPECT_THROW(io.attach(0x400, 0, b, isaIoCycles(), "empty"), std::invalid_argument);
    EXPECT_THROW(io.attach(0xFFFFFFF0u, 0x20, b, isaIoCycles(), "wraps"), std::invalid_argument);
    // These two touch the first window on either side without sharing a byte. The final count of
    // three also shows that the refused attempts left nothing behind.
    io.attach(0x32C, 4, b, isaIoCycles(), "b");
    io.attach(0x334, 4, b, isaIoCycles(), "b2");
    EXPECT_EQ(io.windows().size(), 3u);
}

TEST(AddressSpace, AKeptWindowStaysValidWhileOthersComeAndGo)
{
    Clock clock;
    AddressSpace io(clock, Space::Io);
    RecordingDevice kept, other;
    io.attach(0x8000, 0x100, kept, eisaIoCycles(), "kept");
    const Window* window = io.find(0x8000);
    // The added windows lie on both sides of the kept one, so storage that moved its entries on
    // insertion would leave the pointer dangling. Slot 8 starts at 0x8400, clear of the kept
    // range.
    for (std::uint32_t slot = 1; slot <= 15; ++slot)
        io.attach(slot * 0x1000 + 0x400, 0x100, other, eisaIoCycles(), "other");
    io.write(window, 0x8010, 1, 0x42);
    ASSERT_EQ(kept.log.size(), 1u);
    EXPECT_EQ(kept.log[0], (Access{true, 0x10, 1, 0x42}));

    // An address outside the kept window is routed like any other access.
    io.write(window, 0x3404, 1, 0x17);
    ASSERT_EQ(other.log.size(), 1u);
    EXPECT_EQ(other.log[0], (Access{true, 4, 1, 0x17}));

    // One detach removes all fifteen windows of that device, and the kept pointer must survive the
    // removals too.
    io.detach(other);
    EXPECT_EQ(io.windows().size(), 1u);
    EXPECT_EQ(io.read(0x3404, 1), 0xFFu) << "a detached window floats";
    EXPECT_EQ(io.read(window, 0x8010, 1), 0x42u);
}

}  // namespace
}  // namespace sim
