// The host build's plain accesses (port/plain_access.h): an address in the window trap's
// region goes straight to the trap's handler, as the fault would have taken it there; any
// other address, or the region while no handler is attached (so that the fault reports it),
// is touched as the plain volatile access it is. The region's bounds are published for the
// drivers' inline check, so that accesses elsewhere make no call at all.
#include "sim/machine/window_trap.h"

#include "nt_types.h"

extern "C" {
ULONG HostPlainRegionBase = 0;
ULONG HostPlainRegionSize = 0;
}

namespace sim {

void publishPlainRegion(std::uintptr_t base, std::size_t size)
{
    HostPlainRegionBase = static_cast<ULONG>(base);
    HostPlainRegionSize = static_cast<ULONG>(size);
}

}  // namespace sim

namespace {

// The trap that serves the address, or nullptr for a plain access.
sim::WindowTrap* servedBy(const volatile void* address)
{
    sim::WindowTrap* trap = sim::WindowTrap::existing();
    if (trap == nullptr || !trap->contains(reinterpret_cast<std::uintptr_t>(address)) || trap->handler() == nullptr) {
        return nullptr;
    }
    return trap;
}

}  // namespace

extern "C" ULONG NTCDECL HostPlainRead(const volatile void* Address, ULONG Width)
{
    if (sim::WindowTrap* trap = servedBy(Address)) return trap->serveRead(reinterpret_cast<std::uintptr_t>(Address), Width);
    switch (Width) {
    case 1: return *static_cast<const volatile UCHAR*>(Address);
    case 2: return *static_cast<const volatile USHORT*>(Address);
    default: return *static_cast<const volatile ULONG*>(Address);
    }
}

extern "C" VOID NTCDECL HostPlainWrite(volatile void* Address, ULONG Width, ULONG Value)
{
    if (sim::WindowTrap* trap = servedBy(Address)) {
        trap->serveWrite(reinterpret_cast<std::uintptr_t>(Address), Width, Value);
        return;
    }
    switch (Width) {
    case 1: *static_cast<volatile UCHAR*>(Address) = static_cast<UCHAR>(Value); break;
    case 2: *static_cast<volatile USHORT*>(Address) = static_cast<USHORT>(Value); break;
    default: *static_cast<volatile ULONG*>(Address) = Value; break;
    }
}
