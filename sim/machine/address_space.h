// The memory and I/O address spaces of the simulated machine. Device models attach windows;
// every access is charged its bus cycle on the clock and reaches the window that claims the
// address. An address nobody claims floats: it reads as all ones and ignores writes, and the
// access is still charged.
#pragma once

#include "sim/machine/bus_device.h"
#include "sim/machine/bus_timing.h"
#include "sim/machine/clock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class Space : std::uint8_t { Memory, Io };

const char* spaceName(Space space);

// The cycle charged for each access width to a window.
struct WindowCycles {
    BusCycle byte = BusCycle::IsaMemory8;
    BusCycle word = BusCycle::IsaMemory16;
    BusCycle dword = BusCycle::IsaMemory16;  // a 32-bit access is charged twice this cycle
    BusCycle cycleFor(unsigned width) const { return width == 1 ? byte : width == 2 ? word : dword; }
    unsigned cyclesFor(unsigned width, BusCycle cycle) const;
};

WindowCycles isaMemoryCycles();
WindowCycles isaIoCycles();
WindowCycles eisaIoCycles();

struct Window {
    std::uint32_t base = 0;
    std::uint32_t length = 0;
    BusDevice* device = nullptr;
    WindowCycles cycles;
    std::string name;
    bool contains(std::uint32_t address) const { return address - base < length; }
};

class AddressSpace {
public:
    AddressSpace(Clock& clock, Space space);

    Space space() const { return space_; }

    // Windows must not overlap; attaching an overlapping window throws std::invalid_argument.
    void attach(std::uint32_t base, std::uint32_t length, BusDevice& device, WindowCycles cycles, std::string name);
    void detach(BusDevice& device);

    // The window that claims the address, or nullptr.
    const Window* find(std::uint32_t address) const;

    std::uint32_t read(std::uint32_t address, unsigned width);
    void write(std::uint32_t address, unsigned width, std::uint32_t value);

    // Access through a window already found (the port stand-in caches it per mapping).
    std::uint32_t read(const Window* window, std::uint32_t address, unsigned width);
    void write(const Window* window, std::uint32_t address, unsigned width, std::uint32_t value);

    const std::vector<Window>& windows() const { return windows_; }

private:
    void charge(const Window* window, unsigned width);

    Clock& clock_;
    Space space_;
    WindowCycles floating_;
    std::vector<Window> windows_;  // sorted by base
};

}  // namespace sim
