// The memory and I/O address spaces of the simulated machine. Device models attach windows;
// every access is charged its bus cycle on the clock and reaches the window that claims the
// address. An address nobody claims floats: it reads as all ones and ignores writes, and the
// access is still charged (memory at the ISA 8/16-bit memory cycle, I/O at the ISA I/O cycle).
//
// The access is charged before the device sees it: the device answers with its state at the
// end of the bus cycle, after every event that fell due during the cycle. An access wider
// than the window's cycle takes several cycles (a 32-bit access over a 16-bit cycle costs
// two). The space does not judge an access: whether a driver may touch an address is the
// port stand-in's concern, what a register does is the device's.
//
// Window records live at stable addresses from attach() to detach(), so a caller may keep
// the pointer find() returns and use the read/write overloads that take it (the hot path).
#pragma once

#include "sim/machine/bus_device.h"
#include "sim/machine/bus_timing.h"
#include "sim/machine/clock.h"

#include <array>
#include <cstdint>
#include <memory>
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
    // Cycles of the given kind an access of `width` bytes takes.
    unsigned cyclesFor(unsigned width, BusCycle cycle) const;
    // Simulated time an access of `width` bytes costs.
    SimTime costFor(unsigned width) const;
};

WindowCycles isaMemoryCycles();  // {IsaMemory8, IsaMemory16, IsaMemory16}
WindowCycles isaIoCycles();  // {IsaIo8, IsaIo16, IsaIo16}
WindowCycles eisaIoCycles();  // {EisaIo, EisaIo, EisaIo}: one cycle for 32 bits

// All ones for an access of `width` bytes (what a floating bus reads).
constexpr std::uint32_t widthMask(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

struct Window {
    std::uint32_t base = 0;
    std::uint32_t length = 0;
    BusDevice* device = nullptr;
    WindowCycles cycles;
    std::string name;
    // Cost of an access by width (index: width & 7), priced by attach().
    std::array<SimTime, 8> cost{};
    bool contains(std::uint32_t address) const { return address - base < length; }
};

class AddressSpace {
public:
    AddressSpace(Clock& clock, Space space);

    Space space() const { return space_; }

    // Windows must not overlap; attaching an overlapping (or empty, or wrapping) window throws
    // std::invalid_argument.
    void attach(std::uint32_t base, std::uint32_t length, BusDevice& device, WindowCycles cycles, std::string name);
    // Removes every window of the device; pointers to them become invalid.
    void detach(BusDevice& device);

    // The window that claims the address, or nullptr.
    const Window* find(std::uint32_t address) const
    {
        const Window* last = last_;
        if (last != nullptr && last->contains(address)) return last;
        return search(address);
    }

    std::uint32_t read(std::uint32_t address, unsigned width)
    {
        const Window* window = find(address);
        if (window == nullptr) return floatingRead(width);
        return readThrough(*window, address, width);
    }
    void write(std::uint32_t address, unsigned width, std::uint32_t value)
    {
        const Window* window = find(address);
        if (window == nullptr) return floatingWrite(width);
        writeThrough(*window, address, width, value);
    }

    // An access that no window claims, whatever the address (a bus without devices): charged
    // the floating cycle, reading all ones and writing nothing.
    std::uint32_t floatingRead(unsigned width);
    void floatingWrite(unsigned width);

    // Access through a window already found (the port stand-in caches it per mapping). An
    // address the window does not claim (or a null window) is routed as an ordinary access.
    std::uint32_t read(const Window* window, std::uint32_t address, unsigned width)
    {
        if (window == nullptr || !window->contains(address)) return read(address, width);
        return readThrough(*window, address, width);
    }
    void write(const Window* window, std::uint32_t address, unsigned width, std::uint32_t value)
    {
        if (window == nullptr || !window->contains(address)) return write(address, width, value);
        writeThrough(*window, address, width, value);
    }

    // Access through a window find() gave for the address (the caller has checked that it
    // claims it): the hot path, with no lookup at all.
    std::uint32_t readClaimed(const Window& window, std::uint32_t address, unsigned width)
    {
        return readThrough(window, address, width);
    }
    void writeClaimed(const Window& window, std::uint32_t address, unsigned width, std::uint32_t value)
    {
        writeThrough(window, address, width, value);
    }

    // Sorted by base; a snapshot rebuilt on attach/detach (use find() for stable pointers).
    const std::vector<Window>& windows() const { return windows_; }

    // Cost of an access nobody claims.
    SimTime floatingCost(unsigned width) const { return floatingCost_[width & 7]; }

private:
    void charge(const Window* window, unsigned width)
    {
        clock_.advance(window != nullptr ? window->cost[width & 7] : floatingCost_[width & 7]);
    }
    std::uint32_t readThrough(const Window& window, std::uint32_t address, unsigned width)
    {
        charge(&window, width);
        return window.device->read(address - window.base, width) & widthMask(width);
    }
    void writeThrough(const Window& window, std::uint32_t address, unsigned width, std::uint32_t value)
    {
        charge(&window, width);
        window.device->write(address - window.base, width, value & widthMask(width));
    }
    const Window* search(std::uint32_t address) const;
    void rebuildSnapshot();

    Clock& clock_;
    Space space_;
    WindowCycles floating_;
    std::array<SimTime, 8> floatingCost_{};
    std::vector<std::unique_ptr<Window>> sorted_;  // sorted by base; records stay put
    std::vector<std::uint32_t> bases_;  // bases of sorted_, for the search
    mutable const Window* last_ = nullptr;  // the window of the last hit
    std::vector<Window> windows_;  // snapshot for windows()
};

}  // namespace sim
