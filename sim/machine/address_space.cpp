// Window routing and bus-cycle charging of the memory and I/O spaces.
#include "sim/machine/address_space.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

// Keeps the sorted table of device windows behind one address space and prices accesses in bus
// cycles. attach() and detach() change the window records and the parallel list of their bases,
// then rebuild the snapshot. The inline accessors in the header try the last window hit and fall
// back to search() here. Costs are worked out per width ahead of time, so charging an access is
// one table lookup before the clock advances.
const char* spaceName(Space space) { return space == Space::Memory ? "memory" : "io"; }

unsigned WindowCycles::cyclesFor(unsigned width, BusCycle cycle) const
{
    unsigned perCycle = busCycleBytes(cycle);
    // Rounds up to whole cycles: 4 bytes over a 2-byte cycle give (4 + 1) / 2 = 2.
    return width <= perCycle ? 1 : (width + perCycle - 1) / perCycle;
}

SimTime WindowCycles::costFor(unsigned width) const
{
    BusCycle cycle = cycleFor(width);
    return static_cast<SimTime>(cyclesFor(width, cycle)) * busCycleCost(cycle);
}

WindowCycles isaMemoryCycles() { return {BusCycle::IsaMemory8, BusCycle::IsaMemory16, BusCycle::IsaMemory16}; }
WindowCycles isaIoCycles() { return {BusCycle::IsaIo8, BusCycle::IsaIo16, BusCycle::IsaIo16}; }
WindowCycles eisaIoCycles() { return {BusCycle::EisaIo, BusCycle::EisaIo, BusCycle::EisaIo}; }

namespace {

std::array<SimTime, 8> priceByWidth(const WindowCycles& cycles)
{
    std::array<SimTime, 8> cost{};
    for (unsigned width = 1; width < cost.size(); ++width) cost[width] = cycles.costFor(width);
    // Lookups index with width & 7, so a width of 0 or 8 lands here and is charged as one byte.
    cost[0] = cost[1];
    return cost;
}

}  // namespace

AddressSpace::AddressSpace(Clock& clock, Space space)
    : clock_(clock), space_(space), floating_(space == Space::Memory ? isaMemoryCycles() : isaIoCycles())
{
    floatingCost_ = priceByWidth(floating_);
}

void AddressSpace::attach(std::uint32_t base, std::uint32_t length, BusDevice& device, WindowCycles cycles,
                          std::string name)
{
    if (length == 0) throw std::invalid_argument("window '" + name + "' has no length");
    // Summed in 64 bits so the end cannot wrap; base 0xFFFFFFF0 with length 0x10 ends exactly at
    // the limit and passes.
    if (static_cast<std::uint64_t>(base) + length > 0x100000000ull) {
        throw std::invalid_argument("window '" + name + "' runs past the end of the " + spaceName(space_) + " space");
    }
    // First base above the new one, so a window with an equal base is the left neighbour, at index
    // - 1.
    auto at = std::upper_bound(bases_.begin(), bases_.end(), base);
    std::size_t index = static_cast<std::size_t>(at - bases_.begin());
    auto overlaps = [&](const Window& other) { return base < other.base + other.length && other.base < base + length; };
    if ((index > 0 && overlaps(*sorted_[index - 1])) || (index < sorted_.size() && overlaps(*sorted_[index]))) {
        const Window& other = (index > 0 && overlaps(*sorted_[index - 1])) ? *sorted_[index - 1] : *sorted_[index];
        throw std::invalid_argument("window '" + name + "' overlaps window '" + other.name + "' in the " +
                                    spaceName(space_) + " space");
    }
    auto window = std::make_unique<Window>();
    window->base = base;
    window->length = length;
    window->device = &device;
    window->cycles = cycles;
    window->name = std::move(name);
    window->cost = priceByWidth(cycles);
    sorted_.insert(sorted_.begin() + static_cast<std::ptrdiff_t>(index), std::move(window));
    // Must use the same index as sorted_, because search() turns a position in bases_ into a
    // record there.
    bases_.insert(bases_.begin() + static_cast<std::ptrdiff_t>(index), base);
    rebuildSnapshot();
}

void AddressSpace::detach(BusDevice& device)
{
    // Runs backwards so that an erase shifts only entries already visited.
    for (std::size_t i = sorted_.size(); i-- > 0;) {
        if (sorted_[i]->device != &device) continue;
        // find() dereferences last_ before searching, so it must not outlive the record.
        if (last_ == sorted_[i].get()) last_ = nullptr;
        sorted_.erase(sorted_.begin() + static_cast<std::ptrdiff_t>(i));
        bases_.erase(bases_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    rebuildSnapshot();
}

const Window* AddressSpace::search(std::uint32_t address) const
{
    // With bases 0x100 and 0x200, address 0x250 steps back from the end to the window at 0x200.
    auto after = std::upper_bound(bases_.begin(), bases_.end(), address);
    if (after == bases_.begin()) return nullptr;
    const Window* window = sorted_[static_cast<std::size_t>(after - bases_.begin()) - 1].get();
    // The address may lie in the gap behind that window; a miss leaves last_ unchanged.
    if (!window->contains(address)) return nullptr;
    last_ = window;
    return window;
}

std::uint32_t AddressSpace::floatingRead(unsigned width)
{
    charge(nullptr, width);
    return widthMask(width);
}

void AddressSpace::floatingWrite(unsigned width) { charge(nullptr, width); }

void AddressSpace::rebuildSnapshot()
{
    windows_.clear();
    windows_.reserve(sorted_.size());
    for (const auto& window : sorted_) windows_.push_back(*window);
}

}  // namespace sim
