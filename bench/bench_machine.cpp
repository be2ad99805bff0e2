// Figures of the machine's hot paths: the event rate of the clock alone and with a timer
// re-armed by every event (as the bus models re-arm their time-outs), the host cost of one
// simulated register access, of a driver-style poll loop (a read and a 1 µs stall, ten
// million times), and of a plain access served by the window trap.
#include "figure_line.h"
#include "sim/machine/machine.h"
#include "sim/machine/trap/window_trap.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using HostClock = std::chrono::steady_clock;

double secondsSince(HostClock::time_point start)
{
    return std::chrono::duration<double>(HostClock::now() - start).count();
}

// A register that reads back what was last written, and counts reads.
class Register : public sim::BusDevice {
public:
    std::uint32_t read(std::uint32_t, unsigned) override { return ++reads_ & 0xFF; }
    void write(std::uint32_t, unsigned, std::uint32_t value) override { reads_ = value; }

private:
    std::uint32_t reads_ = 0;
};

class Forward : public sim::TrapHandler {
public:
    Forward(sim::AddressSpace& space, std::uintptr_t slice, std::uint32_t base)
        : space_(space), slice_(slice), base_(base)
    {}
    bool trappedRead(std::uintptr_t address, unsigned width, std::uint32_t& value) override
    {
        value = space_.read(base_ + static_cast<std::uint32_t>(address - slice_), width);
        return true;
    }
    bool trappedWrite(std::uintptr_t address, unsigned width, std::uint32_t value) override
    {
        space_.write(base_ + static_cast<std::uint32_t>(address - slice_), width, value);
        return true;
    }
    void undecodable(std::uintptr_t, const std::string&) override {}

private:
    sim::AddressSpace& space_;
    std::uintptr_t slice_;
    std::uint32_t base_;
};

// Sixteen chains of self-rescheduling events at different periods, as several models keep
// the queue busy; with `rearm`, every event also cancels and re-arms one time-out.
double eventsPerSecond(bool rearm)
{
    constexpr std::uint64_t kEvents = 20'000'000;
    constexpr int kChains = 16;
    sim::Clock clock;
    sim::Clock::EventId timeout = clock.schedule(sim::kSecond, [] {});
    struct Chain {
        sim::Clock* clock;
        sim::Clock::EventId* timeout;
        sim::SimTime period;
        bool rearm;
        void operator()() const
        {
            if (rearm) {
                clock->cancel(*timeout);
                *timeout = clock->scheduleIn(sim::kSecond, [] {});
            }
            clock->scheduleIn(period, *this);
        }
    };
    for (int chain = 0; chain < kChains; ++chain)
        clock.scheduleIn(chain + 1, Chain{&clock, &timeout, 50 + 7 * chain, rearm});
    auto start = HostClock::now();
    while (clock.eventsRun() < kEvents) clock.advance(100 * sim::kMicrosecond);
    return static_cast<double>(clock.eventsRun()) / secondsSince(start);
}

}  // namespace

int main()
{
    std::uint32_t sink = 0;

    for (bool rearm : {false, true}) {
        double best = 0;
        for (int repeat = 0; repeat < 3; ++repeat) best = std::max(best, eventsPerSecond(rearm));
        std::printf("clock %s: %.1f M events/s, %.1f ns/event (best of 3)\n",
                    rearm ? "with a timer re-armed per event" : "alone", best / 1e6, 1e9 / best);
        bench::printFigure(rearm ? "clock with timer re-arms" : "clock alone", best / 1e6, "M events/s", "aim",
                           rearm ? 30 : 50);
    }

    {
        sim::Machine machine;
        Register reg;
        machine.io().attach(0x330, 4, reg, sim::isaIoCycles(), "register");
        machine.io().attach(0x1000, 0x100, reg, sim::eisaIoCycles(), "other");
        constexpr int kAccesses = 50'000'000;
        auto start = HostClock::now();
        for (int i = 0; i < kAccesses; ++i) sink += machine.io().read(0x331, 1);
        double host = secondsSince(start);
        std::printf("register access: %.1f ns/access (%d reads through AddressSpace::read)\n", host * 1e9 / kAccesses,
                    kAccesses);

        const sim::Window* window = machine.io().find(0x330);
        start = HostClock::now();
        for (int i = 0; i < kAccesses; ++i) sink += machine.io().read(window, 0x331, 1);
        host = secondsSince(start);
        std::printf("register access through a kept window: %.1f ns/access\n", host * 1e9 / kAccesses);
    }

    {
        sim::Machine machine;
        Register reg;
        machine.io().attach(0x330, 4, reg, sim::isaIoCycles(), "register");
        // A device event far in the future, as a real run has pending.
        machine.clock().schedule(3600 * sim::kSecond, [] {});
        constexpr int kPolls = 10'000'000;
        auto start = HostClock::now();
        for (int i = 0; i < kPolls; ++i) {
            if (machine.io().read(0x331, 1) == 0x100) break;  // never: a poll that always misses
            machine.stall(sim::kMicrosecond);
        }
        double host = secondsSince(start);
        double simulated = static_cast<double>(machine.clock().now()) / sim::kSecond;
        std::printf("poll loop: %d reads + 1 us stalls: simulated %.3f s, host %.3f s\n", kPolls, simulated, host);
    }

    {
        sim::Machine machine;
        Register reg;
        machine.memory().attach(0xC8000, 0x4000, reg, sim::isaMemoryCycles(), "window");
        sim::WindowTrap& trap = sim::WindowTrap::instance();
        std::uintptr_t slice = trap.reserve(0x4000);
        Forward forward(machine.memory(), slice, 0xC8000);
        trap.setHandler(&forward);
        constexpr int kAccesses = 1'000'000;
        auto* byte = reinterpret_cast<volatile std::uint8_t*>(slice + 0x1880);
        auto start = HostClock::now();
        for (int i = 0; i < kAccesses; ++i) sink += *byte;
        double host = secondsSince(start);
        trap.setHandler(nullptr);
        std::printf("trapped plain access: %.2f us/access (%llu traps)\n", host * 1e6 / kAccesses,
                    static_cast<unsigned long long>(trap.trapsServed()));
    }

    std::printf("(checksum %u)\n", sink);
    return 0;
}
